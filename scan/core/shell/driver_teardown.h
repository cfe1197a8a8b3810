#pragma once
// Tearing down the process-wide driver instance, at shut-down and after a crash.
namespace cloudwend {

// Unsubscribes every StreamEvent slot, disconnects (stop scanning, close the channel) and
// deletes the instance. The instance pointer is read under its own mutex, which is never
// held across a driver call. An exception from unsubscribing or disconnecting is swallowed;
// the instance is still deleted. Does nothing when there is no instance.
void teardownDriver();

}  // namespace cloudwend
