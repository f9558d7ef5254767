#include "companion/routes/sessions/sessions.h"

#include <exception>
#include <memory>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mux/client/client.h"
#include "mux/protocol/session_rules.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

using Text = std::optional<std::string>;
using boost::asio::awaitable;

// How one conversation ended: a reply frame, an error on the way, or silence.
struct Outcome {
    std::optional<mux::Frame> reply;
    std::optional<Error> error;
    bool timed_out = false;
};

awaitable<Expected<mux::Frame>> converse(mux::Connection& connection, mux::FrameType type, std::optional<std::string> payload) {
    ZEPH_CO_CHECK(co_await mux::hello_handshake(connection, std::string(mux::DESKTOP_CLIENT_NAME)));
    if (payload) ZEPH_CO_CHECK(co_await mux::write_frame(connection, type, mux::as_bytes(*payload)));
    else
        ZEPH_CO_CHECK(co_await mux::write_empty(connection, type));
    co_return co_await mux::read_frame(connection);
}

// Connects (starting the daemon when it is silent), then gives the daemon kDaemonReplyLimit
// for the hello, the request and its reply.
awaitable<Outcome> exchange(mux::FrameType type, std::optional<std::string> payload) {
    using namespace boost::asio::experimental::awaitable_operators;
    Outcome out;
    auto connection = co_await mux::ensure_daemon();
    if (!connection) {
        out.error = std::move(connection).error();
        co_return out;
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kDaemonReplyLimit);
    auto first = co_await (converse(*connection, type, std::move(payload)) ||
                           timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    if (first.index() == 1) {
        out.timed_out = true;
        co_return out;
    }
    auto reply = std::get<0>(std::move(first));
    if (reply) out.reply = std::move(*reply);
    else
        out.error = std::move(reply).error();
    co_return out;
}

template <class Record>
std::optional<std::string> encoded(const Record& record, Outcome& failed) {
    auto json = mux::encode_payload(record);
    if (json) return std::move(*json);
    failed.error = json.error();
    return std::nullopt;
}

// Runs one exchange on the runtime; the request's coroutine waits for it without a thread.
awaitable<Outcome> run_exchange(const boost::asio::any_io_executor& executor, mux::FrameType type,
                                std::optional<std::string> payload) {
    try {
        co_return co_await boost::asio::co_spawn(executor, exchange(type, std::move(payload)), boost::asio::use_awaitable);
    } catch (const std::exception&) {
    }
    Outcome failed;
    failed.error = Error(ErrorKind::Other, "daemon conversation failed");
    co_return failed;
}

Error reply_error(const Outcome& outcome, std::string_view request) {
    if (outcome.error) return *outcome.error;
    if (outcome.timed_out) return Error(ErrorKind::TimedOut, "the daemon did not reply in time");
    if (outcome.reply->type == mux::FrameType::Error) return mux::error_reply(*outcome.reply);
    return mux::unexpected_reply(request, outcome.reply->type);
}

bool ok_reply(const Outcome& outcome) { return outcome.reply && outcome.reply->type == mux::FrameType::Ok; }

bool is_daemon_message(const Outcome& outcome, const std::string& message) {
    if (!outcome.reply || outcome.reply->type != mux::FrameType::Error) return false;
    auto err = mux::decode_payload<mux::ErrPayload>(outcome.reply->payload);
    return err && err->msg == message;
}

// Only names the session store can keep reach the daemon.
bool session_name_ok(std::string_view name) { return mux::check_session_name(name).has_value(); }

HttpResponse invalid_name() { return HttpResponse::json(400, Json{{"error", "Invalid session name"}}); }

Expected<Text> optional_text(const Json& value, std::string_view key) {
    if (value.is_null()) return Text();
    if (!value.is_string()) return fail(ErrorKind::InvalidData, fmt::format("{}: invalid type, expected a string", key));
    return Text(value.get<std::string>());
}

// The record's fields from an object (missing keys are null) or an array of them in order.
Expected<std::vector<Json>> fields_of(const Json& body, const std::vector<std::string_view>& keys) {
    std::vector<Json> out;
    if (body.is_object()) {
        for (auto key : keys) {
            auto it = body.find(std::string(key));
            out.push_back(it == body.end() ? Json(nullptr) : *it);
        }
        return out;
    }
    if (body.is_array()) {
        if (body.size() != keys.size())
            return fail(ErrorKind::InvalidData, fmt::format("invalid length {}, expected {} elements", body.size(), keys.size()));
        for (const auto& value : body) out.push_back(value);
        return out;
    }
    return fail(ErrorKind::InvalidData, "invalid type, expected an object");
}

}  // namespace

Expected<CreateSessionRequest> create_request_from(const Json& body) {
    auto f = ZEPH_TRY(fields_of(body, {"title", "projectDir", "name", "toolId"}));
    if (f[0].is_null()) return fail(ErrorKind::InvalidData, "missing field `title`");
    auto title = ZEPH_TRY(optional_text(f[0], "title"));
    auto project_dir = ZEPH_TRY(optional_text(f[1], "projectDir"));
    auto name = ZEPH_TRY(optional_text(f[2], "name"));
    auto tool_id = ZEPH_TRY(optional_text(f[3], "toolId"));
    return CreateSessionRequest{*title, project_dir, name, tool_id};
}

