// The owner of the process-wide driver: replacement keeps the subscribers, teardown drops
// them, and the owner may be used from two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lumirak_driver.h"
#include "shell/driver_owner.h"

using cloudwend::DriverOwner;
using lumirak::LumirakDriver;

namespace {

// What one subscriber heard.
struct Listener {
    // Atomic because the callbacks run on whichever thread raises the event; the last test raises
    // from a second thread while the main thread replaces the driver.
    std::atomic<int> streams{0};
    std::atomic<int> lastStream{0};
    std::atomic<int> progresses{0};
    void subscribe()
    {
        // The listener's address is the key of its subscription: subscribing again or
        // unsubscribing finds the entry by it. Both callbacks capture this, so the entry must be
        // gone before the listener is destroyed.
        DriverOwner::instance().subscribe(
            this,
            [this](int v) {
                ++streams;
                lastStream = v;
            },
            [this](uint8_t) { ++progresses; });
    }
};

class DriverOwnerTest : public ::testing::Test {
protected:
    // The owner is one instance for the whole process, so a driver or subscriber left by one test
    // would show up in the next. Tearing down on both sides gives every test an empty owner, even
    // after an ASSERT returned early.
    void SetUp() override { DriverOwner::instance().teardown(); }
    void TearDown() override { DriverOwner::instance().teardown(); }
    DriverOwner& owner = DriverOwner::instance();
};

TEST_F(DriverOwnerTest, ReplaceKeepsSubscribersOnTheNewDriverOnly)
{
    struct Case {
        const char* name;
        bool driverBeforeSubscribing;
        int replacements;
    };
    const Case cases[] = {
        {"subscribed to a running driver, one replacement", true, 1},
        {"subscribed before any driver, one replacement", false, 1},
        {"subscribed to a running driver, three replacements", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the driver left by the previous row would still exist, and the row that
        // subscribes before any driver would not test that order.
        owner.teardown();
        if (c.driverBeforeSubscribing) owner.ensure();
        Listener listener;
        listener.subscribe();
        std::shared_ptr<LumirakDriver> first = owner.ensureShared();
        // Holding the old instance across replace() keeps its address from being reused, so
        // comparing it with the new pointer proves something.
        std::shared_ptr<LumirakDriver> held = first;
        for (int i = 0; i < c.replacements; ++i) {
            LumirakDriver* fresh = owner.replace();
            ASSERT_NE(fresh, nullptr);
            EXPECT_NE(fresh, held.get()) << "a replacement is a new instance";
            EXPECT_EQ(owner.current(), fresh);
            // The replaced instance lives on while someone holds it (the acquisition thread).
            EXPECT_FALSE(held->isConnected());
            held->StreamEvent(7);
            held->ProgressEvent(1);
            // Moves on to the driver just made, so the next round raises its events on that one:
            // with three replacements, three successive instances are checked for silence.
            held = owner.acquire();
        }
        EXPECT_EQ(listener.streams, 0) << "the replaced driver no longer reaches the subscriber";
        EXPECT_EQ(listener.progresses, 0);

        owner.current()->StreamEvent(1010);
        owner.current()->ProgressEvent(3);
        // The count was still 0 above, so a subscriber attached once per replacement would show
        // here as more than 1.
        EXPECT_EQ(listener.streams, 1) << "exactly one delivery: attached once";
        EXPECT_EQ(listener.lastStream, 1010);
        EXPECT_EQ(listener.progresses, 1);
        owner.unsubscribe(&listener);
    }
}

TEST_F(DriverOwnerTest, SubscribingAgainReplacesTheEarlierSubscription)
{
    owner.ensure();
    Listener listener;
    listener.subscribe();
    listener.subscribe();
    EXPECT_EQ(owner.subscriberCount(), 1u);
    owner.current()->StreamEvent(5);
    EXPECT_EQ(listener.streams, 1);
    owner.unsubscribe(&listener);
}

TEST_F(DriverOwnerTest, UnsubscribeAndTeardownStopTheEvents)
{
    struct Case {
        const char* name;
        bool teardown;  // otherwise unsubscribe
    };
    for (const Case& c : {Case{"unsubscribe", false}, Case{"teardown", true}}) {
        SCOPED_TRACE(c.name);
        owner.teardown();
        Listener listener;
        listener.subscribe();
        // The shared pointer keeps this driver alive past the teardown, so events can still be
        // raised on it afterwards.
        std::shared_ptr<LumirakDriver> held = owner.ensureShared();
        if (c.teardown) {
            owner.teardown();
            EXPECT_EQ(owner.current(), nullptr);
        } else {
            owner.unsubscribe(&listener);
        }
        EXPECT_EQ(owner.subscriberCount(), 0u);
        held->StreamEvent(9);
        held->ProgressEvent(2);
        // A later driver does not bring the subscription back.
        owner.replace()->StreamEvent(9);
        owner.current()->ProgressEvent(2);
        EXPECT_EQ(listener.streams, 0);
        EXPECT_EQ(listener.progresses, 0);
    }
}

TEST_F(DriverOwnerTest, TeardownClearsStreamSlotsConnectedBesideTheOwner)
{
    std::shared_ptr<LumirakDriver> held = owner.ensureShared();
    int heard = 0;
    // Connected directly on the driver, so the owner has no subscription for it; teardown has to
    // clear the signal's whole slot list to silence it.
    held->StreamEvent.connect([&heard](int) { ++heard; });
    owner.teardown();
    held->StreamEvent(1);
    EXPECT_EQ(heard, 0);
}

TEST_F(DriverOwnerTest, ReattachAfterTheStreamSlotsWereCleared)
{
    LumirakDriver* driver = owner.ensure();
    Listener listener;
    listener.subscribe();
    // A procedure that listened on its own clears every stream slot when it is done.
    driver->StreamEvent.disconnect_all();
    driver->StreamEvent(1);
    EXPECT_EQ(listener.streams, 0);
    // Only the stream slot is missing at this point. Event 1 was lost and event 2 arrives, hence a
    // count of 1.
    owner.reattach();
    driver->StreamEvent(2);
    driver->ProgressEvent(4);
    EXPECT_EQ(listener.streams, 1);
    EXPECT_EQ(listener.progresses, 1) << "the progress slot, still connected, is not doubled";
    owner.unsubscribe(&listener);
}

TEST_F(DriverOwnerTest, DriverCreatedOutsideTheOwnerGetsTheSubscribersOnEnsure)
{
    Listener listener;
    listener.subscribe();
    // Created behind the owner's back, the driver has no subscribers until ensure() adopts it;
    // ensure() must return this instance and not make another.
    lumirak::driver_instance::create();
    EXPECT_EQ(owner.ensure(), lumirak::driver_instance::get());
    owner.current()->StreamEvent(3);
    EXPECT_EQ(listener.streams, 1);
    owner.unsubscribe(&listener);
}

// The GUI thread replaces the driver while the acquisition thread takes it for its requests
// and a reception thread raises events on the instance it holds.
TEST_F(DriverOwnerTest, ReplaceWhileAnotherThreadHoldsAndRaises)
{
    Listener listener;
    listener.subscribe();
    owner.ensure();
    constexpr int kRounds = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    std::thread acquisition([&] {
        while (!stop) {
            // The local shared pointer keeps the instance alive for both raises, even when the
            // main thread replaces it in between.
            std::shared_ptr<LumirakDriver> holder = owner.ensureShared();
            holder->StreamEvent(1);
            holder->ProgressEvent(1);
            ++raised;
        }
    });
    for (int i = 0; i < kRounds; ++i) owner.replace();
    stop = true;
    acquisition.join();

    // Only an upper bound holds: an event raised on an instance that has just been replaced may
    // reach nobody, so 990 heard of 1000 raised passes, but 1001 would mean a double delivery.
    EXPECT_LE(listener.streams.load(), raised.load()) << "an event reached the subscriber twice";
    EXPECT_EQ(owner.subscriberCount(), 1u);
    // How many events were heard depends on thread timing, so the final check is relative to this
    // count, read after the join when nothing else raises.
    const int before = listener.streams;
    owner.current()->StreamEvent(2);
    EXPECT_EQ(listener.streams, before + 1);
    owner.unsubscribe(&listener);
}

}  // namespace
