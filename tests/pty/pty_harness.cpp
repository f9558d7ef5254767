// Drives terminals without a window, for tests and benchmarks. Reads one JSON command per line
// on standard input, with the front end's command names and argument names:
//   {"cmd": "create_pty", "id": "session-1", "rows": 24, "cols": 80, "cwd": "/tmp", "seq": 1}
//   {"cmd": "create_pty", "id": "session-2", "rows": 24, "cols": 80, "persistentName": "work"}
//   {"cmd": "write_pty", "id": "session-1", "data": "ls\r"}
//   {"cmd": "resize_pty", "id": "session-1", "rows": 30, "cols": 100}
//   {"cmd": "close_pty", "id": "session-1"}, {"cmd": "ack_pty", "id": "session-1", "count": 5000}
//   {"cmd": "list_daemon_sessions"}, {"cmd": "kill_daemon_session", "name": "work"},
//   {"cmd": "update_daemon_session", "name": "work", "title": "T", "toolId": "claude"},
//   {"cmd": "kill_session", "name": "work"}, {"cmd": "get_session_cwd", "session": "work"}
//   {"cmd": "together", "commands": [{...}, {...}]}: runs its commands at the same moment
// and writes one JSON line per reply and per event on standard output:
//   {"reply": "create_pty", "seq": 1, "ok": {"id": "session-1"}}
//   {"reply": "write_pty", "error": "Session not found"}
//   {"event": "pty-data-session-1", "payload": "...", "t": 12.5}   (t: ms since the start)
// Commands run one after another in the order they come ("together" answers after all of its
// own); "seq", when given, is echoed. The program's own log lines go to standard error. At the
// end of input it waits until every in-process terminal it created has sent its exit event,
// then ends (daemon-backed terminals are detached). Like the page, it acknowledges the output it
// has written out, unless started with --no-ack (a page that does not keep up).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "framework/runtime.h"
#include "platform/platform.h"
#include "pty/create.h"
#include "pty/flow.h"
#include "pty/pty_state.h"
#include "pty/session_commands.h"

namespace {

using json = zeph::framework::Json;
using namespace zeph;

class LineSink : public framework::EventSink {
public:
    explicit LineSink(int fd) : fd_(fd) {}

    // Called with a terminal's id and the length of each piece of its output once written out.
    std::function<void(std::string, std::size_t)> written;

    void emit(const std::string& event, json payload) override {
        const std::chrono::duration<double, std::milli> t = std::chrono::steady_clock::now() - start_;
        const std::size_t length = payload.is_string() ? pty::page_length(payload.get_ref<const std::string&>()) : 0;
        print(json{{"event", event}, {"payload", std::move(payload)}, {"t", t.count()}});
        if (written && event.rfind("pty-data-", 0) == 0) written(event.substr(9), length);
        if (event.rfind("pty-exit-", 0) == 0) {
            std::lock_guard lock(mutex_);
            ++exits_[event];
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
    // Until each terminal id has sent its exit event as often as it was given.
    void wait_for_exits(const std::map<std::string, std::size_t>& terminals) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (const auto& [id, count] : terminals)
                if (exits_[zeph::pty::pty_exit_event(id)] < count) return false;
            return true;
        });
    }

private:
    int fd_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex print_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::size_t> exits_;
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

// The harness's shared parts: where events go, the terminal table, the runtime of the
// terminals' tasks, and how many in-process terminals wait for their exit.
struct Harness {
    std::shared_ptr<LineSink> sink;
    pty::PtyState& state;
    framework::Runtime& runtime;
    std::mutex mutex;
    std::map<std::string, std::size_t> inproc_created;  // by id

    // Runs `task` on the runtime and waits for its result.
    template <class T>
    T await(boost::asio::awaitable<T> task) {
        std::promise<T> done;
        auto result = done.get_future();
        boost::asio::co_spawn(runtime.executor(), deliver(std::move(task), done), boost::asio::detached);
        return result.get();
    }
    template <class T>
    static boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::promise<T>& done) {
        done.set_value(co_await std::move(task));
    }
};

template <class T>
Expected<json> as_reply(Expected<T> result) {
    if (!result) return fail(result.error());
    if constexpr (std::is_void_v<T>) return json(nullptr);
    else
        return json(std::move(*result));
}

