// The stock-photo service: a search that gives flat hit records, and a photo saved into a
// project's images folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/commands.h"
#include "framework/json.h"
#include "http/http_client.h"

namespace zeph::commands {

struct PexelsPhoto {
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string alt;
    std::string photographer;
    std::string tiny;
    std::string landscape;
};
void to_json(framework::Json& out, const PexelsPhoto& photo);

// The hits of the service's search reply, in its order; an element that is not a whole photo
// record is left out.
std::vector<PexelsPhoto> parse_photos(const nlohmann::json& reply);

// Whether `name` is one plain file name (no folder part, drive, "." or "..").
bool is_plain_file_name(std::string_view name);

// Both block: run them off the runtime's workers. `api` is the service's base address.
Expected<std::vector<PexelsPhoto>> search_pexels(const http::HttpClient& client, std::string_view api, std::string_view key,
                                                 std::string_view query, std::uint32_t page, std::uint32_t per_page);
// The saved file's path.
Expected<std::string> download_pexels_image(const http::HttpClient& client, const std::string& url,
                                            const std::string& project_dir, const std::string& filename);

// search_pexels and download_pexels_image, with the service of the settings table.
void register_stock_photo_commands(framework::CommandRegistry& commands);

}  // namespace zeph::commands
