#include "mux/daemon/session/osc7.h"

#include <gtest/gtest.h>

namespace zeph::mux {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Osc7, ScanFindsTheChunksLastWellFormedReport) {
    struct Row {
        const char* what;
        std::string chunk;
        std::optional<std::string> folder;
    } rows[] = {
        {"BEL ends", "\x1b]7;C:\\Users\\me\x07", "C:\\Users\\me"},
        {"ESC backslash ends", "\x1b]7;C:\\Users\\me\x1b\\", "C:\\Users\\me"},
        {"inside a prompt", "out\r\n\x1b]7;/home/me\x07PS /home/me> ", "/home/me"},
        {"later report wins", "\x1b]7;/first\x07 ls\r\n\x1b]7;/second\x1b\\", "/second"},
        {"value trimmed", "\x1b]7;  /spaced \t\x07", "/spaced"},
        {"file url", "\x1b]7;file://host/home/a%20b\x07", "/home/a b"},
        {"none", "plain output \x1b]0;title\x07", std::nullopt},
        {"unterminated", "\x1b]7;/home/me", std::nullopt},
        {"ESC last byte", "\x1b]7;/home/me\x1b", std::nullopt},
        {"stray ESC ends the search", "\x1b]7;/a\x1b[0m\x07\x1b]7;/b\x07", std::nullopt},
        {"stray ESC keeps an earlier result", "\x1b]7;/first\x07\x1b]7;/a\x1bX\x1b]7;/b\x07", "/first"},
        {"not UTF-8 skipped", "\x1b]7;/ok\x07\x1b]7;/bad\xff\x07", "/ok"},
        {"blank skipped", "\x1b]7;/ok\x07\x1b]7; \t \x07", "/ok"},
        {"empty skipped", "\x1b]7;\x07", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(scan_osc7(row.chunk), row.folder) << row.what;
}

TEST(Osc7, AReportCutByAReadBoundaryIsNotRecognised) {
    const std::string report = "\x1b]7;/home/me/project\x07";
    for (std::size_t cut = 1; cut < report.size(); ++cut) {
        EXPECT_EQ(scan_osc7(report.substr(0, cut)), std::nullopt) << cut;
        EXPECT_EQ(scan_osc7(report.substr(cut)), std::nullopt) << cut;
    }
}

TEST(Osc7, ParsePathTurnsFileUrlsIntoPaths) {
    struct Row {
        std::string value, path;
    } rows[] = {
        {"file://pc/C:/Users/me", "/C:/Users/me"},
        {"file:///home/a%20b", "/home/a b"},
        {"file://pc", "pc"},
        {"file://", "file://"},
        {"file:///a%zz", "/a%zz"},
        {"file:///a%", "/a%"},
        {"file:///a%4", "/a%4"},
        {"file:///caf%C3%A9", "/caf\xC3\xA9"},
        {"file:///x%FFy", "/x" + fffd + "y"},
        {"  file:///t  ", "/t"},
        {"C:\\Users\\me", "C:\\Users\\me"},
        {" /home/me\n", "/home/me"},
        {"file:/x", "file:/x"},
        {"FILE:///x", "FILE:///x"},
        {"", ""},
        {" \t", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(parse_osc7_path(row.value), row.path) << row.value;
}

TEST(Osc7, DisplayCwdShowsTheUrlsPathOnly) {
    struct Row {
        std::string text, shown;
    } rows[] = {
        {"file://host/x", "/x"},
        {"file:///a%20b", "/a%20b"},
        {"file://host", "file://host"},
        {"C:\\x", "C:\\x"},
        {" file://h/x", " file://h/x"},
        {"/home/me", "/home/me"},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(display_cwd(row.text), row.shown) << row.text;
}

}  // namespace
}  // namespace zeph::mux
