#include "discovery/discovery.h"

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <unistd.h>

#include <fmt/format.h>

#include "framework/command_table.h"
#include "platform/platform.h"
#include "support/blocking.h"
#include "support/utf8.h"

namespace zeph::discovery {

using framework::Json;

Json to_json(const DiscoveredService& service) {
    return Json{{"service_name", service.service_name},
                {"hostname", service.hostname},
                {"ip_address", service.ip_address ? Json(*service.ip_address) : Json(nullptr)},
                {"port", service.port}};
}

Expected<std::vector<DiscoveredService>> browse_ssh_mdns() {
    platform::ChildOptions options;
    options.out = platform::Stdio::Pipe;
    auto browser = platform::ChildProcess::spawn({"avahi-browse", {"-p", "-r", "-k", "_ssh._tcp"}, std::nullopt, std::nullopt},
                                                 options);
    if (!browser) return fail(browser.error());
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + kBrowseTime;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{browser->stdout_fd(), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[4096];
        auto n = ::read(browser->stdout_fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the browser has ended: no daemon, or it gave up
        output.append(buf, static_cast<std::size_t>(n));
    }
    return browsed_services(output);  // the browser is killed and reaped as it goes
}

std::vector<std::string> sweep_candidates(std::string_view own) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, std::string(own).c_str(), &parsed) != 1) return {};
    const auto bytes = reinterpret_cast<const unsigned char*>(&parsed.s_addr);
    std::vector<std::string> out;
    for (unsigned last = 1; last <= 254; ++last)
        if (last != bytes[3]) out.push_back(fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], last));
    return out;
}

std::optional<std::string> reverse_name(std::string_view ip) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, std::string(ip).c_str(), &parsed) != 1) return std::nullopt;
    const auto b = reinterpret_cast<const unsigned char*>(&parsed.s_addr);
    return fmt::format("{}.{}.{}.{}.in-addr.arpa", b[3], b[2], b[1], b[0]);
}

std::optional<std::string> reverse_dns_lookup(std::string_view ip) {
    auto query = reverse_name(ip);
    if (!query) return std::nullopt;
    struct __res_state resolver {};
    if (res_ninit(&resolver) != 0) return std::nullopt;
    resolver.retrans = static_cast<int>(kLookupLimit.count());
    resolver.retry = 1;
    unsigned char answer[4096];
    const int size = res_nquery(&resolver, query->c_str(), ns_c_in, ns_t_ptr, answer, sizeof answer);
    res_nclose(&resolver);
    if (size < 0) return std::nullopt;
    ns_msg message;
    if (ns_initparse(answer, size, &message) != 0) return std::nullopt;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_ptr) continue;
        char name[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record), name, sizeof name) < 0) continue;
        return clean_host_name(utf8_lossy(name));
    }
    return std::nullopt;
}

std::vector<DiscoveredService> scan_subnet_ssh() {
    auto own = platform::default_route_ipv4();
    if (!own) return {};
    const auto candidates = sweep_candidates(*own);
    std::vector<platform::TcpTarget> targets;
    for (const auto& ip : candidates) targets.push_back({ip, 22});
    const auto open = platform::tcp_connect_all(targets, kSshConnectLimit);
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (open[i]) hosts.push_back(candidates[i]);

    // The names, a few lookups at once; each waits at most kLookupLimit.
    std::vector<std::optional<std::string>> names(hosts.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < std::min(kLookupsAtOnce, hosts.size()); ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < hosts.size();) names[i] = reverse_dns_lookup(hosts[i]);
        });
    for (auto& worker : workers) worker.join();

    std::vector<DiscoveredService> out;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::string name = names[i].value_or(hosts[i]);
        out.push_back({name, name, hosts[i], 22});
    }
    return out;
}

std::vector<DiscoveredService> merge_services(const std::vector<DiscoveredService>& browsed,
                                              const std::vector<DiscoveredService>& swept) {
    std::vector<DiscoveredService> out;
    std::map<std::string, bool> keys;
    for (const auto* list : {&browsed, &swept})
        for (const auto& service : *list)
            if (keys.emplace(service.ip_address.value_or(service.hostname), true).second) out.push_back(service);
    return out;
}

std::vector<DiscoveredService> scan_network() {
    auto browse = std::async(std::launch::async, [] { return browse_ssh_mdns(); });
    auto swept = scan_subnet_ssh();
    auto browsed = browse.get();
    return merge_services(browsed ? *browsed : std::vector<DiscoveredService>{}, swept);
}

void register_discovery_commands(framework::CommandRegistry& commands) {
    framework::async_command(commands, "scan_network", [](framework::App&) -> boost::asio::awaitable<Json> {
        // A scan waits seconds on sockets and the browser: on the blocking pool, not the runtime.
        auto scan = [] {
            Json out = Json::array();
            for (const auto& service : scan_network()) out.push_back(to_json(service));
            return out;
        };
        co_return co_await zeph::run_blocking(std::move(scan));
    });
}

}  // namespace zeph::discovery