// Runs one command: its answer (null when it has none) or its error.
Expected<json> run(const std::string& cmd, const json& j, Harness& h) {
    if (cmd == "create_pty") {
        auto args = create_args(j);
        if (!args) return fail(args.error());
        const bool inproc = !args->persistent_name;
        const std::string id = args->id;
        auto reply = h.await(pty::create_pty(h.sink, h.state, std::move(*args)));
        if (!reply) return fail(reply.error());
        if (inproc) {
            std::lock_guard lock(h.mutex);
            ++h.inproc_created[id];
        }
        return json(*reply);
    }
    if (cmd == "write_pty") {
        auto id = ZEPH_TRY(text(j, "id"));
        auto data = ZEPH_TRY(text(j, "data"));
        return as_reply(pty::write_pty(h.state, id, data));
    }
    if (cmd == "resize_pty") {
        auto id = ZEPH_TRY(text(j, "id"));
        auto rows = ZEPH_TRY(u16(j, "rows"));
        auto cols = ZEPH_TRY(u16(j, "cols"));
        return as_reply(pty::resize_pty(h.state, id, rows, cols));
    }
    if (cmd == "ack_pty") {
        auto id = ZEPH_TRY(text(j, "id"));
        auto it = j.find("count");
        if (it == j.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFF) return bad_argument("count");
        return as_reply(pty::ack_pty(h.state, id, static_cast<std::uint32_t>(it->get<std::uint64_t>())));
    }
    if (cmd == "close_pty") {
        auto id = ZEPH_TRY(text(j, "id"));
        return as_reply(pty::close_pty(h.state, id));
    }
    if (cmd == "list_daemon_sessions") return as_reply(h.await(pty::list_daemon_sessions()));
    if (cmd == "kill_daemon_session") return as_reply(h.await(pty::kill_daemon_session(ZEPH_TRY(text(j, "name")))));
    if (cmd == "update_daemon_session") {
        auto name = ZEPH_TRY(text(j, "name"));
        auto title = ZEPH_TRY(optional_text(j, "title"));
        auto tool_id = ZEPH_TRY(optional_text(j, "toolId"));
        return as_reply(h.await(pty::update_daemon_session(std::move(name), std::move(title), std::move(tool_id))));
    }
    if (cmd == "kill_session") return as_reply(h.await(pty::kill_session(ZEPH_TRY(text(j, "name")))));
    if (cmd == "get_session_cwd") return as_reply(pty::get_session_cwd(ZEPH_TRY(text(j, "session"))));
    return fail(ErrorKind::InvalidInput, "unknown command: " + cmd);
}

// Runs a command line's command and prints its reply.
void answer(const json& j, Harness& h);

void run_together(const json& j, Harness& h) {
    std::vector<std::thread> threads;
    if (j.contains("commands") && j["commands"].is_array())
        for (const auto& inner : j["commands"]) threads.emplace_back([&h, inner] { answer(inner, h); });
    for (auto& t : threads) t.join();
}

void answer(const json& j, Harness& h) {
    if (!j.is_object() || !j.contains("cmd") || !j["cmd"].is_string()) {
        h.sink->print(json{{"reply", nullptr}, {"error", "not a command: " + j.dump()}});
        return;
    }
    const std::string cmd = j["cmd"].get<std::string>();
    json reply{{"reply", cmd}};
    if (j.contains("seq")) reply["seq"] = j["seq"];
    if (cmd == "together") {
        run_together(j, h);
        reply["ok"] = nullptr;
    } else if (auto result = run(cmd, j, h)) {
        reply["ok"] = *result;
    } else {
        reply["error"] = result.error().message;
    }
    h.sink->print(reply);
}

}  // namespace

int main(int argc, char** argv) {
    platform::ignore_sigpipe();
    // Standard output carries our JSON lines only; every log line goes to standard error.
    const int json_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (json_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    pty::PtyState state;  // outlives the runtime, whose tasks acknowledge into it
    framework::Runtime runtime(2);
    Harness h{std::make_shared<LineSink>(json_fd), state, runtime};
    const bool acknowledges = !(argc > 1 && std::string_view(argv[1]) == "--no-ack");
    // Off the emitting thread, as the page's acknowledgements come: an emit may hold a lock
    // that the table's lock is taken before.
    if (acknowledges)
        h.sink->written = [&](std::string id, std::size_t length) {
            boost::asio::post(runtime.executor(), [&state, id = std::move(id), length] {
                (void)pty::ack_pty(state, id, static_cast<std::uint32_t>(length));
            });
        };

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json j = json::parse(line, nullptr, false);
        if (j.is_discarded()) {
            h.sink->print(json{{"reply", nullptr}, {"error", "not a command: " + line}});
            continue;
        }
        answer(j, h);
    }
    h.sink->wait_for_exits(h.inproc_created);
    return 0;
}
