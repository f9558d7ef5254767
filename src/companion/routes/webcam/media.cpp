#include "companion/routes/webcam/media.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "companion/http/access.h"
#include "media/devices/ffmpeg.h"
#include "media/mjpeg.h"
#include "support/compare.h"
#include "support/log.h"

namespace zeph::webcam {
namespace {

bool has_control_character(std::string_view text) {
    // U+0000-U+001F, U+007F and, in UTF-8, U+0080-U+009F (C2 80 to C2 9F).
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

bool all_digits(std::string_view text) { return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos; }

std::string_view kind_name(SourceType type) {
    switch (type) {
        case SourceType::Camera: return "Camera";
        case SourceType::Screen: return "Screen";
        case SourceType::Window: return "Window";
    }
    return "Camera";
}

HttpResponse error_reply(int status, std::string message) { return HttpResponse::json(status, Json{{"error", message}}); }

}  // namespace

std::string device_list_route_text(const DeviceList& list) {
    auto entries = [](const std::vector<DeviceEntry>& from) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& e : from) out.push_back(nlohmann::ordered_json{{"index", e.index}, {"name", e.name}});
        return out;
    };
    nlohmann::ordered_json out;
    out["videoDevices"] = entries(list.video_devices);
    out["screenDevices"] = entries(list.screen_devices);
    out["audioDevices"] = entries(list.audio_devices);
    out["windows"] = nlohmann::ordered_json::array();
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json device_list_value(const DeviceList& list) {
    auto entries = [](const std::vector<DeviceEntry>& from) {
        Json out = Json::array();
        for (const auto& e : from) out.push_back(Json{{"index", e.index}, {"name", e.name}});
        return out;
    };
    return Json{{"audioDevices", entries(list.audio_devices)},
                {"screenDevices", entries(list.screen_devices)},
                {"videoDevices", entries(list.video_devices)},
                {"windows", Json::array()}};
}

Json windows_value(const std::vector<WindowInfo>& windows) {
    Json out = Json::array();
    for (const auto& w : windows)
        out.push_back(Json{{"height", w.height},
                           {"id", w.id},
                           {"ownerName", w.title},
                           {"title", w.title},
                           {"width", w.width},
                           {"x", w.x},
                           {"y", w.y}});
    return out;
}

bool is_valid_device_id(std::string_view id, std::optional<SourceType> kind) {
    if (id.empty() || has_control_character(id)) return false;
    if (kind == SourceType::Camera) return camera_device_path(id).has_value();
    if (kind == SourceType::Screen) {
        if (all_digits(id)) return true;
        return id.starts_with(':') && screen_display(id).has_value();
    }
    return true;
}

Expected<WebcamSettings> configured_settings(const WebcamSettings& current, const ConfigureRequest& r, bool route_texts) {
    WebcamSettings next = current;
    if (r.source_type) {
        auto type = source_type_from(*r.source_type);
        if (!type) return fail(ErrorKind::InvalidInput, "Invalid source_type (must be 'camera', 'screen', or 'window')");
        next.source_type = *type;
    }
    if (r.video_device) {
        if (!is_valid_device_id(*r.video_device, next.source_type))
            return fail(ErrorKind::InvalidInput, "Invalid video device identifier");
        next.video_device = *r.video_device;
    }
    if (r.video_device_name) next.video_device_name = *r.video_device_name;
    if (r.audio_device) {
        if (!is_valid_device_id(*r.audio_device, std::nullopt))
            return fail(ErrorKind::InvalidInput, "Invalid audio device identifier");
        next.audio_device = *r.audio_device;
    }
    if (r.resolution) {
        const bool camera = next.source_type == SourceType::Camera;
        if (!is_valid_resolution(*r.resolution, !camera)) {
            if (!route_texts) return fail(ErrorKind::InvalidInput, "Invalid resolution");
            return fail(ErrorKind::InvalidInput,
                        std::string("Invalid resolution. Must be one of: ") +
                            (camera ? "640x480, 1280x720, 1920x1080" : "native, 1280x720, 1920x1080, 2560x1440"));
        }
        next.resolution = *r.resolution;
    }
    if (r.framerate) {
        const auto f = *r.framerate;
        if (f != 15 && f != 24 && f != 30 && f != 60)
            return fail(ErrorKind::InvalidInput,
                        route_texts ? "Invalid framerate. Must be one of: 15, 24, 30, 60" : "Invalid framerate");
        next.framerate = f;
    }
    return next;
}

std::optional<std::string> query_param(const std::optional<std::string>& query, std::string_view name) {
    if (!query) return std::nullopt;
    std::optional<std::string> found;
    std::string_view rest = *query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto piece = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto eq = piece.find('=');
        std::string key(piece.substr(0, eq)), value(eq == std::string_view::npos ? "" : piece.substr(eq + 1));
        for (auto* part : {&key, &value})
            for (auto& c : *part)
                if (c == '+') c = ' ';
        auto decoded_key = percent_decode(key);
        if (!decoded_key || *decoded_key != name) continue;
        if (auto decoded = percent_decode(value)) found = std::move(*decoded);
    }
    return found;
}

