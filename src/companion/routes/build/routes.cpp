#include "companion/routes/build/routes.h"

#include <filesystem>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "companion/http/access.h"
#include "companion/routes/build/detect.h"
#include "companion/routes/build/devices.h"
#include "companion/routes/build/jobs.h"
#include "companion/routes/build/projects.h"
#include "companion/routes/build/text.h"
#include "companion/routes/build/tools.h"
#include "support/compare.h"
#include "support/log.h"
#include "support/quote.h"
#include "support/utf8.h"

namespace zeph::webcam::build {
namespace {

namespace fs = std::filesystem;

HttpResponse error_reply(int status, const std::string& message) { return HttpResponse::json(status, Json{{"error", message}}); }

const char* json_type(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::object: return "map";
        case Json::value_t::array: return "sequence";
        default: return "value";
    }
}

struct Started {
    std::string scheme;  // or the Gradle app name
    std::string destination;
    std::string label;
};

// Steps 9 on: the fields to Running (unless a build got there first), the header lines, the job.
template <class Job, class Task>
HttpResponse start_build(const WebcamState& state, const boost::asio::any_io_executor& executor, const Started& build,
                         std::function<void()> sender, Job job, Task task, std::vector<std::string> header) {
    {
        auto inner = state.inner->lock();
        // The busy test again: another request may have started a build while this one detected.
        if (inner->build_active) {
            log_err("[build] ERROR: Build already in progress");
            return error_reply(409, "A build is already in progress");
        }
        inner->build_active = true;
        inner->build_result.reset();
        inner->build_label = build.label;
        inner->build_cancel = std::move(sender);
        job.number = ++inner->build_number;
    }
    for (auto& line : header) state.build_tx->send(std::move(line));
    boost::asio::co_spawn(executor, task(std::move(job)), boost::asio::detached);
    return HttpResponse::json(200, Json{{"destination", build.destination}, {"scheme", build.scheme}, {"status", "started"}});
}

HttpResponse http_build(const WebcamState& state, const boost::asio::any_io_executor& executor, const BuildRequest& req) {
    log_errf("[build] Request received — path: {}, scheme: {}, destination: {}", debug_quoted(req.path),
             optional_debug_quoted(req.scheme), optional_debug_quoted(req.destination));
    if (!is_folder(req.path)) {
        log_errf("[build] ERROR: Directory not found: {}", req.path);
        return error_reply(400, "Directory not found: " + req.path);
    }
    if (state.inner->lock()->build_active) {
        log_err("[build] ERROR: Build already in progress");
        return error_reply(409, "A build is already in progress");
    }
    const std::string platform = req.platform.value_or("");
    log_errf("[build] Detecting project in {} (platform: {})...", debug_quoted(req.path), debug_quoted(platform));

    std::optional<std::string> xcode_project;
    if (platform != "android") {
        if (req.project_path) {
            if (!path_exists(*req.project_path)) return error_reply(400, "Project not found: " + *req.project_path);
            xcode_project = req.project_path;
        } else if (auto found = detect_project(req.path); !found.empty()) {
            xcode_project = utf8_lossy(found.front().native());
        }
    }
    auto [sender, receiver] = make_cancel_signal(executor);
    if (xcode_project) {
        log_errf("[build] Detected Xcode project: {}", debug_quoted(*xcode_project));
        std::string scheme;
        if (req.scheme) {
            log_errf("[build] Using provided scheme: {}", *req.scheme);
            scheme = *req.scheme;
        } else {
            log_err("[build] Auto-detecting scheme...");
            auto detected = detect_scheme(*xcode_project);
            if (!detected) {
                log_errf("[build] ERROR: Failed to detect scheme: {}", detected.error().message);
                return error_reply(500, "Failed to detect scheme: " + detected.error().message);
            }
            log_errf("[build] Detected scheme: {}", *detected);
            scheme = *detected;
        }
        std::string destination;
        if (req.destination) {
            log_errf("[build] Using provided destination: {}", *req.destination);
            destination = *req.destination;
        } else {
            log_err("[build] Auto-detecting device...");
            destination = detect_device(state.app);
        }
        const bool install = destination.find("id=") != std::string::npos;
        std::vector<std::string> header = {yellow("=== Building " + scheme + " via Desktop ==="),
                                           cyan("[info] Project: " + *xcode_project), cyan("[info] Scheme: " + scheme),
                                           cyan("[info] Destination: " + destination)};
        if (!install) header.push_back(yellow("[info] No device detected — will compile only (install requires USB or WiFi)"));
        XcodeBuildJob job{state.app, *xcode_project, scheme,      destination,        project_flag_for(*xcode_project),
                          install,   state.build_tx, state.inner, std::move(receiver)};
        return start_build(state, executor, {scheme, destination, scheme + " @ " + req.path}, std::move(sender), std::move(job),
                           &xcode_build_task, std::move(header));
    }

    std::optional<fs::path> gradle_dir;
    if (platform != "ios") gradle_dir = detect_android(req.path);
    if (!gradle_dir) {
        log_err("[build] ERROR: No Xcode or Gradle project found");
        return error_reply(400, "No Xcode or Gradle project found in this directory");
    }
    const std::string dir = utf8_lossy(gradle_dir->native());
    log_errf("[build] Detected Android/Gradle project: {}", debug_quoted(dir));
    std::string name;
    if (req.scheme) {
        log_errf("[build] Using provided scheme: {}", *req.scheme);
        name = *req.scheme;
    } else {
        name = detect_gradle_name(*gradle_dir);
        log_errf("[build] Detected Gradle project name: {}", name);
    }
    std::string destination;
    if (req.destination) {
        log_errf("[build] Using provided destination: {}", *req.destination);
        destination = *req.destination;
    } else {
        log_err("[build] Auto-detecting Android device...");
        destination = detect_android_device(state.app);
    }
    const bool install = destination.starts_with("adb:");
    std::vector<std::string> header = {yellow("=== Building " + name + " (Gradle) via Desktop ==="),
                                       cyan("[info] Project: " + dir), cyan("[info] Destination: " + destination)};
    if (!install) header.push_back(yellow("[info] No device detected — will compile only (connect device for install)"));
    GradleBuildJob job{state.app, dir, destination, install, state.build_tx, state.inner, std::move(receiver)};
    return start_build(state, executor, {name, destination, name + " @ " + req.path}, std::move(sender), std::move(job),
                       &gradle_build_task, std::move(header));
}

HttpResponse http_build_projects(HttpRequest& request) {
    auto pairs = query_pairs(request.query.value_or(""));
    if (!pairs) return HttpResponse::text(400, "Failed to deserialize query string: invalid percent-encoding");
    std::optional<std::string> path;
    for (auto& [key, value] : *pairs) {
        if (key != "path") continue;
        if (path) return HttpResponse::text(400, "Failed to deserialize query string: duplicate field `path`");
        path = value;
    }
    if (!path) return HttpResponse::text(400, "Failed to deserialize query string: missing field `path`");
    if (!is_folder(*path)) return error_reply(400, "Directory not found: " + *path);
    auto entries = build_project_entries(*path, detect_project(*path));
    return HttpResponse::json(200, Json(entries));
}

HttpResponse http_build_status(const WebcamState& state) {
    auto inner = state.inner->lock();
    return HttpResponse::json(
        200, Json{{"active", inner->build_active}, {"result", inner->build_result ? Json(*inner->build_result) : Json(nullptr)}});
}

HttpResponse http_build_cancel(const WebcamState& state) {
    auto inner = state.inner->lock();
    auto cancel = std::exchange(inner->build_cancel, nullptr);
    if (!cancel) return HttpResponse::json(200, Json{{"status", "no_build_running"}});
    cancel();
    inner->build_active = false;
    inner->build_result = "cancelled";
    return HttpResponse::json(200, Json{{"status", "cancelled"}});
}

HttpResponse http_build_stream(const WebcamState& state, HttpRequest& request) {
    std::optional<std::string> query_token;
    if (auto pairs = query_pairs(request.query.value_or("")))
        for (auto& [key, value] : *pairs)
            if (key == "token" && !query_token) query_token = value;
    auto token = token_from_headers(request, query_token);
    if (!token || !constant_time_equal(*token, *state.token)) return unauthorized();
    std::shared_ptr<Broadcast<std::string>::Receiver> lines = state.build_tx->subscribe();
    HttpResponse response = HttpResponse::empty(200);
    response.set_header("Content-Type", "text/event-stream");
    response.set_header("Cache-Control", "no-cache");
    // One event a line, as each comes; lines lost to a reader far behind are skipped unmarked.
    response.stream = [lines](BodySink& sink) -> boost::asio::awaitable<void> {
        for (;;) {
            auto got = co_await lines->async_recv();
            if (!co_await sink.write("data: " + *got.item + "\n\n")) co_return;
        }
    };
    return response;
}

HttpResponse http_build_devices() {
    auto android = list_android_devices();
    return HttpResponse::json(200,
                              Json{{"android", android ? Json(*android) : Json::array()}, {"ios", Json(list_ios_devices())}});
}

}  // namespace

