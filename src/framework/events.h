// Named events from the back end to the page. Modules that report to the front end take
// an EventSink; the desktop program's window is one, and tests record into another.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zeph::framework {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Queues `payload` for every listener of `event`. Never blocks on the page and never
    // fails: an event nobody can receive is dropped.
    virtual void emit(const std::string& event, nlohmann::json payload) = 0;
};

}  // namespace zeph::framework
