// The records the back end sends the page, written by the code that sends them and compared
// with ui/src/types/wire-records.json, the sample the page's own types are checked against
// (ui/src/types/wire.test.ts). A field renamed, added or dropped on either side fails one of
// the two.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "companion/routes/build/devices.h"
#include "companion/routes/build/projects.h"
#include "mux/protocol/payload.h"

namespace zeph {
namespace {

using Json = framework::Json;

Json list_entry(const mux::ListEntry& entry) {
    auto text = mux::encode_payload(entry);
    EXPECT_TRUE(text.has_value());
    return text ? Json::parse(*text) : Json();
}

// What the page receives: the daemon's list entries as the desktop passes them on, one item of
// the build projects, and a device as both device lists give it.
Json written_records() {
    mux::ListEntry every("shop", "/home/ada/ZephForge/shop", 1700000000, 1700000100, true, true);
    every.title = "Shop";
    every.tool_id = "claude";
    every.origin = "desktop";
    every.platform = "linux";
    const mux::ListEntry fewest("old", std::nullopt, 1700000000, 1700000000, false, false);

    Json project;
    to_json(project, webcam::build::BuildProject{"Shop.xcworkspace", "/home/ada/ZephForge/shop/ios/Shop.xcworkspace",
                                                 "ios/Shop.xcworkspace", "xcworkspace"});
    auto devices = webcam::build::android_devices_from(
        "List of devices attached\nR58M device usb:1-1 product:husky model:Pixel_8 device:husky\n");
    EXPECT_EQ(devices.size(), 1u);

    return Json{{"ListEntry", {{"every field", list_entry(every)}, {"fewest fields", list_entry(fewest)}}},
                {"BuildProject", {{"every field", project}}},
                {"MobileDevice", {{"every field", devices.empty() ? Json() : devices.front()}}}};
}

TEST(WireRecords, TheSampleThePageIsCheckedAgainstIsWhatTheBackEndWrites) {
    std::ifstream in(ZEPH_WIRE_RECORDS);
    ASSERT_TRUE(in) << "cannot read " << ZEPH_WIRE_RECORDS;
    std::stringstream text;
    text << in.rdbuf();
    // Compared without regard to the order of keys, which no reader of these records relies on.
    const auto stored = nlohmann::json::parse(text.str(), nullptr, false);
    ASSERT_FALSE(stored.is_discarded()) << ZEPH_WIRE_RECORDS << " is not JSON";

    const Json written = written_records();
    EXPECT_EQ(stored, nlohmann::json::parse(written.dump())) << "the back end now writes (put it into " << ZEPH_WIRE_RECORDS
                                                             << " and mend the page's types until ui's type check passes):\n"
                                                             << written.dump(2);
}

}  // namespace
}  // namespace zeph
