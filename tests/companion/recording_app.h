// A CompanionApp that keeps every event and notification, for the server tests.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "companion/state/state.h"
#include "testing/wait.h"

namespace zeph::test {

class RecordingApp final : public webcam::CompanionApp {
public:
    struct Event {
        std::string name;
        webcam::Json payload;
        std::chrono::steady_clock::time_point at;
    };

    void emit(const std::string& event, webcam::Json payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, std::move(payload), std::chrono::steady_clock::now()});
    }
    void notify(const std::string& title, const std::string& body) override {
        std::lock_guard lock(mutex_);
        notes_.emplace_back(title, body);
    }

    std::vector<Event> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        notes_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::pair<std::string, std::string>> notes_;
};

}  // namespace zeph::test
