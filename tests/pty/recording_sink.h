// An event sink for tests: keeps every event and lets a test wait for the ones it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "framework/events.h"

namespace zeph::test {

class RecordingSink : public framework::EventSink {
public:
    struct Event {
        std::string name;
        framework::Json payload;
    };

    void emit(const std::string& event, framework::Json payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, std::move(payload)});
        changed_.notify_all();
    }

    std::vector<Event> named(const std::string& name) {
        std::lock_guard lock(mutex_);
        return named_locked(name);
    }
    // Every "pty-data-<id>" text so far, joined.
    std::string data(const std::string& id) {
        std::lock_guard lock(mutex_);
        return data_locked(id);
    }
    bool wait_for_data(const std::string& id, const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return data_locked(id).find(needle) != std::string::npos; });
    }
    bool wait_for_count(const std::string& name, std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return named_locked(name).size() >= count; });
    }

private:
    std::vector<Event> named_locked(const std::string& name) {
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::string data_locked(const std::string& id) {
        std::string text;
        for (const auto& e : events_)
            if (e.name == "pty-data-" + id) text += e.payload.get<std::string>();
        return text;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace zeph::test
