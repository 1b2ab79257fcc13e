// The names a server answers to, and the addresses it hands out. A request's Host must
// be one of them on every address, so that a page of another site whose name was made
// to point here (DNS rebinding) is refused even when it knows no token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvizor::web {

// This machine's host name and addresses (IPv6 link-local ones left out: a browser
// cannot be given them), loopback last.
struct MachineNames {
    std::string host_name;
    std::vector<std::string> addresses;  // "192.168.1.5", "2001:db8::5", "127.0.0.1", ...
};
MachineNames FindMachineNames();

// Whether name is one --host may give: a host name (letters, digits, '-' and '.') or
// an IP address, an IPv6 one with or without brackets, and no port.
bool PlainHostName(std::string_view name);

class ServerNames {
public:
    // The loopback names always; then listen (unless 0.0.0.0 or ::), the machine's
    // names and addresses, and the teacher's --host names.
    ServerNames(const std::string& listen, const MachineNames& machine, const std::vector<std::string>& extra);
    // Host as a request gives it, with or without a port; its port is not looked at.
    bool Allows(std::string_view host) const;

private:
    void Add(std::string_view name);
    std::vector<std::string> names_;  // lower case, IPv6 addresses in brackets, in their shortest form
};

// The addresses to hand out for a page of a server listening on listen:port: for
// 0.0.0.0 and :: the machine's host name and addresses (for 0.0.0.0 only its IPv4 ones),
// otherwise listen itself. "http://HOST:PORT" and the page's path and query, such as
// "/?token=TOKEN".
std::vector<std::string> ServerAddresses(const std::string& listen, std::uint16_t port, const MachineNames& machine,
                                         std::string_view page);

}  // namespace kvizor::web