Expected<BuildRequest> build_request_from(std::string_view text, const Json& body) {
    if (auto key = repeated_key(text)) return fail(ErrorKind::InvalidData, fmt::format("duplicate field `{}`", *key));
    if (!body.is_object())
        return fail(ErrorKind::InvalidData, fmt::format("invalid type: {}, expected struct BuildRequest", json_type(body)));
    BuildRequest req;
    auto text_field = [&](const char* key, std::optional<std::string>& into) -> std::optional<std::string> {
        auto it = body.find(key);
        if (it == body.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) return fmt::format("{}: invalid type: {}, expected a string", key, json_type(*it));
        into = it->get<std::string>();
        return std::nullopt;
    };
    auto it = body.find("path");
    if (it == body.end()) return fail(ErrorKind::InvalidData, "missing field `path`");
    if (!it->is_string())
        return fail(ErrorKind::InvalidData, fmt::format("path: invalid type: {}, expected a string", json_type(*it)));
    req.path = it->get<std::string>();
    for (auto [key, into] : {std::pair{"project_path", &req.project_path}, std::pair{"scheme", &req.scheme},
                             std::pair{"destination", &req.destination}, std::pair{"platform", &req.platform}})
        if (auto why = text_field(key, *into)) return fail(ErrorKind::InvalidData, *why);
    return req;
}

std::vector<Route> build_routes(const WebcamState& state, boost::asio::any_io_executor executor) {
    std::vector<Route> routes;
    routes.push_back({"POST", "/build", Group::Token, [state, executor](HttpRequest& request) {
                          std::string text;
                          auto body = read_json_body(request, kDefaultBodyLimit, &text);
                          if (!body) return std::move(body).error();
                          auto req = build_request_from(text, *body);
                          if (!req) return unfit_body(req.error().message);
                          return http_build(state, executor, *req);
                      }});
    routes.push_back({"DELETE", "/build", Group::Token, [state](HttpRequest&) { return http_build_cancel(state); }});
    routes.push_back({"GET", "/build/projects", Group::Token, [](HttpRequest& request) { return http_build_projects(request); }});
    routes.push_back({"GET", "/build/status", Group::Token, [state](HttpRequest&) { return http_build_status(state); }});
    routes.push_back({"GET", "/build/stream", Group::SelfChecking,
                      [state](HttpRequest& request) { return http_build_stream(state, request); }});
    routes.push_back({"GET", "/build/devices", Group::Token, [](HttpRequest&) { return http_build_devices(); }});
    return routes;
}

}  // namespace zeph::webcam::build
