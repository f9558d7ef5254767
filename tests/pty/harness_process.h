// The terminal harness as a live child process: the test writes command lines while it runs
// and reads its replies and events as they come, with the harness's own event times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace zeph::test {

class HarnessProcess {
public:
    using Json = nlohmann::ordered_json;

    // Starts `program` (with `arg`, when given) with its standard error in `log`.
    HarnessProcess(const std::filesystem::path& program, const std::filesystem::path& log, const char* arg = nullptr)
        : log_(log) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0) ::_exit(120);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err, 2);
            platform::close_descriptors_from(3);
            ::execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
            ::_exit(121);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    }
    ~HarnessProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    void send(Json command) {
        std::string line = command.dump() + "\n";
        for (std::size_t done = 0; done < line.size();) {
            ssize_t n = ::write(to_, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Sends `command` with a fresh seq and waits for its reply.
    Json call(Json command, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const int seq = ++seq_;
        command["seq"] = seq;
        send(command);
        std::optional<Json> reply;
        wait(
            [&](const Json& line) {
                if (line.contains("reply") && line.contains("seq") && line["seq"] == seq) reply = line;
                return reply.has_value();
            },
            timeout);
        return reply ? *reply : Json{{"error", "(no reply)"}};
    }

    // Waits until some line so far satisfies `match`.
    bool wait(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        std::size_t seen = 0;
        return changed_.wait_for(lock, timeout, [&] {
            for (; seen < lines_.size(); ++seen)
                if (match(lines_[seen])) return true;
            return false;
        });
    }

    // The events named `event` so far.
    std::vector<Json> events(const std::string& event) {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& line : lines_)
            if (line.value("event", "") == event) out.push_back(line);
        return out;
    }
    // The text of every "pty-data-<id>" event so far.
    std::string data(const std::string& id) {
        std::string text;
        for (const auto& e : events("pty-data-" + id)) text += e["payload"].get<std::string>();
        return text;
    }
    bool wait_data(const std::string& id, const std::string& needle,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::string text;
        const std::string event = "pty-data-" + id;
        return wait(
            [&](const Json& line) {
                if (line.value("event", "") != event) return false;
                const std::size_t from = text.size() > needle.size() ? text.size() - needle.size() : 0;
                text += line["payload"].get<std::string>();
                return text.find(needle, from) != std::string::npos;
            },
            timeout);
    }
    bool wait_event(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return wait([&](const Json& line) { return line.value("event", "") == event; }, timeout);
    }

    std::string log() const {
        auto text = platform::read_file(log_);
        return text ? *text : std::string();
    }

    // Ends the input and waits for the program; its exit code.
    int finish() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
        if (reader_.joinable()) reader_.join();
        if (pid_ <= 0) return status_;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    void read_lines(int fd) {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::vector<Json> parsed;
            std::size_t start = 0;
            for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
                parsed.push_back(Json::parse(buffer.substr(start, end - start), nullptr, false));
            buffer.erase(0, start);
            if (parsed.empty()) continue;
            std::lock_guard lock(mutex_);
            for (auto& j : parsed) lines_.push_back(std::move(j));
            changed_.notify_all();
        }
        ::close(fd);
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
    int status_ = -1;
    int to_ = -1;
    int seq_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> lines_;
};

}  // namespace zeph::test
