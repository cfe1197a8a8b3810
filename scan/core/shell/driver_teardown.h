#pragma once
// Tearing down the process-wide driver instance, at shut-down and after a crash.
namespace cloudwend {

// DriverOwner::teardown() on the process-wide owner: forgets the subscribers, unsubscribes
// every StreamEvent slot, disconnects (stop scanning, close the channel) and deletes the
// instance. An exception from unsubscribing or disconnecting is swallowed; the instance is
// still deleted. Does nothing to a driver when there is no instance.
void teardownDriver();

}  // namespace cloudwend
