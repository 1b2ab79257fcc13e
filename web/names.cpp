/*
 * Collects the names and addresses this machine answers to, checks a request's host against them
 * and builds the URLs to hand out. FindMachineNames asks the system once, and its result feeds
 * both the ServerNames constructor and ServerAddresses. ServerNames keeps entries in one spelling,
 * inet_ntop's for addresses and lower case for names. Allows brings the host to that same spelling
 * before an exact comparison, so Add and Allows have to change together.
 */
#include "web/names.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace kvizor::web {
namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// An IPv6 address in brackets and its shortest form, an IPv4 one in its usual form;
// empty when text is no address.
std::string CanonicalAddress(std::string_view text)
{
    std::string bare(text);
    const bool bracketed = bare.size() > 2 && bare.front() == '[' && bare.back() == ']';
    if (bracketed) bare = bare.substr(1, bare.size() - 2);
    char out[INET6_ADDRSTRLEN];
    in6_addr v6{};
    // Parsing and printing again leaves one spelling per address: "0:0:0:0:0:0:0:1" and "[::1]"
    // both become "[::1]". Brackets are optional for IPv6 and refused for IPv4.
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr)
        return std::string(1, '[').append(out).append(1, ']');
    in_addr v4{};
    if (!bracketed && inet_pton(AF_INET, bare.c_str(), &v4) == 1 && inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr)
        return out;
    return {};
}

// The name of Host without its port, with no dot at its end.
std::string_view HostName(std::string_view host)
{
    // Brackets come first because the address inside has colons of its own: "[::1]:8080" gives
    // "[::1]". An unclosed bracket gives an empty name, which Allows refuses.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
    }
    if (const auto colon = host.find(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    if (host.ends_with('.')) host.remove_suffix(1);
    return host;
}

bool IsWildcard(const std::string& listen) { return listen == "0.0.0.0" || CanonicalAddress(listen) == "[::]"; }

// IPv6 gets the brackets a URL needs to tell the address from the port; a host name passes
// unchanged.
std::string UrlHost(const std::string& name)
{
    const std::string address = CanonicalAddress(name);
    return address.empty() ? name : address;
}

}  // namespace

MachineNames FindMachineNames()
{
    MachineNames machine;
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer starts zeroed and its last byte is not offered to gethostname, so the name is
    // terminated even when cut. A name that is not plain leaves host_name empty.
    if (gethostname(name, sizeof name - 1) == 0 && PlainHostName(name)) machine.host_name = name;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return machine;
    std::vector<std::string> loopback;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface with no address, so the null check has to come before
        // sa_family is read.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
        char text[INET6_ADDRSTRLEN];
        const int family = entry->ifa_addr->sa_family;
        if (family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        } else if (family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // A link-local address works only together with an interface zone, which this text
            // would lack.
            if (IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr)) continue;
            if (inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text) == nullptr) continue;
        } else {
            continue;
        }
        // Loopback addresses are gathered apart and appended after the loop, so those that other
        // machines can reach are listed first.
        auto& into = (entry->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : machine.addresses;
        if (std::find(into.begin(), into.end(), text) == into.end()) into.emplace_back(text);
    }
    freeifaddrs(list);
    machine.addresses.insert(machine.addresses.end(), loopback.begin(), loopback.end());
    return machine;
}

bool PlainHostName(std::string_view name)
{
    if (name.empty() || name.size() > 253) return false;
    // Addresses are tried first, since the colons and brackets of IPv6 would fail the character
    // test below. That same test refuses "class.example:80", so no port gets through.
    if (!CanonicalAddress(name).empty()) return true;
    return name.front() != '-' && name.front() != '.' && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
           });
}

ServerNames::ServerNames(const std::string& listen, const MachineNames& machine, const std::vector<std::string>& extra)
{
    // A page of another site can never make a browser send these: they are always this machine.
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) Add(name);
    // A wildcard address is no name to ask for; the machine's own addresses, added below, stand in
    // for it.
    if (!IsWildcard(listen)) Add(listen);
    if (!machine.host_name.empty()) Add(machine.host_name);
    for (const auto& address : machine.addresses) Add(address);
    for (const auto& name : extra) Add(name);
}

void ServerNames::Add(std::string_view name)
{
    const std::string address = CanonicalAddress(name);
    // The whole text is tried as an address before HostName sees it: HostName would cut a bare
    // "fe80::1" at its first colon and leave "fe80".
    std::string entry = address.empty() ? Lower(HostName(name)) : address;
    if (!entry.empty() && std::find(names_.begin(), names_.end(), entry) == names_.end())
        names_.push_back(std::move(entry));
}

bool ServerNames::Allows(std::string_view host) const
{
    const std::string_view name = HostName(host);
    if (name.empty()) return false;
    const std::string address = CanonicalAddress(name);
    if (!address.empty()) {
        // Every address of the loopback is this machine, as IsLoopbackHost has it.
        in_addr v4{};
        if (inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) return true;
        return std::find(names_.begin(), names_.end(), address) != names_.end();
    }
    return std::find(names_.begin(), names_.end(), Lower(name)) != names_.end();
}

std::vector<std::string> ServerAddresses(const std::string& listen, std::uint16_t port, const MachineNames& machine,
                                         std::string_view page)
{
    std::vector<std::string> hosts;
    if (IsWildcard(listen)) {
        const bool v4Only = listen == "0.0.0.0";
        if (!machine.host_name.empty()) hosts.push_back(machine.host_name);
        for (const auto& address : machine.addresses)
            if (!v4Only || address.find(':') == std::string::npos) hosts.push_back(address);
    } else {
        hosts.push_back(listen);
    }
    std::vector<std::string> lines;
    for (const auto& host : hosts)
        lines.push_back("http://" + UrlHost(host) + ":" + std::to_string(port) + std::string(page));
    return lines;
}

}  // namespace kvizor::web
