// The stock-photo search and download against a stand-in service on loopback.
#include "commands/stock_photos/stock_photos.h"

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/loopback_server.h"
#include "testing/temp_home.h"

namespace zeph::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class StockPhotos : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = http::HttpClient::create();
        ASSERT_TRUE(made) << made.error().message;
        client.emplace(std::move(*made));
        service.server.Get("/v1/search", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            target = req.target;
            authorization = req.get_header_value("Authorization");
            res.status = status;
            res.set_content(reply, "application/json");
        });
        service.server.Get(R"(/photos/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int code = std::stoi(req.matches[1]);
            if (code == 200) return res.set_content("JPEG-" + req.get_param_value("v"), "image/jpeg");
            if (code == 201) return res.set_content(std::string(51u << 20, 'x'), "image/jpeg");
            res.status = code;
            res.set_content("<html>missing</html>", "text/html");
        });
        service.start();
    }

    Expected<std::vector<PexelsPhoto>> search(const std::string& query) {
        return search_pexels(*client, service.base(), "k3y", query, 1, 30);
    }
    std::vector<std::string> images() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(home.path() / "proj" / "images", ec)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempHome home;
    std::optional<http::HttpClient> client;
    test::LoopbackServer service;
    std::mutex mutex;
    std::string target, authorization, reply = "{}";
    int status = 200;
};

TEST_F(StockPhotos, SearchSendsTheFormEncodedQueryAndKeyAndKeepsWholeHitsInOrder) {
    reply = R"({"page":1,"photos":[
        {"id":1,"width":4294967297,"height":3,"alt":"a cat","photographer":"Ann","src":{"tiny":"t1","landscape":"l1"}},
        {"id":2,"width":1,"height":1,"src":{"tiny":"t2"}},
        {"id":3.5,"width":1,"height":1,"src":{"tiny":"t3","landscape":"l3"}},
        {"id":-4,"width":1,"height":1,"src":{"tiny":"t4","landscape":"l4"}},
        "not a photo",
        {"id":5,"width":6,"height":7,"alt":null,"photographer":9,"src":{"tiny":"t5","landscape":"l5"}}]})";
    auto hits = search("a b&c=d");
    ASSERT_TRUE(hits) << hits.error().message;
    EXPECT_EQ(target, "/v1/search?query=a+b%26c%3Dd&page=1&per_page=30");
    EXPECT_EQ(authorization, "k3y");
    framework::Json out = *hits;
    EXPECT_EQ(out.dump(), R"([{"id":1,"width":1,"height":3,"alt":"a cat","photographer":"Ann","tiny":"t1","landscape":"l1"},)"
                          R"({"id":5,"width":6,"height":7,"alt":"","photographer":"","tiny":"t5","landscape":"l5"}])");

    for (const char* none : {"{}", R"({"photos":{"id":1}})", "[]"}) {
        reply = none;
        auto empty = search("x");
        ASSERT_TRUE(empty) << none << ": " << empty.error().message;
        EXPECT_TRUE(empty->empty()) << none;
    }
}

TEST_F(StockPhotos, SearchFailuresCarryTheirCause) {
    status = 401;
    EXPECT_EQ(search("x").error().message, "Pexels API error: 401 Unauthorized");
    status = 599;
    EXPECT_EQ(search("x").error().message, "Pexels API error: 599 <unknown status code>");
    status = 200;
    reply = "{not json";
    EXPECT_TRUE(search("x").error().message.starts_with("Failed to parse Pexels response: ")) << search("x").error().message;
    EXPECT_TRUE(
        search_pexels(*client, "http://127.0.0.1:1", "k", "x", 1, 30).error().message.starts_with("Pexels request failed: "));
}

TEST_F(StockPhotos, ADownloadSavesOnlyAWholeSuccessfulBody) {
    const std::string dir = (home.path() / "proj").string();
    const std::string expected = (home.path() / "proj" / "images" / "pexels_7.jpeg").string();
    auto saved = download_pexels_image(*client, service.base() + "/photos/200?v=1", dir, "pexels_7.jpeg");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, expected);
    auto again = download_pexels_image(*client, service.base() + "/photos/200?v=2", dir, "pexels_7.jpeg");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, expected);
    EXPECT_EQ(platform::read_file(expected).value_or(""), "JPEG-2");

    const std::pair<std::string, std::string> failures[] = {
        {"/photos/404", "Download failed: HTTP 404 Not Found"},
        {"/photos/503", "Download failed: HTTP 503 Service Unavailable"},
        {"/photos/201", "Download failed: the response is larger than 52428800 bytes"},
    };
    for (const auto& [path, text] : failures) {
        auto failed = download_pexels_image(*client, service.base() + path, dir, "other.jpeg");
        ASSERT_FALSE(failed) << path;
        EXPECT_EQ(failed.error().message, text);
    }
    // Only http and https: a local file is never copied into the project.
    auto local = download_pexels_image(*client, "file:///etc/hostname", dir, "other.jpeg");
    ASSERT_FALSE(local);
    EXPECT_TRUE(local.error().message.starts_with("Download failed: ")) << local.error().message;
    EXPECT_EQ(images(), std::vector<std::string>{"pexels_7.jpeg"}) << "no half file, no temporary file";
}

TEST_F(StockPhotos, AFileNameThatIsNotOnePlainNameIsRefusedAndNothingIsWritten) {
    const std::string dir = (home.path() / "proj").string();
    for (const char* name : {"..\\x", "/etc/x", ".", "..", "", "a/b", "C:x"}) {
        auto refused = download_pexels_image(*client, service.base() + "/photos/200", dir, name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().message, "Invalid file name") << name;
    }
    EXPECT_FALSE(fs::exists(home.path() / "proj"));
    EXPECT_TRUE(is_plain_file_name("pexels_1.jpeg"));
    EXPECT_TRUE(is_plain_file_name("..x"));
}

}  // namespace
}  // namespace zeph::commands
