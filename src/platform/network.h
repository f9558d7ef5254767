// The machine's network: its addresses, its name, TCP probes and who owns a local connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/expected.h"

namespace zeph::platform {

// The machine's local IPv4 address in dotted decimal: the first address of the interface that
// carries the default route; "127.0.0.1" when there is none.
std::string local_ip_string();
// The same address, or nothing when no interface carries the default route.
std::optional<std::string> default_route_ipv4();

// One address of one network interface, in the system's order.
struct InterfaceAddress {
    std::string interface;  // the interface's name ("eth0", "zt3jnmxk2c")
    std::string ip;         // dotted decimal, or IPv6 text
    bool ipv4 = false;
};
// Every address of every interface, all families; fails when the system cannot list them.
Expected<std::vector<InterfaceAddress>> interface_addresses();

// The machine's host name; nothing when the system cannot give it.
std::optional<std::string> host_name();

// A TCP endpoint to probe: an IPv4 address in dotted decimal and a port.
struct TcpTarget {
    std::string ip;
    std::uint16_t port = 0;
};
// Connects to every target at once (non-blocking connects under one poll) and tells, in order,
// which accepted within `limit`; each connection is closed at once. A bad address is false.
std::vector<bool> tcp_connect_all(const std::vector<TcpTarget>& targets, std::chrono::milliseconds limit);

// One end of a TCP connection: an IPv4 address in dotted decimal or an IPv6 address in text
// (an IPv4-mapped one stands for its IPv4 address), and a port.
struct TcpEndpoint {
    std::string ip;
    std::uint16_t port = 0;
};
// The user that owns the other end of a TCP connection that runs on this machine, as the kernel
// keeps it: the socket whose own address is `remote` and whose peer is `local`, in this
// program's network namespace (`local` and `remote` as this end sees them). NotFound when no
// socket here has that pair (the peer is on another machine, or has gone); InvalidInput for an
// address that does not parse.
Expected<std::uint32_t> tcp_peer_uid(const TcpEndpoint& local, const TcpEndpoint& remote);

}  // namespace zeph::platform
