// The build pipeline's text rules, as tables of the tools' lines.
#include "companion/routes/build/text.h"

#include <gtest/gtest.h>

#include "companion/routes/build/devices.h"
#include "companion/routes/build/jobs.h"
#include "support/quote.h"

namespace zeph::webcam::build {
namespace {

TEST(BuildText, SchemesAreTheNamesOfTheSchemesBlockAlone) {
    struct Case {
        const char* output;
        std::vector<std::string> schemes;
    } cases[] = {
        {"Information about project \"App\":\n    Targets:\n        App\n        AppTests\n\n    Schemes:\n        App\n"
         "        App Dev\n",
         {"App", "App Dev"}},
        {"    Schemes:\n        App\n    Build Configurations:\n        Debug\n", {"App"}},  // a heading ends it
        {"Schemes:\nSchemes:\n  A\r\n  B\n\n  C\n", {"A", "B"}},                             // repeated heading skipped
        {"Targets:\n  App\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_schemes(c.output), c.schemes) << c.output;
}

TEST(BuildText, AUdidIsTheFirstWordOfFiveHexadecimalGroups) {
    struct Case {
        const char* line;
        std::optional<std::string> udid;
    } cases[] = {
        {"iPhone 15   (00008120-001A2B3C4D5E6F70-ABCD) available", std::nullopt},  // two groups
        {"My iPhone  5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D  connected", "5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D"},
        {"Phone (5a1b2c3d-0e1f-4a5b-9c8d-7e6f5a4b3c2d) available", "5a1b2c3d-0e1f-4a5b-9c8d-7e6f5a4b3c2d"},
        {"x\u00a05A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D", "5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D"},  // no-break space
        {"(5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D),", "5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2D"},      // ends trimmed
        {"5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2DZZ9", std::nullopt},                                // only the ends are trimmed
        {"5A1B2C3D-0E1F-4A5B-9C8D-7E6F5A4B3C2", std::nullopt},
        {"5A1B2C3D--0E1F-4A5B-9C8D-7E6F5A4B3C2D", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_udid(c.line), c.udid) << c.line;
}

TEST(BuildText, IphoneLinesAreJudgedByUnavailableBeforeAvailable) {
    EXPECT_EQ(classify_iphone_line("Alice's iPhone  x  available (paired)"), IphoneLine::Available);
    EXPECT_EQ(classify_iphone_line("IPHONE connected"), IphoneLine::Available);
    EXPECT_EQ(classify_iphone_line("iPhone  unavailable"), IphoneLine::Unavailable);
    EXPECT_EQ(classify_iphone_line("iPhone  disconnected"), IphoneLine::Unavailable);
    EXPECT_EQ(classify_iphone_line("iPhone  pairing"), IphoneLine::Other);
    EXPECT_EQ(classify_iphone_line("iPad  available"), IphoneLine::NotIphone);
}

TEST(BuildText, XcodeNoiseKeepsErrorsAndFollowsTheResolvedPackagesBlock) {
    struct Step {
        const char* line;
        bool noise;
    };
    const std::vector<Step> steps = {
        {"SwiftCompile normal arm64 /x/A.swift", true},
        {"CompileC /x/a.o /x/a.c warning: unused", false},
        {"Resolve Package Graph  ", true},
        {"Resolve Package Graph done", false},
        {"   ", true},
        {"Ld ", false},  // the prefix's blank is trimmed away with nothing after it
        {"Resolved source packages:", true},
        {"  Alamofire: https://x @ 5.8.1", true},
        {"", true},  // an empty line does not end the block
        {"\tKingfisher: https://y", true},
        {"  /x/A.swift:3: error: nope", true},  // inside the block, still noise
        {" single space ends it", false},
        {"  now indented, not in a block", false},
        {"/x/A.swift:3:1: error: cannot find 'x'", false},
        {"** BUILD FAILED **", false},
    };
    bool block = false;
    for (const auto& s : steps) EXPECT_EQ(is_xcode_noise(s.line, block), s.noise) << s.line;
}

TEST(BuildText, GradleNoiseIsProgressAndSkippedTasks) {
    struct Case {
        const char* line;
        bool noise;
    } cases[] = {
        {"BUILD SUCCESSFUL in 12s", true},
        {"BUILD FAILED in 3s", false},
        {"FAILURE: Build failed with an exception.", false},
        {"5 actionable tasks: 5 executed", false},
        {"actionable tasks: 2", true},
        {"> Task :app:preBuild UP-TO-DATE", true},
        {"> Task :processResources NO-SOURCE", true},
        {"> Task :app:compileDebugKotlin", false},
        {"Download", false},
        {"Download https://repo/x.pom", true},
        {"  ", true},
        {"<-------------> 0% EXECUTING [2s]", false},
        {"<==> 12% [3s]", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_gradle_noise(c.line), c.noise) << c.line;
}

TEST(BuildText, AdbDeviceLinesGiveReadyDevicesOnly) {
    const std::string output =
        "* daemon not running; starting now at tcp:5037\n"
        "List of devices attached\r\n"
        "emulator-5554          device product:sdk_gphone64_x86_64 model:sdk_gphone64_x86_64 device:emu64xa transport_id:1\r\n"
        "R58M12ABCDE    device usb:1-1 product:beyond1 device:beyond1 transport_id:2\n"
        "ZX1G22QWRT device\n"
        "R58M12ABCDF unauthorized usb:1-1 transport_id:3\n"
        "ZX1G22QWRS\toffline\n"
        "   \n"
        "lonely\n"
        "\n";
    const auto devices = android_devices_from(output);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].dump(),
              R"({"connected":true,"identifier":"emulator-5554","model":"sdk gphone64 x86 64","name":"sdk gphone64 x86 64"})");
    EXPECT_EQ(devices[1].dump(), R"({"connected":true,"identifier":"R58M12ABCDE","model":"beyond1","name":"beyond1"})");
    EXPECT_EQ(devices[2].dump(), R"({"connected":true,"identifier":"ZX1G22QWRT","model":"","name":"ZX1G22QWRT"})");

    auto offline = parse_adb_line("ZX1G22QWRS\toffline");
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->state, "offline");
    EXPECT_FALSE(parse_adb_line("lonely"));
    EXPECT_FALSE(parse_adb_line("List of devices attached"));
}

TEST(BuildText, DestinationsSchemesAndPackagesAreCheckedBeforeTheToolsSeeThem) {
    EXPECT_EQ(device_identifier("platform=iOS,id=ABC"), "ABC");
    EXPECT_EQ(device_identifier("id=,x"), "");
    EXPECT_EQ(device_identifier("platform=iOS, id=ABC"), std::nullopt);
    EXPECT_EQ(device_identifier("generic/platform=iOS"), std::nullopt);

    EXPECT_EQ(scheme_folder_name("App"), "App");
    EXPECT_EQ(scheme_folder_name("../../x"), ".._.._x");
    EXPECT_EQ(scheme_folder_name("a\\b"), "a_b");
    EXPECT_EQ(scheme_folder_name(".."), "_");
    EXPECT_EQ(scheme_folder_name("."), "_");
    EXPECT_EQ(scheme_folder_name(""), "_");

    for (const char* good : {"com.example.app", "a.b", "org.x_y.Z9"}) EXPECT_TRUE(is_package_name(good)) << good;
    for (const char* bad : {"", "app", "com.example.app; reboot", "com..x", "1com.x", "com.x\n", "com.x$(id)", ".com.x"})
        EXPECT_FALSE(is_package_name(bad)) << bad;
}

TEST(BuildText, RepeatedKeysAreFoundInAnyObject) {
    EXPECT_EQ(repeated_key(R"({"path":"a","path":"b"})"), "path");
    EXPECT_EQ(repeated_key(R"({"a":{"x":1,"x":2}})"), "x");
    EXPECT_EQ(repeated_key(R"([{"x":1},{"x":2}])"), std::nullopt);
    EXPECT_EQ(repeated_key(R"({"path":"a","scheme":null})"), std::nullopt);
    EXPECT_EQ(repeated_key("{nope"), std::nullopt);
}

TEST(BuildText, QuotedValuesEscapeAsTheLogWritesThem) {
    EXPECT_EQ(debug_quoted("C:\\a \"b\"\n\x01"), "\"C:\\\\a \\\"b\\\"\\n\\u{1}\"");
    EXPECT_EQ(optional_debug_quoted(std::nullopt), "None");
    EXPECT_EQ(optional_debug_quoted(std::string("x")), "Some(\"x\")");
    EXPECT_EQ(green("ok"), "\x1b[32mok\x1b[0m");
    EXPECT_EQ(first_chars("äbc", 2), "äb");
}

TEST(BuildText, LinesSplitAcrossReadsKeepTheirPartialTail) {
    // The same output cut at every point gives the same lines.
    const std::string stream = "one\r\ntwo\n\nthré\r\nlast";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        LineSplitter splitter;
        auto lines = splitter.feed(std::string_view(stream).substr(0, cut));
        for (auto& l : splitter.feed(std::string_view(stream).substr(cut))) lines.push_back(l);
        auto last = splitter.finish();
        ASSERT_TRUE(last) << cut;
        lines.push_back(*last);
        EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "thré", "last"})) << cut;
    }
    LineSplitter ended;
    EXPECT_EQ(ended.feed("a\n").size(), 1u);
    EXPECT_FALSE(ended.finish());
}

}  // namespace
}  // namespace zeph::webcam::build
