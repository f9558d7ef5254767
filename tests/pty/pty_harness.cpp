// Drives terminals without a window, for tests and benchmarks. Reads one JSON command per line
// on standard input, with the front end's command names and argument names:
//   {"cmd": "create_pty", "id": "session-1", "rows": 24, "cols": 80, "cwd": "/tmp", "seq": 1}
//   {"cmd": "write_pty", "id": "session-1", "data": "ls\r"}
//   {"cmd": "resize_pty", "id": "session-1", "rows": 30, "cols": 100}
//   {"cmd": "close_pty", "id": "session-1"}
// and writes one JSON line per reply and per event on standard output:
//   {"reply": "create_pty", "seq": 1, "ok": {"id": "session-1"}}
//   {"reply": "write_pty", "error": "Session not found"}
//   {"event": "pty-data-session-1", "payload": "..."}
// Commands run one after another in the order they come; "seq", when given, is echoed. The
// program's own log lines go to standard error. At the end of input it waits until every
// terminal it created has sent its exit event, then ends.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "pty/create.h"
#include "pty/pty_state.h"

namespace {

using json = zeph::framework::Json;
using namespace zeph;

class LineSink : public framework::EventSink {
public:
    explicit LineSink(int fd) : fd_(fd) {}

    void emit(const std::string& event, json payload) override {
        print(json{{"event", event}, {"payload", std::move(payload)}});
        if (event.rfind("pty-exit-", 0) == 0) {
            std::lock_guard lock(mutex_);
            ++exits_;
            changed_.notify_all();
        }
    }
    void print(const json& line) {
        std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
        std::lock_guard lock(print_mutex_);
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    void wait_for_exits(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return exits_ >= count; });
    }

private:
    int fd_;
    std::mutex print_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t exits_ = 0;
};

Unexpected<Error> bad_argument(const std::string& key) {
    return fail(ErrorKind::InvalidInput, "missing or invalid argument `" + key + "`");
}

Expected<std::string> text(const json& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return bad_argument(key);
    return it->get<std::string>();
}

Expected<std::optional<std::string>> optional_text(const json& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return bad_argument(key);
    return std::optional<std::string>(it->get<std::string>());
}

Expected<std::optional<bool>> optional_bool(const json& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<bool>();
    if (!it->is_boolean()) return bad_argument(key);
    return std::optional<bool>(it->get<bool>());
}

Expected<std::uint16_t> u16(const json& args, const std::string& key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFF) return bad_argument(key);
    return static_cast<std::uint16_t>(it->get<std::uint64_t>());
}

Expected<pty::CreatePtyArgs> create_args(const json& j) {
    pty::CreatePtyArgs args;
    args.id = ZEPH_TRY(text(j, "id"));
    args.rows = ZEPH_TRY(u16(j, "rows"));
    args.cols = ZEPH_TRY(u16(j, "cols"));
    args.title = ZEPH_TRY(optional_text(j, "title"));
    args.cwd = ZEPH_TRY(optional_text(j, "cwd"));
    args.persistent_name = ZEPH_TRY(optional_text(j, "persistentName"));
    args.reattach = ZEPH_TRY(optional_bool(j, "reattach"));
    args.tool_id = ZEPH_TRY(optional_text(j, "toolId"));
    args.auto_approve = ZEPH_TRY(optional_bool(j, "autoApprove")).value_or(false);
    return args;
}

// Runs one command: its answer (null when it has none) or its error.
Expected<json> run(const std::string& cmd, const json& j, const pty::EventSinkPtr& sink, pty::PtyState& state,
                   std::size_t& created) {
    if (cmd == "create_pty") {
        auto args = create_args(j);
        if (!args) return fail(args.error());
        auto reply = pty::create_pty(sink, state, *args);
        if (!reply) return fail(reply.error());
        ++created;
        return json(*reply);
    }
    if (cmd == "write_pty") {
        auto id = ZEPH_TRY(text(j, "id"));
        auto data = ZEPH_TRY(text(j, "data"));
        if (auto r = pty::write_pty(state, id, data); !r) return fail(r.error());
        return json(nullptr);
    }
    if (cmd == "resize_pty") {
        auto id = ZEPH_TRY(text(j, "id"));
        auto rows = ZEPH_TRY(u16(j, "rows"));
        auto cols = ZEPH_TRY(u16(j, "cols"));
        if (auto r = pty::resize_pty(state, id, rows, cols); !r) return fail(r.error());
        return json(nullptr);
    }
    if (cmd == "close_pty") {
        auto id = ZEPH_TRY(text(j, "id"));
        if (auto r = pty::close_pty(state, id); !r) return fail(r.error());
        return json(nullptr);
    }
    return fail(ErrorKind::InvalidInput, "unknown command: " + cmd);
}

}  // namespace

int main() {
    platform::ignore_sigpipe();
    // Standard output carries our JSON lines only; every log line goes to standard error.
    const int json_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (json_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    auto sink = std::make_shared<LineSink>(json_fd);
    pty::PtyState state;
    std::size_t created = 0;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("cmd") || !j["cmd"].is_string()) {
            sink->print(json{{"reply", nullptr}, {"error", "not a command: " + line}});
            continue;
        }
        const std::string cmd = j["cmd"].get<std::string>();
        json reply{{"reply", cmd}};
        if (j.contains("seq")) reply["seq"] = j["seq"];
        auto result = run(cmd, j, sink, state, created);
        if (result) {
            reply["ok"] = *result;
        } else {
            reply["error"] = result.error().message;
        }
        sink->print(reply);
    }
    sink->wait_for_exits(created);
    return 0;
}
