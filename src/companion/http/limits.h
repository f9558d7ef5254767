// Every limit of the companion server in one place. The server listens on every interface, so
// each is sized for a client that is hostile, not only for a phone that is slow.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zeph::webcam {

// Open connections in all and from one peer address; past either a new connection is closed at
// once, unread. The whole server also never holds more than a quarter of the process's
// descriptors, so that terminals and files always have theirs.
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxConnectionsPerPeer = 32;
inline constexpr std::uint64_t kDescriptorShare = 4;  // the server's part: 1 / kDescriptorShare
// When accepting fails for want of descriptors, the next try waits this long.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

// The request line and headers: within this time of the connection (or of the next request's
// first byte) and at most this size.
inline constexpr std::chrono::seconds kHeaderTimeLimit{10};
inline constexpr std::size_t kHeaderSizeLimit = 16 * 1024;
// A connection with no request in progress is closed after this long.
inline constexpr std::chrono::seconds kIdleKeepAlive{15};
// A body must arrive at this rate at least, counted from its first byte plus the grace.
inline constexpr std::chrono::seconds kBodyGrace{10};
inline constexpr std::size_t kBodyFloorRate = 16 * 1024;  // bytes a second

// Bodies: JSON routes, and the upload route. A body on GET, HEAD, OPTIONS or DELETE, or on a
// request refused before its handler, is read and dropped as it comes.
inline constexpr std::size_t kDefaultBodyLimit = 2'097'152;
inline constexpr std::size_t kUploadLimit = 10'485'760;
// The upload's whole body: room for the part's head and the delimiters around a file of the
// whole limit.
inline constexpr std::size_t kUploadBodyLimit = kUploadLimit + 64 * 1024;

// Threads for handlers that may block (files, device lists, probes, start-up of capture); no
// connection, body read or stream holds one.
inline constexpr std::size_t kHandlerThreads = 16;

// How much of each probed local page /discover reads (for its title).
inline constexpr std::size_t kDiscoverPageLimit = 64 * 1024;

// A build's output waits at most this long for a progress stream that has fallen a whole channel
// behind; a stream that takes longer is stalled and loses its oldest lines instead.
inline constexpr std::chrono::milliseconds kBuildStreamStallGrace{1000};

}  // namespace zeph::webcam
