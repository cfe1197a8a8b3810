#pragma once
// DriverOwner: the one place that creates, replaces and deletes the process-wide driver,
// and that keeps the subscribers of its events across a replacement.
//
// A driver stays bound to the channel of its first connect, so other line settings (or a
// channel left unusable by a read error) need a fresh instance: replace(). Whoever
// subscribed through the owner (StreamEvent, ProgressEvent) is attached to every instance
// the owner makes, so no window has to follow a replacement.
//
// Thread rules:
// - Every member may be called from any thread (GUI, acquisition, service workers); one
//   mutex guards the subscriber list and serialises create, replace and teardown. It is
//   held while a new instance is made and the subscribers are connected to it (the new
//   instance has no reception thread yet), never across a call that talks to a device.
// - Subscriber slots run in the emitting thread (the reception thread, or the thread of a
//   console operation): they only store values or raise queued signals, and never call
//   the owner.
// - replace() and teardown() swap the pointer; they never wait for the acquisition thread.
//   That thread holds the instance it works with (acquire() or ensureShared()) for the
//   whole request, so a replaced instance lives on until the thread lets go, and the
//   thread's next request finds the new one. replace() does not stop scanning or close the
//   old channel: the caller stops the acquisition (or disconnects) first when it needs to.
// - unsubscribe() and teardown() return only after a slot call in progress on another
//   thread has finished, so the subscriber may be deleted right after.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lsignal.h"

namespace lumirak {
class LumirakDriver;
}

namespace cloudwend {

class DriverOwner {
public:
    using StreamSlot = std::function<void(int)>;
    using ProgressSlot = std::function<void(uint8_t)>;

    static DriverOwner& instance();

    // The current instance, or null.
    lumirak::LumirakDriver* current() const;
    // The current instance kept alive while held, or null.
    std::shared_ptr<lumirak::LumirakDriver> acquire() const;
    // The current instance, made (with the subscribers attached) when there is none.
    lumirak::LumirakDriver* ensure();
    std::shared_ptr<lumirak::LumirakDriver> ensureShared();
    // A fresh instance in place of the current one (made even when there was none); the
    // subscribers leave the old instance and are attached to the new one.
    lumirak::LumirakDriver* replace();
    // Forgets every subscriber, unsubscribes every StreamEvent slot of the instance,
    // disconnects it (stop scanning, close the channel) and deletes it. An exception from
    // unsubscribing or disconnecting is swallowed. Does nothing when there is no instance
    // but forgetting the subscribers.
    void teardown();

    // Subscribes `subscriber` (an identity, never dereferenced) to the events of the current
    // instance and of every later one, in place of an earlier subscription of it. Either slot
    // may be empty.
    void subscribe(const void* subscriber, StreamSlot stream, ProgressSlot progress);
    void unsubscribe(const void* subscriber);
    // Connects the subscribers to the current instance again, after code that cleared its
    // slots (a procedure that listened to the stream on its own).
    void reattach();
    // Subscribers currently known (attached or waiting for an instance).
    size_t subscriberCount() const;

private:
    DriverOwner() = default;
    struct Subscriber {
        const void* id = nullptr;
        StreamSlot stream;
        ProgressSlot progress;
        lsignal::connection streamConnection;
        lsignal::connection progressConnection;
        std::weak_ptr<lumirak::LumirakDriver> attachedTo;  // the instance the connections belong to
    };
    void attachAll(const std::shared_ptr<lumirak::LumirakDriver>& driver);
    static void detach(lumirak::LumirakDriver& driver, const void* id);

    mutable std::mutex lock_;
    std::vector<Subscriber> subscribers_;
};

}  // namespace cloudwend
