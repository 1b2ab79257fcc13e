/*
 * Divides the open-file limit between connections not yet upgraded and sessions, tracks those
 * connections in order of arrival, and thins out repeated log lines. Admit, Leave and CloseOldest
 * work on three linked containers: the list, the index by id and the count per address key.
 * Nothing here takes a lock, so an object belongs to one thread at a time.
 */
#include "web/admission.hpp"

#include <algorithm>
#include <arpa/inet.h>

namespace kvizor::web {
namespace {

// The server's own descriptors: standard streams, the event loop's, the acceptor, the
// signals', its folder's lock, and what a reap pass or a launcher's start holds a moment.
constexpr rlim_t kSpareFiles = 32;
constexpr rlim_t kFilesPerSession = 2;
constexpr std::size_t kMinPending = 8;
constexpr std::size_t kMaxPending = 1024;
// A browser opens up to six connections to a server; a few pupils behind one address
// still fit.
constexpr std::size_t kMaxPendingPerAddress = 32;

}  // namespace

// Gives 0 when the limit cannot be read, and the unchanged soft limit when raising fails.
rlim_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlimit raised{limit.rlim_max, limit.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

// With files 1024, usable is 992, pending 248 and pending_per_address 32, which leaves room for
// 372 sessions before maxSessions caps them. With files 40, usable is 8, pending takes all of it
// and sessions is 0.
AdmissionLimits LimitsForFiles(rlim_t files, int maxSessions)
{
    AdmissionLimits limits;
    const rlim_t usable = files > kSpareFiles ? files - kSpareFiles : 0;
    limits.pending = std::clamp<std::size_t>(static_cast<std::size_t>(std::min<rlim_t>(usable / 4, kMaxPending)),
                                             kMinPending, kMaxPending);
    limits.pending_per_address =
        std::min(limits.pending, std::max(kMinPending, std::min(kMaxPendingPerAddress, limits.pending / 4)));
    const rlim_t forSessions = usable > limits.pending ? (usable - limits.pending) / kFilesPerSession : 0;
    limits.sessions = static_cast<int>(std::min<rlim_t>(forSessions, static_cast<rlim_t>(std::max(0, maxSessions))));
    return limits;
}

std::string AddressKey(const std::string& address)
{
    in6_addr v6{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    // An IPv4 address that came in on an IPv6 socket is that IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return address.substr(address.rfind(':') + 1);
    // Clears the half below the /64: 2001:db8::5 and 2001:db8::6 both become 2001:db8::/64.
    std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

PendingConnections::Id PendingConnections::Admit(const std::string& address, std::function<void()> close)
{
    std::string key = AddressKey(address);
    auto& count = perAddress_[key];
    // Refusal comes before CloseOldest, so a connection over its address's share costs no other
    // its place.
    if (count >= limits_.pending_per_address && !trusted_.contains(key)) return 0;
    if (order_.size() >= limits_.pending) CloseOldest();
    ++count;
    // Ids start at 1, which leaves 0 to mean refused.
    const Id id = ++next_;
    order_.push_back({id, std::move(key), std::move(close)});
    byId_[id] = std::prev(order_.end());
    return id;
}

void PendingConnections::Leave(Id id)
{
    const auto found = byId_.find(id);
    if (found != byId_.end()) Remove(found->second);
}

bool PendingConnections::CloseOldest()
{
    if (order_.empty()) return false;
    // Moved out first, since Remove destroys the entry; called last, so that a Leave from within
    // it finds the id gone.
    auto close = std::move(order_.front().close);
    Remove(order_.begin());
    if (close) close();
    return true;
}

bool PendingConnections::HasRoomFor(const std::string& address) const
{
    return CountFor(address) < limits_.pending_per_address || trusted_.contains(AddressKey(address));
}

std::size_t PendingConnections::CountFor(const std::string& address) const
{
    const auto found = perAddress_.find(AddressKey(address));
    return found == perAddress_.end() ? 0 : found->second;
}

void PendingConnections::Remove(std::list<Entry>::iterator entry)
{
    const auto count = perAddress_.find(entry->key);
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    byId_.erase(entry->id);
    order_.erase(entry);
}

bool LogLimiter::Pass(std::chrono::steady_clock::time_point now, long& held)
{
    if (passed_ == 0 || now - windowStart_ >= interval_) {
        windowStart_ = now;
        passed_ = 0;
    }
    if (passed_ >= lines_) {
        ++held_;
        return false;
    }
    ++passed_;
    held = held_;
    held_ = 0;
    return true;
}

}  // namespace kvizor::web
