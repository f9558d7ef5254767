// The shared-files and folder routes: a paired device uploads photos into ~/ZephForge/.zephfiles
// (the desktop gets a "file-received" event and a notification), lists that folder, and lists
// and creates project folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "companion/http/router.h"

namespace zeph::webcam {

inline constexpr const char* kFileReceivedEvent = "file-received";

// The name an upload is known by: the last component of its file name ("/" and "\" both
// separate); "photo.jpg" for none, ".", "..", a bare drive, control characters or a name that
// ends in "..".
std::string upload_base_name(std::string_view filename);
// The content starts with the signature of the extension's type (jpg, jpeg, png, webp, heic);
// false for any other extension.
bool content_matches(std::string_view extension, std::string_view content);
// "<ms>-<base>", or "<ms>-<n>-<base>" for the n-th try, its stem cut so that it fits 255 bytes.
std::string stored_name(std::uint64_t millis, unsigned attempt, std::string_view base);

// POST /files/upload (upload group), GET /files, GET and POST /folders.
std::vector<Route> file_routes(const WebcamState& state);

}  // namespace zeph::webcam