Expected<PatchSessionRequest> patch_request_from(const Json& body) {
    auto fields = ZEPH_TRY(fields_of(body, {"toolId", "title"}));
    auto tool_id = ZEPH_TRY(optional_text(fields[0], "toolId"));
    auto title = ZEPH_TRY(optional_text(fields[1], "title"));
    return PatchSessionRequest{tool_id, title};
}

std::string random_session_name() {
    auto hex = platform::random_hex(6);
    // The system's random source does not fail on a running machine; the time keeps names apart if it does.
    if (!hex) return fmt::format("sess_{:012x}", std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFFFFFFFF);
    return "sess_" + *hex;
}

Json session_list_json(const std::vector<mux::ListEntry>& entries) {
    auto text_or_null = [](const Text& text) { return text ? Json(*text) : Json(nullptr); };
    Json list = Json::array();
    for (const auto& e : entries) {
        list.push_back(Json{{"attached", e.attached},
                            {"createdAt", e.created_at},
                            {"cwd", text_or_null(e.cwd)},
                            {"id", e.name},
                            {"lastActiveAt", e.last_updated},
                            {"live", e.live},
                            {"name", e.name},
                            {"origin", text_or_null(e.origin)},
                            {"platform", text_or_null(e.platform)},
                            {"title", e.title ? *e.title : e.name},
                            {"toolId", text_or_null(e.tool_id)}});
    }
    return list;
}

std::vector<Route> session_routes(boost::asio::any_io_executor executor) {
    std::vector<Route> routes;
    routes.push_back({"GET", "/sessions", Group::Token, {}, [executor](HttpRequest&) -> awaitable<HttpResponse> {
                          auto outcome = co_await run_exchange(executor, mux::FrameType::List, std::nullopt);
                          if (outcome.reply && outcome.reply->type == mux::FrameType::ListResult) {
                              auto list = mux::decode_payload<mux::ListResultPayload>(outcome.reply->payload);
                              if (list) co_return HttpResponse::json(200, session_list_json(list->sessions));
                              outcome.error = list.error();
                          }
                          log_errf("[sessions] list_sessions failed: {}", reply_error(outcome, "list").message);
                          co_return HttpResponse::json(200, Json::array());
                      }});
    routes.push_back({"POST", "/sessions", Group::Token, {}, [executor](HttpRequest& request) -> awaitable<HttpResponse> {
                          auto body = read_json_body(request);
                          if (!body) co_return body.error();
                          auto create = create_request_from(*body);
                          if (!create) co_return unfit_body(create.error().message);
                          std::string title(trim_unicode_space(create->title));
                          if (title.empty()) title = "Terminal";
                          const std::string name = create->name ? *create->name : random_session_name();
                          if (!session_name_ok(name)) co_return invalid_name();
                          mux::CreatePayload payload(name, create->project_dir, 24, 80, false);
                          payload.title = title;
                          payload.tool_id = create->tool_id;
                          payload.origin = "mobile";
                          payload.platform = "linux";
                          Outcome outcome;
                          auto json = encoded(payload, outcome);
                          if (json) outcome = co_await run_exchange(executor, mux::FrameType::Create, std::move(json));
                          // Only a session of that name already there counts as created.
                          if (ok_reply(outcome) || is_daemon_message(outcome, fmt::format("session '{}' already exists", name)))
                              co_return HttpResponse::json(200, Json{{"id", name}, {"name", name}, {"title", title}});
                          const auto error = reply_error(outcome, "create");
                          co_return HttpResponse::json(outcome.timed_out ? 504 : 500,
                                                       Json{{"error", "Failed to create PTY session: " + error.message}});
                      }});
    routes.push_back({"PATCH", "/sessions/{name}", Group::Token, {}, [executor](HttpRequest& request) -> awaitable<HttpResponse> {
                          const std::string name = request.params["name"];
                          auto body = read_json_body(request);
                          if (!body) co_return body.error();
                          auto patch = patch_request_from(*body);
                          if (!patch) co_return unfit_body(patch.error().message);
                          if (!session_name_ok(name)) co_return invalid_name();
                          mux::UpdatePayload update(name, patch->title, patch->tool_id);
                          Outcome outcome;
                          auto json = encoded(update, outcome);
                          if (json) outcome = co_await run_exchange(executor, mux::FrameType::Update, std::move(json));
                          if (ok_reply(outcome)) co_return HttpResponse::empty(200);
                          if (outcome.timed_out) co_return HttpResponse::empty(504);
                          if (is_daemon_message(outcome, fmt::format("no live session '{}'", name)))
                              co_return HttpResponse::empty(404);
                          co_return HttpResponse::empty(500);
                      }});
    routes.push_back(
        {"DELETE", "/sessions/{name}", Group::Token, {}, [executor](HttpRequest& request) -> awaitable<HttpResponse> {
             const std::string name = request.params["name"];
             if (!session_name_ok(name)) co_return invalid_name();
             Outcome outcome;
             auto json = encoded(mux::KillPayload(name), outcome);
             if (json) outcome = co_await run_exchange(executor, mux::FrameType::Kill, std::move(json));
             if (ok_reply(outcome)) co_return HttpResponse::empty(204);
             co_return HttpResponse::empty(outcome.timed_out ? 504 : 500);
         }});
    return routes;
}

}  // namespace zeph::webcam
