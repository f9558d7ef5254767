#include "support/blocking.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "testing/wait.h"

namespace zeph {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Jobs that count how many of them run at once, note the threads they run on, and hold until
// the gate opens.
class Gate {
public:
    // Holds the caller until the gate opens (at most a bounded while).
    void pass() {
        std::unique_lock lock(mutex_);
        peak_ = std::max(peak_, ++running_);
        threads_.insert(std::this_thread::get_id());
        opened_.wait_for(lock, 20s, [&] { return open_; });
        --running_;
        ++done_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    std::size_t running() const { return read(running_); }
    std::size_t peak() const { return read(peak_); }
    std::size_t done() const { return read(done_); }
    std::size_t threads() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::size_t read(const std::size_t& value) const {
        std::lock_guard lock(mutex_);
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable opened_;
    std::size_t running_ = 0, peak_ = 0, done_ = 0;
    std::set<std::thread::id> threads_;
    bool open_ = false;
};

// What the tasks of a test give back, from the io_context's thread.
template <class T>
class Results {
public:
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::size_t size() const { return values().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<T> values_;
};

// An io_context run on one thread of its own until the end of the test; the gate is opened
// first, so that a failed test leaves no job held.
class Running {
public:
    explicit Running(Gate& gate) : gate_(gate), thread_([this] { io.run(); }) {}
    ~Running() {
        gate_.release();
        guard_.reset();
        thread_.join();
    }
    asio::io_context io;

private:
    Gate& gate_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io);
    std::thread thread_;
};

struct PoolCase {
    const char* name;
    std::size_t threads;
    std::function<asio::awaitable<int>(std::function<int()>)> run;
};

const PoolCase kPools[] = {
    {"short", kBlockingThreads, [](std::function<int()> work) { return run_blocking(std::move(work)); }},
    {"long", kLongBlockingThreads, [](std::function<int()> work) { return run_long_blocking(std::move(work)); }},
};

TEST(Blocking, MoreCallsThanThreadsAllCompleteAndNeverMoreThanThePoolsThreadsRunAtOnce) {
    for (const auto& pool : kPools) {
        SCOPED_TRACE(pool.name);
        Gate gate;
        Results<int> results;
        std::promise<void> handed_over;
        auto all_handed_over = handed_over.get_future();
        Running running(gate);
        const std::size_t calls = 3 * pool.threads;
        for (std::size_t i = 0; i < calls; ++i) {
            std::function<int()> work = [&gate, i] {
                gate.pass();
                return static_cast<int>(i);
            };
            asio::co_spawn(
                running.io, [&, work]() -> asio::awaitable<void> { results.add(co_await pool.run(work)); }, asio::detached);
        }
        // The io_context's one thread starts the tasks in order, each handing its job to the
        // pool before it waits: once this runs, every job is running or queued.
        asio::post(running.io, [&] { handed_over.set_value(); });
        ASSERT_EQ(all_handed_over.wait_for(20s), std::future_status::ready);
        ASSERT_TRUE(test::wait_until([&] { return gate.running() >= pool.threads; }, 20s));
        EXPECT_EQ(gate.running(), pool.threads);

        // Each of the pool's threads holds a job while the rest wait their turn; let go, they
        // all come through on those same threads.
        gate.release();
        ASSERT_TRUE(test::wait_until([&] { return results.size() == calls; }, 20s));
        auto values = results.values();
        std::sort(values.begin(), values.end());
        for (std::size_t i = 0; i < calls; ++i) EXPECT_EQ(values[i], static_cast<int>(i));
        EXPECT_EQ(gate.peak(), pool.threads);
        EXPECT_EQ(gate.threads(), pool.threads);
    }
}

TEST(Blocking, LongWorkThatFillsItsPoolLeavesShortWorkItsThreadsAndWaitsItsTurn) {
    Gate held;
    Results<int> long_results;
    std::promise<int> short_result;
    auto answered = short_result.get_future();
    Running running(held);

    // More long jobs than either pool has threads, every one held.
    const std::size_t long_calls = kBlockingThreads + 1;
    for (std::size_t i = 0; i < long_calls; ++i) {
        auto hold = [&held] {
            held.pass();
            return 1;
        };
        asio::co_spawn(
            running.io, [&, hold]() -> asio::awaitable<void> { long_results.add(co_await run_long_blocking(hold)); },
            asio::detached);
    }
    ASSERT_TRUE(test::wait_until([&] { return held.running() >= kLongBlockingThreads; }, 20s));

    auto short_work = [] { return 7; };
    asio::co_spawn(
        running.io, [&, short_work]() -> asio::awaitable<void> { short_result.set_value(co_await run_blocking(short_work)); },
        asio::detached);
    ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answered.get(), 7);
    // The long ones were all held meanwhile, those past the bound queued.
    EXPECT_EQ(held.done(), 0u);
    EXPECT_EQ(held.running(), kLongBlockingThreads);

    held.release();
    EXPECT_TRUE(test::wait_until([&] { return long_results.size() == long_calls; }, 20s));
    EXPECT_EQ(held.peak(), kLongBlockingThreads);
}

}  // namespace
}  // namespace zeph
