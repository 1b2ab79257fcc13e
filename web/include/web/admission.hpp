// What a connection may take of the server before it is a pupil's session: the
// descriptors the server may open and how they are shared, the connections that have
// not yet upgraded (in all and per address, the oldest given up for a newcomer), and
// how long such a connection may stay silent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unordered_map>

namespace kvizor::web {

// A request must come whole within this of its connection (or of the last answer on a
// kept-alive one); a WebSocket's opening and closing handshake within kHandshakeTimeout.
inline constexpr auto kRequestTimeout = std::chrono::seconds(5);
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(2);
// Accepting pauses this long when no descriptor is left, instead of trying again at once.
inline constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections turned away (refused for their address, or pushed out) a second at most,
// with a burst: beyond it accepting waits, so that a flood that reconnects at once costs
// the server little, while a pupil's connection behind the flood's in the listen queue
// is still reached within a fraction of a second.
inline constexpr double kTurnedAwayPerSecond = 3000;
inline constexpr double kTurnedAwayBurst = 300;

// Raises the soft limit of open files to the hard one; returns the limit in force.
rlim_t RaiseOpenFileLimit();

struct AdmissionLimits {
    std::size_t pending = 0;              // connections not yet upgraded, in all
    std::size_t pending_per_address = 0;  // of them from one address (an IPv6 /64)
    int sessions = 0;                     // sessions the descriptors have room for
};

// The server's descriptors shared out: a spare for its own (the log, the reaper's
// passes over /proc, a launcher's start), then a share for connections not yet
// upgraded, and two for each session (its socket and its terminal). Sessions are at
// most maxSessions; 0 when even one has no room.
AdmissionLimits LimitsForFiles(rlim_t files, int maxSessions);

// The per-address key of a peer's address: an IPv4 address as it is, an IPv6 one by
// its /64, which one machine may hold whole.
std::string AddressKey(const std::string& address);

// The connections that have not yet upgraded, in the order they came. One over its
// address's share is refused; one over the total pushes out the oldest, so that a flood
// of silent connections never keeps a pupil out.
class PendingConnections {
public:
    using Id = std::uint64_t;
    explicit PendingConnections(AdmissionLimits limits) : limits_(limits) {}

    // A proxy's many connections are its pupils': they are capped in all only.
    void Trust(const std::string& address) { trusted_.insert(AddressKey(address)); }
    bool HasRoomFor(const std::string& address) const;
    // 0 when the address has its share already; close is called if the connection is
    // pushed out later, after which Leave is not needed.
    Id Admit(const std::string& address, std::function<void()> close);
    // The connection upgraded or closed; nothing for one no longer held.
    void Leave(Id id);
    // Closes the oldest (when no descriptor is left); false when there is none.
    bool CloseOldest();

    std::size_t size() const { return order_.size(); }
    std::size_t CountFor(const std::string& address) const;

private:
    struct Entry {
        Id id;
        std::string key;
        std::function<void()> close;
    };
    void Remove(std::list<Entry>::iterator entry);

    AdmissionLimits limits_;
    Id next_ = 0;
    std::list<Entry> order_;
    std::unordered_map<Id, std::list<Entry>::iterator> byId_;
    std::map<std::string, std::size_t, std::less<>> perAddress_;
    std::set<std::string> trusted_;
};

// Lines of the log of one kind, at most lines in each interval: the others are counted
// and told with the next line that passes.
class LogLimiter {
public:
    explicit LogLimiter(int lines = 10, std::chrono::steady_clock::duration interval = std::chrono::seconds(10))
        : lines_(lines), interval_(interval)
    {}
    // Whether a line may be logged now; if so, held says how many were held back before it.
    bool Pass(std::chrono::steady_clock::time_point now, long& held);

private:
    int lines_;
    std::chrono::steady_clock::duration interval_;
    std::chrono::steady_clock::time_point windowStart_{};
    int passed_ = 0;
    long held_ = 0;
};

}  // namespace kvizor::web
