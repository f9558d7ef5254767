#include "commands/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include "framework/test_app.h"

namespace zeph::commands {
namespace {

using framework::Json;

test::TestApp clipboard_app() {
    framework::AppBuilder builder;
    register_clipboard_commands(builder.commands());
    return test::make_test_app(std::move(builder));
}

TEST(Clipboard, TextGoesOnAndComesBackUnchanged) {
    auto t = clipboard_app();
    const std::string text = "it's $HOME \"quoted\"\nsecond line\n";
    auto written = t.call("write_clipboard", {{"text", text}});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, Json(nullptr));
    EXPECT_EQ(t.backend->clipboard, text);
    auto read = t.call("read_clipboard");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
}

TEST(Clipboard, ImagesAndBadArguments) {
    auto t = clipboard_app();
    EXPECT_EQ(*t.call("copy_image_to_clipboard", {{"path", "/tmp/shot.png"}}), Json(nullptr));
    EXPECT_EQ(t.backend->clipboard_image, "/tmp/shot.png");
    EXPECT_EQ(t.call("copy_image_to_clipboard", {{"path", "/tmp/notes.txt"}}).error(),
              "Failed to copy image to clipboard: not an image");
    EXPECT_NE(t.call("write_clipboard", {{"text", 7}}).error().find("text"), std::string::npos);
    EXPECT_NE(t.call("copy_image_to_clipboard").error().find("path"), std::string::npos);
}

}  // namespace
}  // namespace zeph::commands
