// The verbs that send the daemon one request and print its answer: ls, kill, killall, update.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "support/expected.h"

namespace zeph::mux::cli {

// `--format` tsv or json; anything else (or none) prints the table.
boost::asio::awaitable<Expected<void>> cmd_ls(std::vector<std::string> args);
boost::asio::awaitable<Expected<void>> cmd_kill(std::string name);
boost::asio::awaitable<Expected<void>> cmd_killall();
boost::asio::awaitable<Expected<void>> cmd_update(std::string name, std::optional<std::string> title,
                                                  std::optional<std::string> tool_id);

}  // namespace zeph::mux::cli
