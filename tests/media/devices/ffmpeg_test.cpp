#include "media/devices/ffmpeg.h"

#include <atomic>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include "http/http_client.h"
#include "testing/captured_output.h"
#include "testing/temp_home.h"

namespace zeph::webcam {
namespace {

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
}

fs::path cache_file(const test::TempHome& home) { return home.path() / "home/.zephforge/bin" / kFfmpegFileName; }

TEST(ResolveFfmpeg, ShippedThenCachedThenTheSystemsEachWithItsLine) {
    struct Case {
        bool shipped, cached, with_resources;
        const char* line;  // the start of the one line
    };
    const Case cases[] = {
        {true, true, true, "[FFmpeg] Using bundled: "},
        {false, true, true, "[FFmpeg] Using cached: "},
        {true, true, false, "[FFmpeg] Using cached: "},  // no resource folder: the shipped copy is not seen
        {false, false, true, "[FFmpeg] Using system: "},
    };
    for (const auto& c : cases) {
        test::TempHome home;
        const auto resources = home.path() / "resources";
        if (c.shipped) touch(shipped_ffmpeg(resources));
        if (c.cached) touch(cache_file(home));
        test::CapturedOutput out(1);
        auto chosen = resolve_ffmpeg(c.with_resources ? std::optional(resources) : std::nullopt);
        const std::string expected = std::string(c.line) + chosen + "\n";
        EXPECT_EQ(out.text(), expected) << c.line;
        std::string want = find_ffmpeg();
        if (c.shipped && c.with_resources) want = (resources / "assets/ffmpeg-bundle" / kFfmpegFileName).string();
        else if (c.cached)
            want = cache_file(home).string();
        EXPECT_EQ(chosen, want);
    }
}

TEST(ResolveFfmpeg, TheSystemSearchLooksAtTheCacheFirstThenTheFixedPlaces) {
    test::TempHome home;
    const auto system = find_ffmpeg();
    if (fs::exists("/usr/local/bin/ffmpeg")) {
        EXPECT_EQ(system, "/usr/local/bin/ffmpeg");
    } else if (fs::exists("/usr/bin/ffmpeg")) {
        EXPECT_EQ(system, "/usr/bin/ffmpeg");
    }
    touch(cache_file(home));
    EXPECT_EQ(find_ffmpeg(), cache_file(home).string());
    home.unset("HOME");
    home.set("PATH", (home.path() / "nowhere").string());
    if (!fs::exists("/usr/local/bin/ffmpeg") && !fs::exists("/usr/bin/ffmpeg")) {
        EXPECT_EQ(find_ffmpeg(), "ffmpeg");
    }
}

TEST(ToolPath, TheFirstOfferWinsUnlessItNamesNoFile) {
    test::TempHome home;
    const auto real = (home.path() / "ffmpeg").string();
    touch(real);
    ToolPath path;
    EXPECT_FALSE(path.get());
    std::thread waiter([&] { EXPECT_EQ(path.wait(), "ffmpeg"); });
    EXPECT_TRUE(path.set("ffmpeg"));  // the bare name, as the resolver offers when it finds nothing
    waiter.join();
    EXPECT_FALSE(path.set(real));
    EXPECT_EQ(path.get(), "ffmpeg");
    EXPECT_TRUE(path.set_or_replace_missing(real));
    EXPECT_FALSE(path.set_or_replace_missing("/elsewhere/ffmpeg"));
    EXPECT_EQ(path.get(), real);
}

TEST(ToolPath, CaptureFallsBackToTheSearchWhenTheValueIsEmpty) {
    FFMPEG_PATH.set("");
    EXPECT_EQ(ffmpeg_program(), find_ffmpeg());
}

std::string sha256_hex(std::string_view data) {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string out;
    for (unsigned char b : sum) out += fmt::format("{:02x}", b);
    return out;
}

// A file server on the loopback that counts its requests.
class FileServer {
public:
    explicit FileServer(std::string body) : body_(std::move(body)) {
        server_.Get("/apps/binaries/" + std::string(kFfmpegFileName), [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(body_, "application/octet-stream");
        });
        server_.set_error_handler([this](const httplib::Request&, httplib::Response&) { ++requests; });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the loop runs would be lost.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FileServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::atomic<int> requests{0};

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

struct Download {
    std::string out, err;
};

Download run_download(ToolPath& path, const FfmpegSource& source) {
    static auto client = http::HttpClient::create();
    test::CapturedOutput out(1), err(2);
    download_ffmpeg(path, source, *client);
    return {out.text(), err.text()};
}

TEST(DownloadFfmpeg, AGoodDigestGivesAnExecutableCopyAndTheNewPath) {
    test::TempHome home;
    const std::string body(300'000, 'x');
    FileServer server(body);
    ToolPath path;
    path.set("ffmpeg");  // the resolver found nothing
    auto run = run_download(path, {server.base(), sha256_hex(body)});
    const auto file = cache_file(home);
    EXPECT_EQ(run.out, fmt::format("[FFmpeg] Downloading from {}/apps/binaries/{}...\n[FFmpeg] Downloaded successfully to {}\n",
                                   server.base(), kFfmpegFileName, file.string()));
    EXPECT_EQ(run.err, "");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(body.size()));
    EXPECT_EQ(path.get(), file.string());
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // The next run finds the cached copy and sends nothing.
    ToolPath next;
    next.set("ffmpeg");
    run = run_download(next, {server.base(), sha256_hex(body)});
    EXPECT_EQ(run.out, "[FFmpeg] Already cached at " + file.string() + "\n");
    EXPECT_EQ(server.requests, 1);
    EXPECT_EQ(next.get(), file.string());
}

TEST(DownloadFfmpeg, FailuresLeaveNothingAndSayWhy) {
    test::TempHome home;
    FileServer server("not the expected bytes");
    const auto file = cache_file(home);
    struct Case {
        const char* name;
        FfmpegSource source;
        std::string err;
        int requests;
    };
    const Case cases[] = {
        {"bad digest", {server.base(), sha256_hex("other bytes")}, "[FFmpeg] Checksum mismatch, discarding download\n", 1},
        {"upper-case digest of other bytes", {server.base(), "ABCDEF"}, "[FFmpeg] Checksum mismatch, discarding download\n", 1},
        {"404", {server.base() + "/missing", sha256_hex("x")}, "[FFmpeg] Download failed: HTTP 404 Not Found\n", 1},
        {"no server", {"http://127.0.0.1:1", sha256_hex("x")}, "[FFmpeg] Download failed: ", 0},
    };
    for (const auto& c : cases) {
        const int before = server.requests;
        ToolPath path;
        path.set("ffmpeg");
        auto run = run_download(path, c.source);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << c.name;
        EXPECT_EQ(server.requests - before, c.requests) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
        if (fs::exists(file.parent_path())) {
            EXPECT_TRUE(fs::is_empty(file.parent_path())) << c.name;
        }
        EXPECT_EQ(path.get(), "ffmpeg") << c.name;
    }
}

TEST(DownloadFfmpeg, AFileWhereBinShouldBeStopsItBeforeAnyRequest) {
    test::TempHome home;
    FileServer server("bytes");
    touch(home.path() / "home/.zephforge/bin");
    ToolPath path;
    path.set("ffmpeg");
    auto run = run_download(path, {server.base(), sha256_hex("bytes")});
    EXPECT_EQ(run.err.rfind("[FFmpeg] Failed to create bin dir: ", 0), 0u) << run.err;
    EXPECT_EQ(server.requests, 0);
}

TEST(DownloadFfmpeg, NothingHappensWhenTheResolvedCopyExistsOrNoSourceIsSet) {
    test::TempHome home;
    FileServer server("bytes");
    const auto existing = home.path() / "usr-bin-ffmpeg";
    touch(existing);
    ToolPath found;
    found.set(existing.string());
    auto run = run_download(found, {server.base(), sha256_hex("bytes")});
    EXPECT_EQ(run.out + run.err, "");

    ToolPath none;
    none.set("ffmpeg");
    run = run_download(none, {});
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(server.requests, 0);
    EXPECT_FALSE(fs::exists(cache_file(home).parent_path()));
}

}  // namespace
}  // namespace zeph::webcam
