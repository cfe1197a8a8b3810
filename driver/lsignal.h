#pragma once
// A small signal/slot utility for the driver (no Qt here).
//
// A signal keeps a mutex, a blocked flag, a list of chained signals and a list of slots.
// emit() takes the mutex and, unless the signal is blocked, first re-emits on every
// chained signal and then calls every unblocked slot, synchronously in the emitting
// thread. Slots that touch a user interface must only store the value or hand it to
// their own thread.
#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

// Qt defines `emit` as an empty macro; keep our member name intact here. Code that
// includes Qt raises a signal with operator() instead of emit().
#pragma push_macro("emit")
#undef emit

namespace lsignal {

namespace detail {
struct connection_state {
    std::atomic<bool> blocked{false};
    std::atomic<bool> alive{true};
};
}  // namespace detail

// Ties one callable to a signal; can be blocked and disconnected. Copies share state.
class connection {
public:
    connection() = default;
    explicit connection(std::shared_ptr<detail::connection_state> s) : state_(std::move(s)) {}
    void set_lock(bool blocked)
    {
        if (state_) state_->blocked = blocked;
    }
    bool is_locked() const { return state_ && state_->blocked; }
    void disconnect()
    {
        if (state_) state_->alive = false;
    }
    bool connected() const { return state_ && state_->alive; }

private:
    std::shared_ptr<detail::connection_state> state_;
};

template <typename T>
class signal;

template <typename... Args>
class signal<void(Args...)> {
public:
    using slot_type = std::function<void(Args...)>;

    signal() = default;
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;

    // Connects a callable; `owner` identifies the receiving object for disconnect(owner).
    connection connect(slot_type fn, const void* owner = nullptr)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto state = std::make_shared<detail::connection_state>();
        slots_.push_back(Slot{std::move(fn), owner, state});
        return connection(state);
    }

    // Chains another signal: it is emitted first whenever this one is.
    void connect(signal* chained)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (chained && chained != this) chained_.push_back(chained);
    }

    // Safe from inside a slot: slots are only marked here and swept before the next call.
    void disconnect(const void* owner)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto& s : slots_)
            if (s.owner == owner) s.state->alive = false;
    }
    void disconnect(signal* chained)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        chained_.remove(chained);
    }
    void disconnect_all()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto& s : slots_) s.state->alive = false;
        if (emitting_ == 0) slots_.clear();
        chained_.clear();
    }

    void set_lock(bool blocked) { blocked_ = blocked; }
    bool is_locked() const { return blocked_; }

    void emit(Args... args)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (blocked_) return;
        for (signal* s : chained_) s->emit(args...);
        if (emitting_ == 0) slots_.remove_if([](const Slot& s) { return !s.state->alive; });
        ++emitting_;
        for (auto& s : slots_) {
            if (s.state->alive && !s.state->blocked) s.fn(args...);
        }
        --emitting_;
    }
    void operator()(Args... args) { emit(args...); }

    size_t slot_count() const
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& s : slots_) n += s.state->alive ? 1 : 0;
        return n;
    }

private:
    struct Slot {
        slot_type fn;
        const void* owner;
        std::shared_ptr<detail::connection_state> state;
    };
    mutable std::recursive_mutex mutex_;
    std::atomic<bool> blocked_{false};
    int emitting_ = 0;  // nesting depth of emit(): the slot list is not shrunk meanwhile
    std::list<signal*> chained_;
    std::list<Slot> slots_;
};

}  // namespace lsignal

#pragma pop_macro("emit")
