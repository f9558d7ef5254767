#include "media/devices/ffmpeg.h"

#include <array>
#include <utility>

#include <curl/curl.h>
#include <sodium.h>

#include "http/http_client.h"
#include "platform/platform.h"
#include "support/log.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace zeph::webcam {
namespace {

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

}  // namespace

bool ToolPath::set(std::string value) {
    {
        std::lock_guard lock(mutex_);
        if (value_) return false;
        value_ = std::move(value);
    }
    changed_.notify_all();
    return true;
}

bool ToolPath::set_or_replace_missing(std::string value) {
    {
        std::lock_guard lock(mutex_);
        if (value_ && !value_->empty() && path_exists(*value_)) return false;
        value_ = std::move(value);
    }
    changed_.notify_all();
    return true;
}

std::optional<std::string> ToolPath::get() const {
    std::lock_guard lock(mutex_);
    return value_;
}

std::string ToolPath::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return value_.has_value(); });
    return *value_;
}

fs::path shipped_ffmpeg(const fs::path& resource_dir) { return resource_dir / "assets/ffmpeg-bundle" / kFfmpegFileName; }

std::optional<fs::path> ffmpeg_cache_dir() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".zephforge/bin";
}

std::optional<fs::path> cached_ffmpeg() {
    auto dir = ffmpeg_cache_dir();
    if (!dir) return std::nullopt;
    return *dir / kFfmpegFileName;
}

std::string find_ffmpeg() {
    // The cached copy first, as the resolver prefers it: a reader falling back here before the
    // resolver has chosen, or after a download this run, finds what the next start would.
    if (auto cached = cached_ffmpeg(); cached && path_exists(*cached)) return path_text(*cached);
    for (const char* place : {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"})
        if (path_exists(place)) return place;
    if (auto found = platform::find_program("ffmpeg")) return path_text(*found);
    return "ffmpeg";
}

std::string resolve_ffmpeg(const std::optional<fs::path>& resource_dir) {
    if (resource_dir) {
        auto shipped = shipped_ffmpeg(*resource_dir);
        if (path_exists(shipped)) {
            log_outf("[FFmpeg] Using bundled: {}", path_text(shipped));
            return path_text(shipped);
        }
    }
    if (auto cached = cached_ffmpeg(); cached && path_exists(*cached)) {
        log_outf("[FFmpeg] Using cached: {}", path_text(*cached));
        return path_text(*cached);
    }
    auto system = find_ffmpeg();
    log_outf("[FFmpeg] Using system: {}", system);
    return system;
}

void ffmpeg_resolver_thread(std::optional<fs::path> resource_dir) { FFMPEG_PATH.set(resolve_ffmpeg(resource_dir)); }

std::string ffmpeg_program() {
    auto value = FFMPEG_PATH.get();
    if (value && !value->empty() && path_exists(*value)) return *value;
    return find_ffmpeg();
}

std::string ffmpeg_download_url(std::string_view base_url) {
    return std::string(base_url) + "/apps/binaries/" + std::string(kFfmpegFileName);
}

std::string_view http_reason_phrase(long status) {
    static constexpr std::pair<long, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases)
        if (code == status) return phrase;
    return "<unknown status code>";
}

namespace {

// The body goes to the cache's temporary file as it comes, hashed on the way; it gets the
// cached copy's name only once the digest matches.
struct Transfer {
    CURL* handle = nullptr;
    platform::AtomicFile* file = nullptr;
    crypto_hash_sha256_state* digest = nullptr;
    bool refused_status = false;  // not 2xx: the body is not read
    std::optional<Error> write_error;

    static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            t->refused_status = true;
            return 0;
        }
        std::string_view chunk(data, size * count);
        if (auto written = t->file->write(chunk); !written) {
            t->write_error = written.error();
            return 0;
        }
        crypto_hash_sha256_update(t->digest, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
        return chunk.size();
    }
};

std::string hex(const unsigned char* bytes, unsigned size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

}  // namespace

void download_ffmpeg(ToolPath& path, const FfmpegSource& source, const http::HttpClient& client) {
    // The resolver always offers a value; a usable one makes a download pointless.
    auto resolved = path.wait();
    if (!resolved.empty() && path_exists(resolved)) return;
    auto dir = ffmpeg_cache_dir();
    if (!dir) return;
    const auto cached = *dir / kFfmpegFileName;
    if (path_exists(cached)) {
        path.set_or_replace_missing(path_text(cached));
        log_outf("[FFmpeg] Already cached at {}", path_text(cached));
        return;
    }
    if (source.base_url.empty() || source.sha256.empty()) return;

    const auto url = ffmpeg_download_url(source.base_url);
    log_outf("[FFmpeg] Downloading from {}...", url);
    if (auto made = platform::make_directories(*dir); !made)
        return log_errf("[FFmpeg] Failed to create bin dir: {}", made.error().message);
    platform::AtomicWriteOptions executable;
    executable.mode = 0755;
    executable.create_parents = false;
    auto file = platform::AtomicFile::create(cached, executable);
    if (!file) return log_errf("[FFmpeg] Failed to write binary: {}", file.error().message);

    auto handle = client.new_handle();
    if (!handle) return log_errf("[FFmpeg] Download failed: {}", handle.error().message);
    crypto_hash_sha256_state digest;
    if (sodium_init() < 0 || crypto_hash_sha256_init(&digest) != 0)
        return log_err("[FFmpeg] Download failed: SHA-256 is unavailable");
    Transfer transfer{handle->get(), &*file, &digest};
    CURL* h = handle->get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const std::string reason = error_text[0] ? error_text : curl_easy_strerror(rc);

    if (status == 0) return log_errf("[FFmpeg] Download failed: {}", reason);
    if (transfer.refused_status || status < 200 || status > 299)
        return log_errf("[FFmpeg] Download failed: HTTP {} {}", status, http_reason_phrase(status));
    if (transfer.write_error) return log_errf("[FFmpeg] Failed to write binary: {}", transfer.write_error->message);
    if (rc != CURLE_OK) return log_errf("[FFmpeg] Failed to read response body: {}", reason);

    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&digest, sum);
    if (hex(sum, sizeof sum) != ascii_lower(source.sha256))
        return log_err("[FFmpeg] Checksum mismatch, discarding download");  // the temporary file goes with `file`
    if (auto committed = file->commit(); !committed)
        return log_errf("[FFmpeg] Failed to write binary: {}", committed.error().message);
    log_outf("[FFmpeg] Downloaded successfully to {}", path_text(cached));
    path.set_or_replace_missing(path_text(cached));
}

}  // namespace zeph::webcam