namespace {

bool stream_token_ok(const HttpRequest& request, std::string_view token) {
    auto presented = token_from_headers(request, query_param(request.query, "token"));
    return presented && !presented->empty() && constant_time_equal(*presented, token);
}

// Holds one of the viewer places while a stream response lives.
class ViewerPlace {
public:
    explicit ViewerPlace(std::shared_ptr<std::atomic<int>> viewers) : viewers_(std::move(viewers)) {}
    ViewerPlace(const ViewerPlace&) = delete;
    ViewerPlace& operator=(const ViewerPlace&) = delete;
    ~ViewerPlace() { --*viewers_; }

private:
    std::shared_ptr<std::atomic<int>> viewers_;
};

Expected<ConfigureRequest, HttpResponse> read_configure(HttpRequest& request) {
    auto body = read_json_body(request);
    if (!body) return Unexpected(std::move(body.error()));
    static constexpr const char* keys[] = {"videoDevice", "videoDeviceName", "audioDevice",
                                           "resolution",  "framerate",       "sourceType"};
    Json fields = Json::object();
    if (body->is_array()) {
        if (body->size() != 6) return Unexpected(unfit_body("invalid length " + std::to_string(body->size()) + ", expected 6"));
        for (std::size_t i = 0; i < 6; ++i) fields[keys[i]] = (*body)[i];
    } else if (body->is_object()) {
        fields = std::move(*body);
    } else {
        return Unexpected(unfit_body("invalid type: expected a configure request"));
    }
    ConfigureRequest out;
    std::optional<std::string>* texts[] = {&out.video_device, &out.video_device_name, &out.audio_device, &out.resolution,
                                           nullptr,           &out.source_type};
    for (std::size_t i = 0; i < 6; ++i) {
        auto it = fields.find(keys[i]);
        if (it == fields.end() || it->is_null()) continue;
        if (texts[i]) {
            if (!it->is_string()) return Unexpected(unfit_body(std::string(keys[i]) + ": invalid type, expected a string"));
            *texts[i] = it->get<std::string>();
        } else {
            if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
                return Unexpected(unfit_body("framerate: invalid type, expected u32"));
            out.framerate = static_cast<std::uint32_t>(it->get<std::uint64_t>());
        }
    }
    return out;
}

// GET /snapshot: the next frame after the subscription, within kSnapshotWait.
boost::asio::awaitable<HttpResponse> snapshot(WebcamState state, HttpRequest& request) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (!stream_token_ok(request, *state.token)) co_return unauthorized();
    if (auto started = co_await start_streaming_async(state); !started) {
        log_errf("[Snapshot] Failed to start capture: {}", started.error().message);
        co_return error_reply(500, "Failed to start capture: " + started.error().message);
    }
    auto frames = state.frame_tx->subscribe();
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, kSnapshotWait);
    auto first = co_await (frames->async_recv() || deadline.async_wait(boost::asio::use_awaitable));
    if (first.index() == 1) co_return error_reply(504, "Timed out waiting for frame (5s)");
    auto& got = std::get<0>(first);
    if (got.lost || got.ended) co_return error_reply(500, "Frame channel closed");
    co_return HttpResponse{200, {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-cache, no-store"}}, **got.item};
}

}  // namespace

