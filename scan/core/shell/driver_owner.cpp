/*
 * Keeps a list of subscribers beside the process-wide driver and connects them to whichever
 * instance is current. ensureShared() and replace() make an instance and pass it to attachAll(),
 * which skips subscribers already on it; subscribe() and reattach() take the same route when an
 * instance exists. Leaving goes in two stages: the stored connections are cut while lock_ is held,
 * then the slots are removed by id after it is released. lock_ is not recursive, so a method
 * holding it must not call another that takes it.
 */
#include "shell/driver_owner.h"

#include "lumirak_driver.h"

namespace cloudwend {

using lumirak::LumirakDriver;

DriverOwner& DriverOwner::instance()
{
    static DriverOwner owner;
    return owner;
}

LumirakDriver* DriverOwner::current() const
{
    return lumirak::driver_instance::get();
}

std::shared_ptr<LumirakDriver> DriverOwner::acquire() const
{
    return lumirak::driver_instance::acquire();
}

LumirakDriver* DriverOwner::ensure()
{
    // The temporary shared_ptr ends with this call, so the raw pointer does not keep the instance
    // alive; a caller that may overlap replace() or teardown() needs ensureShared().
    return ensureShared().get();
}

std::shared_ptr<LumirakDriver> DriverOwner::ensureShared()
{
    std::lock_guard<std::mutex> l(lock_);
    std::shared_ptr<LumirakDriver> driver = lumirak::driver_instance::acquire();
    if (!driver) {
        lumirak::driver_instance::create();
        driver = lumirak::driver_instance::acquire();
    }
    // Runs even when the instance already existed, so subscribers still waiting are connected
    // here; repeated calls add no second connection.
    attachAll(driver);
    return driver;
}

LumirakDriver* DriverOwner::replace()
{
    std::shared_ptr<LumirakDriver> old;
    std::shared_ptr<LumirakDriver> fresh;
    // The ids are copied because subscribers_ may change once the lock is released.
    std::vector<const void*> ids;
    {
        std::lock_guard<std::mutex> l(lock_);
        old = lumirak::driver_instance::acquire();
        lumirak::driver_instance::destroy();  // deferred: `old` still holds the instance
        lumirak::driver_instance::create();
        fresh = lumirak::driver_instance::acquire();
        for (Subscriber& s : subscribers_) {
            s.streamConnection.disconnect();
            s.progressConnection.disconnect();
            ids.push_back(s.id);
        }
        // attachedTo still refers to the old instance, which differs from `fresh`, so the
        // subscribers are connected without resetting it first.
        attachAll(fresh);
    }
    // Outside the lock: a slot call in progress on the old reception thread finishes first.
    if (old) {
        for (const void* id : ids) detach(*old, id);
    }
    // Joins the old reception thread, unless the acquisition thread still holds the instance.
    old.reset();
    return fresh.get();
}

void DriverOwner::teardown()
{
    std::shared_ptr<LumirakDriver> old;
    std::vector<const void*> ids;
    {
        std::lock_guard<std::mutex> l(lock_);
        for (Subscriber& s : subscribers_) {
            s.streamConnection.disconnect();
            s.progressConnection.disconnect();
            ids.push_back(s.id);
        }
        subscribers_.clear();
        old = lumirak::driver_instance::acquire();
        lumirak::driver_instance::destroy();
    }
    if (!old) return;
    try {
        // This also drops StreamEvent slots connected without the owner, while ProgressEvent loses
        // just the ids collected above.
        old->StreamEvent.disconnect_all();
        for (const void* id : ids) old->ProgressEvent.disconnect(id);
        old->disconnect();
    } catch (...) {
        // Shut-down goes on: the channel closes with the instance below.
    }
    // A TCP channel needs no socket-library release on this platform.
    old.reset();
}

void DriverOwner::subscribe(const void* subscriber, StreamSlot stream, ProgressSlot progress)
{
    // Comes before the lock because unsubscribe() takes the same mutex.
    unsubscribe(subscriber);
    std::lock_guard<std::mutex> l(lock_);
    Subscriber s;
    s.id = subscriber;
    s.stream = std::move(stream);
    s.progress = std::move(progress);
    subscribers_.push_back(std::move(s));
    // With no instance the entry waits in the list until a later call attaches it.
    if (std::shared_ptr<LumirakDriver> driver = lumirak::driver_instance::acquire()) attachAll(driver);
}

void DriverOwner::unsubscribe(const void* subscriber)
{
    bool known = false;
    {
        std::lock_guard<std::mutex> l(lock_);
        for (auto it = subscribers_.begin(); it != subscribers_.end();) {
            if (it->id == subscriber) {
                it->streamConnection.disconnect();
                it->progressConnection.disconnect();
                it = subscribers_.erase(it);
                known = true;
            } else {
                ++it;
            }
        }
    }
    if (!known) return;
    if (std::shared_ptr<LumirakDriver> driver = lumirak::driver_instance::acquire()) detach(*driver, subscriber);
}

void DriverOwner::reattach()
{
    std::lock_guard<std::mutex> l(lock_);
    std::shared_ptr<LumirakDriver> driver = lumirak::driver_instance::acquire();
    for (Subscriber& s : subscribers_) {
        s.streamConnection.disconnect();
        s.progressConnection.disconnect();
        // Without this reset attachAll() would take the subscriber as still connected and skip it.
        s.attachedTo.reset();
    }
    if (driver) attachAll(driver);
}

size_t DriverOwner::subscriberCount() const
{
    std::lock_guard<std::mutex> l(lock_);
    return subscribers_.size();
}

// Called with the lock held. A subscriber already attached to `driver` is left alone.
void DriverOwner::attachAll(const std::shared_ptr<LumirakDriver>& driver)
{
    for (Subscriber& s : subscribers_) {
        // An unset or expired attachedTo locks to null, which differs from a live driver, so the
        // subscriber gets connected.
        if (s.attachedTo.lock() == driver) continue;
        if (s.stream) s.streamConnection = driver->StreamEvent.connect(s.stream, s.id);
        if (s.progress) s.progressConnection = driver->ProgressEvent.connect(s.progress, s.id);
        s.attachedTo = driver;
    }
}

void DriverOwner::detach(LumirakDriver& driver, const void* id)
{
    driver.StreamEvent.disconnect(id);
    driver.ProgressEvent.disconnect(id);
}

}  // namespace cloudwend
