// How a program reaches the multiplexer daemon: start it beside the running executable when
// its socket is silent, open a connection, say hello, and the one-shot requests (kill, kill
// all, list, update, detached create). Every connection carries one conversation; nothing is
// kept between calls.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mux/protocol/frame.h"
#include "mux/protocol/payload.h"
#include "mux/transport/connection.h"
#include "support/expected.h"

namespace zeph::mux {

// The daemon's program, looked for in the folder of the running executable, and its verb.
#ifdef _WIN32
inline constexpr std::string_view DAEMON_PROGRAM = "zeph-mux.exe";
#else
inline constexpr std::string_view DAEMON_PROGRAM = "zeph-mux";
#endif
inline constexpr std::string_view DAEMON_VERB = "daemon";

inline constexpr std::chrono::milliseconds FIRST_CONNECT_TIMEOUT{300};
inline constexpr std::chrono::milliseconds STARTED_CONNECT_TIMEOUT{8000};
// How long a daemon that took the connection has for each reply of a request (the hello, a
// request's reply, an attach's Ok), so that a hung daemon never holds a client for ever.
inline constexpr std::chrono::milliseconds REPLY_TIMEOUT{10000};

// Reads one frame within REPLY_TIMEOUT. `TimedOut` "daemon not answering (pid N)" after it,
// with the id of the process behind the connection when the system says.
boost::asio::awaitable<Expected<Frame>> read_reply(Connection& connection);

// Where the "[mux] spawned daemon: ..." notice goes. Standard output by default (the desktop
// program's progress stream); the command line moves it to standard error so that it never
// mixes into a listing on standard output.
enum class NoticeStream { Out, Err };
void set_notice_stream(NoticeStream stream);

// Starts "<folder of this executable>/zeph-mux daemon" detached: it belongs to nobody, its
// standard streams are the null device, it runs in the home folder, and it outlives the
// caller. NotFound "zeph-mux binary not found next to the current executable" when there is no
// such file.
Expected<void> spawn_daemon();

// A connection to the daemon: 300 ms for the first try; when that fails the daemon is started
// and the connection tried for up to 8 s. A socket folder the daemon would refuse fails at once
// with its reason ("unsafe socket folder ...").
boost::asio::awaitable<Expected<Connection>> ensure_daemon();

// Sends our hello and reads the daemon's (within REPLY_TIMEOUT). Another reply type is InvalidData
// "expected server Hello, got 0x{:02x}".
boost::asio::awaitable<Expected<HelloPayload>> hello_handshake(Connection& connection, std::string client_name);

// ensure_daemon, then hello_handshake: a connection ready for its one request.
boost::asio::awaitable<Expected<Connection>> open_conversation(std::string client_name);

// An Error reply as an error value: kind Other with the daemon's `msg` unchanged, or
// InvalidData with the JSON reader's message when the payload is no ErrPayload.
Error error_reply(const Frame& frame);

// InvalidData "unexpected {request} reply 0x{:02x}".
Error unexpected_reply(std::string_view request, FrameType type);

// Ends one session (Ok also for a name nobody has). Says hello as "zephforge-desktop".
boost::asio::awaitable<Expected<void>> send_kill(std::string name);

// Ends every session, live and stored. An Error reply without a readable message is
// "killall failed".
boost::asio::awaitable<Expected<void>> kill_all_sessions(std::string client_name);

// The daemon's session list, newest first, as it sent it.
boost::asio::awaitable<Expected<std::vector<ListEntry>>> list_sessions(std::string client_name);

// Changes a live session's title and/or tool id (absent fields stay as they are).
boost::asio::awaitable<Expected<void>> update_session(UpdatePayload update, std::string client_name);

// Creates a session without attaching (`attach` is forced false). A refusal is kind Other
// with the daemon's `msg`, or "bad reply 0x{:02x}" when the reply carries no ErrPayload.
boost::asio::awaitable<Expected<void>> create_detached(CreatePayload create, std::string client_name);

// The refusal of a Create or Attach, as the command line reports it: kind Other with the
// daemon's `msg` when the payload is an ErrPayload, else "bad reply 0x{:02x}".
Error refusal(const Frame& reply);

}  // namespace zeph::mux
