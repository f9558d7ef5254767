// Which ffmpeg the program runs: the copy shipped among the resources, the copy downloaded
// earlier into ~/.zephforge/bin, or the system's. The choice lives in FFMPEG_PATH, set once at
// start-up by the resolver (or by the download when the resolver found nothing usable).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::http {
class HttpClient;
}

namespace zeph::webcam {

namespace fs = std::filesystem;

// A process-wide path as text, set once: the first offer wins and later ones are dropped, except
// that a value naming no existing file may be replaced by one that does. Safe from any thread.
class ToolPath {
public:
    // False when a value was already set (the offer is dropped).
    bool set(std::string value);
    // Sets, or replaces a value that names no existing file. False when a usable value stays.
    bool set_or_replace_missing(std::string value);
    std::optional<std::string> get() const;
    // Waits until a value is set and gives it.
    std::string wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<std::string> value_;
};

// The ffmpeg this process uses, once the resolver has chosen.
inline ToolPath FFMPEG_PATH;

// The file name of the shipped and downloaded copies.
#if defined(_WIN32)
inline constexpr std::string_view kFfmpegFileName = "ffmpeg-windows.exe";
#else
inline constexpr std::string_view kFfmpegFileName = "ffmpeg-linux-x64";
#endif

// <resources>/assets/ffmpeg-bundle/<file name>.
fs::path shipped_ffmpeg(const fs::path& resource_dir);
// ~/.zephforge/bin, and the cached copy in it; nothing without a home folder.
std::optional<fs::path> ffmpeg_cache_dir();
std::optional<fs::path> cached_ffmpeg();

// The system's ffmpeg, each call anew: the cached copy, /usr/local/bin/ffmpeg, /usr/bin/ffmpeg,
// then PATH; the bare name "ffmpeg" when none is there. Never fails, logs nothing.
std::string find_ffmpeg();

// The shipped copy, else the cached copy, else find_ffmpeg(), with one "[FFmpeg] Using ..." line.
// Blocking; never fails; does not store its choice.
std::string resolve_ffmpeg(const std::optional<fs::path>& resource_dir);

// The resolver thread's body: resolve_ffmpeg, and its result offered to FFMPEG_PATH.
void ffmpeg_resolver_thread(std::optional<fs::path> resource_dir);

// The ffmpeg a capture or device listing starts: FFMPEG_PATH when it is set, not empty and
// exists, else find_ffmpeg() at that moment.
std::string ffmpeg_program();

// Where a missing ffmpeg is fetched from: <base_url>/apps/binaries/<file name>, whose body
// must have the SHA-256 digest `sha256` (hexadecimal). Both empty: no download.
struct FfmpegSource {
    std::string base_url;
    std::string sha256;
};

std::string ffmpeg_download_url(std::string_view base_url);

// One download attempt, reported only by log lines. It waits for the resolver's value in
// `path`, ends when that names an existing file, takes a cached copy when there is one, and
// otherwise (with a source set) fetches the file into the cache (0755, through a temporary
// file) and offers it to `path`. Blocking.
void download_ffmpeg(ToolPath& path, const FfmpegSource& source, const http::HttpClient& client);

// The standard reason phrase of an HTTP status, "<unknown status code>" for others.
std::string_view http_reason_phrase(long status);

}  // namespace zeph::webcam
