// A queue from any threads to one task on an Asio executor, which waits for items without
// holding a thread: the shared core of a channel whose two ends each user shapes to its needs.
//
// Everything the queue holds (the items, the user's own state beside them, whether each end is
// gone) is reached under its lock through locked(). A sender adds under the lock and calls
// wake(); the receiver looks under the lock and waits for a wake-up only when it found nothing.
// The wake-up is a signal with room for one: it carries no data, one pending signal stands for
// any number of sends, and one sent between the receiver's look and its wait is left behind for
// that wait, so none is lost.
//
// The signal belongs to the receiver: once the receiving end is released it is gone and wake()
// does nothing, and since it is only touched under the lock no sender signals a queue whose
// executor may already have ended. The receiving end must therefore be released before the
// execution context of its executor is destroyed.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zeph {

struct NoQueueState {};

template <class T, class State = NoQueueState>
class WakeQueue {
    using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

public:
    // What the lock guards.
    class Held {
    public:
        std::deque<T> items;
        State state{};

        bool sender_gone() const { return sender_gone_; }
        bool receiver_gone() const { return !signal_; }
        void wake() {
            if (signal_) signal_->try_send(boost::system::error_code{});
        }

    private:
        friend class WakeQueue;
        bool sender_gone_ = false;
        std::unique_ptr<Signal> signal_;
    };

    // What the receiver's look found.
    enum class Look { Ready, Ended, Wait };

    // The receiver is woken on `executor`.
    explicit WakeQueue(const boost::asio::any_io_executor& executor) { held_.signal_ = std::make_unique<Signal>(executor, 1); }
    WakeQueue(const WakeQueue&) = delete;
    WakeQueue& operator=(const WakeQueue&) = delete;

    // Gives what `f(held)` gives, run under the lock.
    template <class F>
    decltype(auto) locked(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(held_);
    }
    template <class F>
    decltype(auto) locked(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(std::as_const(held_));
    }

    // The sending end is gone; the receiver is woken to learn it.
    void close_sender() {
        std::lock_guard lock(mutex_);
        held_.sender_gone_ = true;
        held_.wake();
    }

    // The receiving end is gone: the signal and every queued item go, and `also(held)` runs
    // under the lock for the rest. What they held is destroyed after the lock is let go.
    template <class F>
    void release_receiver(F&& also) {
        std::unique_ptr<Signal> signal;
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            signal = std::move(held_.signal_);
            dropped.swap(held_.items);
            std::forward<F>(also)(held_);
        }
    }

    // Calls `look(held)` under the lock until it says Ready (true) or Ended (false), waiting
    // for a wake-up after each Wait. False as well when the wait was cancelled. Only the
    // receiver waits, and never after releasing its end.
    template <class F>
    boost::asio::awaitable<bool> wait_until(F look) {
        for (;;) {
            switch (locked(look)) {
                case Look::Ready: co_return true;
                case Look::Ended: co_return false;
                case Look::Wait: break;
            }
            auto [ec] = co_await held_.signal_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return false;
        }
    }

private:
    mutable std::mutex mutex_;
    Held held_;
};

}  // namespace zeph
