#include "companion/routes/files/files.h"

#include <array>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "companion/http/multipart.h"
#include "platform/platform.h"
#include "projects/projects.h"
#include "support/log.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

HttpResponse error(int status, std::string message) { return HttpResponse::json(status, Json{{"error", message}}); }

std::string extension_of(std::string_view base) {
    auto dot = base.rfind('.');
    return ascii_lower(dot == std::string_view::npos ? base : base.substr(dot + 1));
}

std::uint64_t now_millis() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

HttpResponse upload(const WebcamState& state, HttpRequest& request) {
    auto type = request.header("content-type");
    auto boundary = type ? multipart_boundary(*type) : std::nullopt;
    if (!boundary) return HttpResponse::text(400, "Invalid `boundary` for `multipart/form-data` request");
    auto body = request.read_body(kUploadBodyLimit);
    if (!body) {
        if (body.error().too_large) return error(413, "File exceeds 10 MB limit");
        return error(400, "Failed to read upload: " + body.error().message);
    }
    MultipartReader reader(*body, *boundary);
    std::optional<MultipartPart> file;
    for (;;) {
        auto part = reader.next();
        if (!part) {
            if (part.error().content_cut) return error(400, "Failed to read upload: " + part.error().message);
            break;
        }
        if (!*part) break;
        if ((*part)->name == "file") {
            file = std::move(**part);
            break;
        }
    }
    if (!file) return error(400, "No 'file' field in upload");
    const std::string base = upload_base_name(file->filename.value_or("photo.jpg"));
    static constexpr std::array<std::string_view, 5> allowed = {"jpg", "jpeg", "png", "heic", "webp"};
    if (std::find(allowed.begin(), allowed.end(), extension_of(base)) == allowed.end())
        return error(400, "Only image files (JPEG, PNG, HEIC, WebP) are allowed");
    if (file->content.size() > kUploadLimit) return error(413, "File exceeds 10 MB limit");
    if (!content_matches(extension_of(base), file->content)) return error(400, "File content does not match declared image type");

    const platform::fs::path dir = projects::zephfiles_dir();
    if (auto made = platform::make_directories(dir); !made)
        return error(500, "Failed to create directory: " + made.error().message);
    // The stored name, cut to the system's limit, is made first: everything after it (the
    // temporary file too) is named from it.
    const auto millis = now_millis();
    std::string name = stored_name(millis, 0, base);
    auto saving = platform::AtomicFile::create(dir / name, {.create_parents = false});
    if (!saving) return error(500, "Failed to save file: " + saving.error().message);
    if (auto written = saving->write(file->content); !written)
        return error(500, "Failed to save file: " + written.error().message);
    // A name already taken (another upload in the same millisecond) gets a number: nothing
    // already stored is ever replaced.
    for (unsigned attempt = 0;; ++attempt) {
        name = stored_name(millis, attempt, base);
        auto placed = saving->commit_new(dir / name);
        if (placed) break;
        if (!placed.error().is(ErrorKind::AlreadyExists) || attempt >= 1000)
            return error(500, "Failed to save file: " + placed.error().message);
    }
    const std::string path = utf8_lossy((dir / name).string());
    log_outf("[ZephFiles] Saved: {}", path);
    if (state.app) {
        state.app->emit(kFileReceivedEvent, Json{{"filename", base}, {"path", path}});
        state.app->notify("Photo Received", base + " from mobile");
    }
    return HttpResponse::json(200, Json{{"filename", name}, {"path", path}});
}

HttpResponse create_folder(HttpRequest& request) {
    auto body = read_json_body(request);
    if (!body) return body.error();
    std::string name;
    if (body->is_object()) {
        auto it = body->find("name");
        if (it != body->end() && it->is_string()) name = it->get<std::string>();
    }
    name = std::string(trim_unicode_space(name));
    auto created = projects::create_project_folder(name);
    if (!created) return error(400, created.error().message);
    return HttpResponse::json(200, Json{{"name", name}});
}

}  // namespace

std::string upload_base_name(std::string_view filename) {
    constexpr const char* fallback = "photo.jpg";
    std::string_view last;
    std::string_view rest = filename;
    while (!rest.empty()) {
        auto sep = rest.find_first_of("/\\");
        auto piece = rest.substr(0, sep);
        if (!piece.empty() && piece != ".") last = piece;
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    if (last.empty() || last.ends_with("..")) return fallback;
    if (last.size() == 2 && std::isalpha(static_cast<unsigned char>(last[0])) && last[1] == ':') return fallback;
    for (unsigned char c : last)
        if (c < 0x20 || c == 0x7F) return fallback;
    return utf8_lossy(last);
}

bool content_matches(std::string_view ext, std::string_view content) {
    if (ext == "jpg" || ext == "jpeg") return content.size() >= 3 && content.substr(0, 3) == "\xFF\xD8\xFF";
    if (ext == "png") return content.size() >= 4 && content.substr(0, 4) == "\x89PNG";
    if (ext == "webp") return content.size() >= 12 && content.substr(0, 4) == "RIFF" && content.substr(8, 4) == "WEBP";
    if (ext == "heic") return content.size() >= 12 && (content.substr(4, 8) == "ftypmif1" || content.substr(4, 8) == "ftypheic");
    return false;
}

std::string stored_name(std::uint64_t millis, unsigned attempt, std::string_view base) {
    const std::string prefix = attempt == 0 ? fmt::format("{}-", millis) : fmt::format("{}-{}-", millis, attempt);
    std::string name = prefix + std::string(base);
    if (name.size() <= kMaxNameBytes) return name;
    // Too long for a file name: the stem gives way, the extension stays.
    auto dot = base.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
    std::string_view stem = base.substr(0, base.size() - ext.size());
    std::size_t room = kMaxNameBytes - prefix.size() - std::min(ext.size(), kMaxNameBytes / 2);
    std::size_t cut = std::min(room, stem.size());
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return prefix + std::string(stem.substr(0, cut)) + std::string(ext.substr(0, kMaxNameBytes / 2));
}

std::vector<Route> file_routes(const WebcamState& state) {
    std::vector<Route> routes;
    routes.push_back({"POST",
                      "/files/upload",
                      Group::Upload,
                      [state](HttpRequest& request) { return upload(state, request); },
                      {},
                      kUploadBodyLimit});
    routes.push_back(
        {"GET", "/files", Group::Token, [](HttpRequest&) { return HttpResponse::json(200, Json(projects::list_zephfiles())); }});
    routes.push_back({"GET", "/folders", Group::Token,
                      [](HttpRequest&) { return HttpResponse::json(200, Json(projects::list_project_folders())); }});
    routes.push_back({"POST", "/folders", Group::Token, create_folder});
    return routes;
}

}  // namespace zeph::webcam
