#include "browser/devtools.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace zeph::browser {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kKeptMessages = 4096;

// "<what>: <the system's text>", with the kind and code of errno's value.
Unexpected<Error> os_failure(std::string_view what, int code) {
    return fail(kind_from_os(code), fmt::format("{}: {}", what, std::strerror(code)), code);
}

bool of_session(const nlohmann::json& message, std::string_view session) {
    auto it = message.find("sessionId");
    if (session.empty()) return it == message.end();
    return it != message.end() && it->is_string() && it->get<std::string>() == session;
}

}  // namespace

DevToolsPipe::DevToolsPipe(int to_browser, int from_browser) : to_(to_browser), from_(from_browser) {}

DevToolsPipe::~DevToolsPipe() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
}

template <class Done>
Expected<void> DevToolsPipe::pump(Done done, Clock::time_point deadline, std::string_view what) {
    char buffer[64 * 1024];
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return fail(ErrorKind::TimedOut, fmt::format("timed out waiting for {}", what));
        pollfd p{from_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return os_failure("poll", errno);
        if (ready == 0) continue;
        const ssize_t n = ::read(from_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure("reading the browser's pipe", errno);
        if (n == 0) return fail(ErrorKind::UnexpectedEof, "the browser closed its pipe");
        auto messages = ZEPH_TRY(reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n))));
        for (auto& text : messages) {
            auto message = nlohmann::json::parse(text, nullptr, false);
            if (message.is_object()) messages_.push_back(std::move(message));
            // Events nobody asks for must not pile up for the whole capture.
            if (messages_.size() > kKeptMessages) messages_.pop_front();
        }
    }
    return {};
}

Expected<void> DevToolsPipe::send(const std::string& bytes) {
    // A browser that has gone is an error of this call, not a signal that ends the program:
    // SIGPIPE is held back for this thread while it writes, and one it raised is taken.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    int error = 0;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == EPIPE) {
        const timespec now{};
        while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error) return os_failure("writing the browser's pipe", error);
    return {};
}

Expected<nlohmann::json> DevToolsPipe::call(std::string_view method, nlohmann::json params, std::string_view session,
                                            std::chrono::milliseconds limit) {
    const long id = next_id_++;
    nlohmann::json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    ZEPH_TRY(send(frame(message.dump())));
    std::optional<nlohmann::json> answer;
    auto answered = [&] {
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            auto found = it->find("id");
            if (found != it->end() && found->is_number_integer() && found->get<long>() == id) {
                answer = std::move(*it);
                messages_.erase(it);
                return true;
            }
        }
        return false;
    };
    ZEPH_TRY(pump(answered, Clock::now() + limit, method));
    if (auto error = answer->find("error"); error != answer->end()) {
        const auto text = error->is_object() ? error->value("message", std::string("error")) : error->dump();
        return fail(ErrorKind::Other, text);
    }
    auto result = answer->find("result");
    return result == answer->end() ? nlohmann::json::object() : std::move(*result);
}

Expected<nlohmann::json> DevToolsPipe::wait_event(std::string_view method, std::string_view session,
                                                  std::chrono::milliseconds limit) {
    std::optional<nlohmann::json> event;
    auto arrived = [&] {
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if (it->value("method", std::string()) == method && of_session(*it, session)) {
                event = it->value("params", nlohmann::json::object());
                messages_.erase(it);
                return true;
            }
        }
        return false;
    };
    ZEPH_TRY(pump(arrived, Clock::now() + limit, method));
    return std::move(*event);
}

}  // namespace zeph::browser