std::vector<Route> media_routes(const WebcamState& state) {
    std::vector<Route> routes;
    routes.push_back({"GET", "/webcam/devices", Group::Token, [](HttpRequest&) {
                          auto list = list_devices(ffmpeg_program());
                          if (!list) return HttpResponse::text(500, list.error().message);
                          return HttpResponse{200, {{"Content-Type", "application/json"}}, device_list_route_text(*list)};
                      }});
    routes.push_back({"GET", "/stream", Group::SelfChecking, [state](HttpRequest& request) {
                          if (!stream_token_ok(request, *state.token)) return unauthorized();
                          if (++*state.viewers > kMaxViewers) {
                              --*state.viewers;
                              return error_reply(503, "Too many viewers");
                          }
                          auto place = std::make_shared<ViewerPlace>(state.viewers);
                          if (auto started = start_streaming(state); !started) {
                              log_errf("[Stream] Failed to start ffmpeg: {}", started.error().message);
                              return error_reply(500, "Failed to start capture: " + started.error().message);
                          }
                          log_out("[Stream] Client connected");
                          std::shared_ptr<Broadcast<Frame>::Receiver> frames = state.frame_tx->subscribe();
                          // A named viewer can be ended by its client (the desktop's own preview,
                          // whose image element never drops the connection).
                          if (auto viewer = query_param(request.query, "viewer"); viewer && !viewer->empty())
                              state.named_viewers->add(*viewer, frames);
                          HttpResponse response{200,
                                                {{"Content-Type", "multipart/x-mixed-replace; boundary=--frame"},
                                                 {"Cache-Control", "no-cache, no-store"},
                                                 {"Connection", "keep-alive"}},
                                                {}};
                          // Lost frames are skipped: the next part is the oldest frame still held.
                          response.stream = [frames, place](BodySink& out) -> boost::asio::awaitable<void> {
                              for (;;) {
                                  auto got = co_await frames->async_recv();
                                  if (got.ended) {
                                      // Its client or a capture that gave up ended it: the body says so.
                                      co_await out.write(kMjpegClose);
                                      co_return;
                                  }
                                  if (!co_await out.write(mjpeg_part(**got.item))) co_return;
                              }
                          };
                          return response;
                      }});
    routes.push_back(
        {"GET", "/snapshot", Group::SelfChecking, {}, [state](HttpRequest& request) { return snapshot(state, request); }});
    routes.push_back(
        {"POST", "/webcam/configure", Group::Token, [state](HttpRequest& request) {
             auto parsed = read_configure(request);
             if (!parsed) return std::move(parsed.error());
             auto inner = state.inner->lock();
             auto next = configured_settings(inner->settings, *parsed, true);
             if (!next) return error_reply(400, next.error().message);
             if (next->source_type != inner->settings.source_type && inner->running) {
                 log_outf("[Webcam] Source type changing {} -> {} while streaming, stopping old stream",
                          kind_name(inner->settings.source_type), kind_name(next->source_type));
                 stop_capture(*inner);
             }
             inner->settings = *next;
             if (auto saved = save_webcam_settings(inner->settings); !saved) log_errf("[Webcam] {}", saved.error().message);
             return HttpResponse::json(200, Json{{"settings", webcam_settings_to_value(inner->settings)}, {"status", "ok"}});
         }});
    routes.push_back({"POST", "/webcam/start", Group::Token, [state](HttpRequest&) {
                          auto started = start_streaming(state);
                          if (!started)
                              return HttpResponse::json(500, Json{{"error", started.error().message}, {"status", "error"}});
                          return HttpResponse::json(200, Json{{"status", "started"}});
                      }});
    routes.push_back({"POST", "/webcam/stop", Group::Token, [state](HttpRequest&) {
                          auto inner = state.inner->lock();
                          stop_capture(*inner);
                          return HttpResponse::json(200, Json{{"status", "stopped"}});
                      }});
    return routes;
}

}  // namespace zeph::webcam
