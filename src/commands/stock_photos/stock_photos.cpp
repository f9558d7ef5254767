#include "commands/stock_photos/stock_photos.h"

#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "framework/app.h"
#include "framework/command_table.h"
#include "http/request.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/blocking.h"
#include "support/utf8.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPhotoBytes = 50u << 20;

std::string status_text(long status) {
    return fmt::format("{} {}", status, http::reason_phrase(status).value_or("<unknown status code>"));
}

std::string text_or_empty(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void to_json(framework::Json& out, const PexelsPhoto& photo) {
    out = framework::Json{{"id", photo.id},
                          {"width", photo.width},
                          {"height", photo.height},
                          {"alt", photo.alt},
                          {"photographer", photo.photographer},
                          {"tiny", photo.tiny},
                          {"landscape", photo.landscape}};
}

std::vector<PexelsPhoto> parse_photos(const nlohmann::json& reply) {
    std::vector<PexelsPhoto> out;
    if (!reply.is_object()) return out;
    auto photos = reply.find("photos");
    if (photos == reply.end() || !photos->is_array()) return out;
    for (const auto& item : *photos) {
        if (!item.is_object()) continue;
        auto whole = [&](const char* key) -> std::optional<std::uint64_t> {
            auto it = item.find(key);
            if (it == item.end() || !it->is_number_unsigned()) return std::nullopt;
            return it->get<std::uint64_t>();
        };
        auto id = whole("id"), width = whole("width"), height = whole("height");
        auto src = item.find("src");
        if (!id || !width || !height || src == item.end() || !src->is_object()) continue;
        auto tiny = src->find("tiny"), landscape = src->find("landscape");
        if (tiny == src->end() || !tiny->is_string() || landscape == src->end() || !landscape->is_string()) continue;
        out.push_back(PexelsPhoto{*id, static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
                                  text_or_empty(item, "alt"), text_or_empty(item, "photographer"), tiny->get<std::string>(),
                                  landscape->get<std::string>()});
    }
    return out;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
    // A drive prefix ("C:") names another place on Windows.
    return !(name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])));
}

Expected<std::vector<PexelsPhoto>> search_pexels(const http::HttpClient& client, std::string_view api, std::string_view key,
                                                 std::string_view query, std::uint32_t page, std::uint32_t per_page) {
    http::Request request;
    request.url = fmt::format("{}/v1/search?query={}&page={}&per_page={}", api, http::form_encode(query), page, per_page);
    // The key alone, no scheme word; never to another host a redirect names.
    request.origin_headers.push_back(fmt::format("Authorization: {}", key));
    auto response = http::perform(client, request);
    if (!response) return fail(response.error().with_prefix("Pexels request failed: "));
    if (response->status < 200 || response->status > 299)
        return fail(ErrorKind::Other, "Pexels API error: " + status_text(response->status));
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& e) {
        return fail(ErrorKind::InvalidData, std::string("Failed to parse Pexels response: ") + e.what());
    }
    return parse_photos(reply);
}

Expected<std::string> download_pexels_image(const http::HttpClient& client, const std::string& url,
                                            const std::string& project_dir, const std::string& filename) {
    if (!is_plain_file_name(filename)) return fail(ErrorKind::InvalidInput, "Invalid file name");
    const fs::path dir = fs::path(project_dir) / "images";
    if (auto made = platform::make_directories(dir); !made)
        return fail(made.error().with_prefix("Failed to create images dir: "));
    const fs::path target = dir / filename;
    // The body goes to a temporary file beside the target, renamed over it only when whole.
    auto file = platform::AtomicFile::create(target);
    if (!file) return fail(file.error().with_prefix("Failed to save image: "));
    std::optional<Error> save_error;
    http::Request request;
    request.url = url;
    request.max_body = kMaxPhotoBytes;
    request.sink = [&](std::string_view bytes) {
        auto written = file->write(bytes);
        if (!written) save_error = written.error();
        return bool(written);
    };
    auto response = http::perform(client, request);
    if (save_error) return fail(save_error->with_prefix("Failed to save image: "));
    if (!response) return fail(response.error().with_prefix("Download failed: "));
    if (response->status < 200 || response->status > 299)
        return fail(ErrorKind::Other, "Download failed: HTTP " + status_text(response->status));
    if (auto committed = file->commit(); !committed) return fail(committed.error().with_prefix("Failed to save image: "));
    return utf8_lossy(target.string());
}

void register_stock_photo_commands(framework::CommandRegistry& commands) {
    using framework::App;
    using Photos = Expected<std::vector<PexelsPhoto>>;
    framework::async_command(
        commands, "search_pexels", {"query", "page", "perPage"},
        [](App& app, std::string query, std::uint32_t page, std::uint32_t per_page) -> boost::asio::awaitable<Photos> {
            auto work = [&client = app.state<http::HttpClient>(), query = std::move(query), page, per_page] {
                const auto& table = settings::current();
                return search_pexels(client, table.get("stock_photo_api"), table.get("stock_photo_key"), query, page, per_page);
            };
            co_return co_await run_blocking(std::move(work));
        });
    framework::async_command(commands, "download_pexels_image", {"url", "projectDir", "filename"},
                             [](App& app, std::string url, std::string project_dir,
                                std::string filename) -> boost::asio::awaitable<Expected<std::string>> {
                                 auto work = [&client = app.state<http::HttpClient>(), url = std::move(url),
                                              project_dir = std::move(project_dir), filename = std::move(filename)] {
                                     return download_pexels_image(client, url, project_dir, filename);
                                 };
                                 co_return co_await run_blocking(std::move(work));
                             });
}

}  // namespace zeph::commands
