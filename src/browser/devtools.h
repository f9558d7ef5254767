// A DevTools client over the browser's pipe (--remote-debugging-pipe): calls answered by id,
// events kept in order until asked for. Blocking, for one thread: run it off the runtime.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser/framing.h"

namespace zeph::browser {

class DevToolsPipe {
public:
    // Takes both descriptors: the one the browser reads its commands from, the one it writes to.
    DevToolsPipe(int to_browser, int from_browser);
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // The call's result, or the reason it has none (the browser's own error message, a pipe
    // that ended, or the time limit).
    Expected<nlohmann::json> call(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                                  std::string_view session = {}, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The parameters of the next event `method` of `session` (one that came before counts).
    Expected<nlohmann::json> wait_event(std::string_view method, std::string_view session, std::chrono::milliseconds limit);

private:
    Expected<void> send(const std::string& bytes);
    // Reads and sorts what the browser sends until `done` holds or the deadline passes.
    template <class Done>
    Expected<void> pump(Done done, std::chrono::steady_clock::time_point deadline, std::string_view what);

    int to_ = -1, from_ = -1;
    long next_id_ = 1;
    NulFrameReader reader_;
    std::deque<nlohmann::json> messages_;  // answers and events not yet taken
};

}  // namespace zeph::browser
