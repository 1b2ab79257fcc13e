// The PulseAudio device, spoken to in PulseAudio's native protocol over its socket.
//
// The client library would bring some thirty libraries into the program (X11, D-Bus,
// systemd, the codecs of libsndfile), 4 MiB resident, for one tune; and loading it only
// to learn that no server answers cost as much. What a tune needs is small: a playback
// stream of 16-bit mono, written in real time, and its latency at the end. PipeWire's
// pulse server speaks the same protocol.
//
// The server is found as the client library finds it, without the X11 root window and
// autospawn: PULSE_SERVER, default-server in client.conf, then the sockets of the user's
// runtime folder and of a system-wide server.
#include "speaker/audio_devices.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kvizor::platform {
namespace {

constexpr unsigned kRate = SquareWave::kSampleRate;
constexpr std::uint32_t BytesOf(unsigned ms) { return kRate / 1000 * ms * 2; }

// Protocol version 13 has everything a playback stream needs; every server since
// PulseAudio 0.9.11 takes it.
constexpr std::uint32_t kVersion = 13;
constexpr std::uint32_t kControl = 0xFFFFFFFF;  // the channel of commands
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;
constexpr std::size_t kCookieLength = 256;
constexpr int kReplyTimeoutMs = 1000;

enum Command : std::uint32_t {
    kError = 0,
    kReply = 2,
    kCreatePlaybackStream = 3,
    kAuth = 8,
    kSetClientName = 9,
    kDrainPlaybackStream = 12,
    kGetPlaybackLatency = 14,
    kPlaybackStreamKilled = 64,
};

// A command's fields, each a tag byte and its value in network order.
class Tags {
public:
    Tags& U32(std::uint32_t v)
    {
        bytes_.push_back('L');
        Raw32(v);
        return *this;
    }
    Tags& String(std::string_view s)
    {
        bytes_.push_back('t');
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
        return *this;
    }
    Tags& Null()
    {
        bytes_.push_back('N');
        return *this;
    }
    Tags& Bool(bool b)
    {
        bytes_.push_back(b ? '1' : '0');
        return *this;
    }
    Tags& Arbitrary(const void* data, std::size_t size)
    {
        bytes_.push_back('x');
        Raw32(static_cast<std::uint32_t>(size));
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        return *this;
    }
    Tags& SampleSpec()  // S16LE, mono, kRate
    {
        bytes_.insert(bytes_.end(), {'a', 3, 1});
        Raw32(kRate);
        return *this;
    }
    Tags& MonoMap()
    {
        bytes_.insert(bytes_.end(), {'m', 1, 0});
        return *this;
    }
    Tags& FullVolume()
    {
        bytes_.insert(bytes_.end(), {'v', 1});
        Raw32(0x10000);
        return *this;
    }
    Tags& Proplist(std::initializer_list<std::pair<std::string_view, std::string_view>> entries)
    {
        bytes_.push_back('P');
        for (const auto& [key, value] : entries) {
            String(key);
            const std::string text(value);  // the value is stored with its terminating zero
            U32(static_cast<std::uint32_t>(text.size() + 1));
            Arbitrary(text.c_str(), text.size() + 1);
        }
        return Null();
    }
    Tags& Timeval()
    {
        bytes_.push_back('T');
        Raw32(0);
        Raw32(0);
        return *this;
    }

    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    void Raw32(std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<unsigned char>(v >> shift));
    }

    std::vector<unsigned char> bytes_;
};

// Reading a reply's fields; any mismatch makes every later read fail.
class TagReader {
public:
    explicit TagReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool U32(std::uint32_t& v) { return Tag('L') && Raw(4, v); }
    bool Usec(std::uint64_t& v) { return Tag('U') && Raw(8, v); }
    bool S64(std::int64_t& v)
    {
        std::uint64_t u = 0;
        if (!Tag('r') || !Raw(8, u)) return false;
        v = static_cast<std::int64_t>(u);
        return true;
    }
    bool Bool(bool& b)
    {
        if (at_ >= bytes_.size() || (bytes_[at_] != '1' && bytes_[at_] != '0')) return false;
        b = bytes_[at_++] == '1';
        return true;
    }
    bool Timeval()
    {
        std::uint64_t ignored = 0;
        return Tag('T') && Raw(8, ignored);
    }
    bool SkipSampleSpec() { return Tag('a') && Skip(6); }
    bool SkipChannelMap() { return Tag('m') && at_ < bytes_.size() && Skip(1 + bytes_[at_]); }
    bool SkipString()
    {
        if (Tag('N')) return true;
        if (!Tag('t')) return false;
        while (at_ < bytes_.size() && bytes_[at_] != 0) ++at_;
        return Skip(1);
    }

private:
    bool Tag(unsigned char tag)
    {
        if (at_ >= bytes_.size() || bytes_[at_] != tag) return false;
        ++at_;
        return true;
    }
    template <class T>
    bool Raw(std::size_t size, T& v)
    {
        if (bytes_.size() - at_ < size) return false;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes_[at_ + i];
        at_ += size;
        v = static_cast<T>(value);
        return true;
    }

    bool Skip(std::size_t size)
    {
        if (bytes_.size() - at_ < size) return false;
        at_ += size;
        return true;
    }

    std::span<const unsigned char> bytes_;
    std::size_t at_ = 0;
};

void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
std::uint32_t Get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

struct Packet {
    std::uint32_t channel = 0;
    std::vector<unsigned char> payload;
};

// One connection to a server: framed packets out and in.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A packet is a descriptor (length, channel, offset, flags) and its payload.
    bool Send(std::uint32_t channel, std::span<const unsigned char> payload, bool withCredentials = false)
    {
        std::array<unsigned char, 20> descriptor{};
        Put32(&descriptor[0], static_cast<std::uint32_t>(payload.size()));
        Put32(&descriptor[4], channel);
        std::array<iovec, 2> parts{iovec{descriptor.data(), descriptor.size()},
                                   iovec{const_cast<unsigned char*>(payload.data()), payload.size()}};
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = parts.size();
        // A server on a local socket knows its own user by the credentials sent along.
        alignas(cmsghdr) std::array<unsigned char, CMSG_SPACE(sizeof(ucred))> control{};
        if (withCredentials) {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_CREDENTIALS;
            header->cmsg_len = CMSG_LEN(sizeof(ucred));
            const ucred credentials{getpid(), getuid(), getgid()};
            std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
        }
        std::size_t left = descriptor.size() + payload.size();
        while (left > 0) {
            const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            left -= static_cast<std::size_t>(n);
            message.msg_control = nullptr;
            message.msg_controllen = 0;
            auto done = static_cast<std::size_t>(n);
            while (done > 0 && message.msg_iovlen > 0) {
                const std::size_t take = std::min(done, message.msg_iov->iov_len);
                message.msg_iov->iov_base = static_cast<unsigned char*>(message.msg_iov->iov_base) + take;
                message.msg_iov->iov_len -= take;
                done -= take;
                if (message.msg_iov->iov_len == 0) {
                    ++message.msg_iov;
                    --message.msg_iovlen;
                }
            }
        }
        return true;
    }

    bool SendCommand(const Tags& tags, bool withCredentials = false)
    {
        return Send(kControl, tags.Bytes(), withCredentials);
    }

    // The next whole packet, waiting up to timeoutMs for it (0: only what has come).
    // Null on a time-out; `broken` tells a connection that has ended.
    std::optional<Packet> Next(int timeoutMs)
    {
        for (;;) {
            if (inbox_.size() >= 20) {
                const std::uint32_t length = Get32(&inbox_[0]);
                if (length > (1u << 24)) {
                    broken_ = true;
                    return std::nullopt;
                }
                if (inbox_.size() >= 20 + length) {
                    Packet packet{Get32(&inbox_[4]), {inbox_.begin() + 20, inbox_.begin() + 20 + length}};
                    inbox_.erase(inbox_.begin(), inbox_.begin() + 20 + length);
                    return packet;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            std::array<unsigned char, 4096> buffer{};
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                broken_ = true;
                return std::nullopt;
            }
            inbox_.insert(inbox_.end(), buffer.begin(), buffer.begin() + n);
        }
    }

    bool Broken() const { return broken_; }

    // Sends a command and waits for its reply; the fields after the command and tag.
    std::optional<std::vector<unsigned char>> Call(Tags& tags, std::uint32_t tag, bool withCredentials = false)
    {
        if (!SendCommand(tags, withCredentials)) return std::nullopt;
        while (auto packet = Next(kReplyTimeoutMs)) {
            if (packet->channel != kControl) continue;
            TagReader reader(packet->payload);
            std::uint32_t command = 0;
            std::uint32_t replyTag = 0;
            if (!reader.U32(command) || !reader.U32(replyTag)) return std::nullopt;
            if (command == kPlaybackStreamKilled) return std::nullopt;
            if (replyTag != tag || (command != kReply && command != kError)) continue;
            if (command == kError) return std::nullopt;
            return std::vector<unsigned char>(packet->payload.begin() + 10, packet->payload.end());
        }
        return std::nullopt;
    }

private:
    int fd_;
    std::vector<unsigned char> inbox_;
    bool broken_ = false;
};

int ConnectUnix(const std::string& path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectTcp(std::string host, std::string port)
{
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// One entry of a server list: "unix:PATH", "/PATH", "tcp:HOST[:PORT]", "HOST[:PORT]",
// any of them after a "{machine}" prefix.
int ConnectTo(std::string entry, bool& local)
{
    if (entry.starts_with('{')) {
        const auto close = entry.find('}');
        if (close == std::string::npos) return -1;
        entry = entry.substr(close + 1);
    }
    local = false;
    if (entry.starts_with("unix:")) entry = entry.substr(5);
    if (entry.starts_with('/')) {
        local = true;
        return ConnectUnix(entry);
    }
    for (const std::string_view scheme : {"tcp:", "tcp4:", "tcp6:"}) {
        if (entry.starts_with(scheme)) entry = entry.substr(scheme.size());
    }
    std::string port = "4713";
    if (const auto colon = entry.rfind(':');
        colon != std::string::npos && entry.find(']', colon) == std::string::npos && entry.find(':') == colon) {
        port = entry.substr(colon + 1);
        entry = entry.substr(0, colon);
    }
    return entry.empty() ? -1 : ConnectTcp(entry, port);
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Home() { return Environment("HOME"); }

std::string ConfigHome()
{
    const std::string xdg = Environment("XDG_CONFIG_HOME");
    return xdg.empty() ? Home() + "/.config" : xdg;
}

// Up to `limit` bytes of a file; empty when it cannot be read. Read with POSIX calls: the
// streams library would bring its locales into the program's memory for a few lines.
std::string ReadFile(const std::string& path, std::size_t limit)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    std::array<char, 4096> buffer{};
    while (bytes.size() < limit) {
        const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The words of a list separated by blanks.
std::vector<std::string> Words(std::string_view list)
{
    std::vector<std::string> words;
    for (std::size_t at = 0;;) {
        at = list.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos) return words;
        const std::size_t end = std::min(list.find_first_of(" \t\r\n", at), list.size());
        words.emplace_back(list.substr(at, end - at));
        at = end;
    }
}

// The default-server of the client configuration that applies, or empty.
std::string ConfiguredServer()
{
    std::vector<std::string> files;
    if (const std::string chosen = Environment("PULSE_CLIENTCONFIG"); !chosen.empty()) {
        files.push_back(chosen);
    } else {
        files = {"/etc/pulse/client.conf", ConfigHome() + "/pulse/client.conf"};
    }
    std::string server;
    for (const auto& file : files) {
        const std::string text = ReadFile(file, 1 << 16);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            std::string key = line.substr(0, equals);
            std::string value = line.substr(equals + 1);
            const auto trim = [](std::string& s) {
                s.erase(0, s.find_first_not_of(" \t"));
                s.erase(s.find_last_not_of(" \t\r") + 1);
            };
            trim(key);
            trim(value);
            if (key == "default-server") server = value;
        }
    }
    return server;
}

std::vector<std::string> ServerList(const std::string& chosen)
{
    std::string list = chosen.empty() ? Environment("PULSE_SERVER") : chosen;
    if (list.empty()) list = ConfiguredServer();
    std::vector<std::string> servers = Words(list);
    if (!servers.empty()) return servers;
    if (const std::string runtime = Environment("PULSE_RUNTIME_PATH"); !runtime.empty()) {
        servers.push_back(runtime + "/native");
    } else if (const std::string xdg = Environment("XDG_RUNTIME_DIR"); !xdg.empty()) {
        servers.push_back(xdg + "/pulse/native");
    }
    servers.push_back("/run/pulse/native");  // a system-wide server
    return servers;
}

std::array<unsigned char, kCookieLength> Cookie()
{
    std::array<unsigned char, kCookieLength> cookie{};
    std::vector<std::string> files;
    if (const std::string chosen = Environment("PULSE_COOKIE"); !chosen.empty()) files.push_back(chosen);
    files.push_back(ConfigHome() + "/pulse/cookie");
    files.push_back(Home() + "/.pulse-cookie");
    for (const auto& file : files) {
        const std::string bytes = ReadFile(file, cookie.size());
        if (bytes.size() == cookie.size()) {
            std::memcpy(cookie.data(), bytes.data(), cookie.size());
            return cookie;
        }
    }
    return cookie;
}

class PulseSink final : public PcmSink {
public:
    PulseSink(std::unique_ptr<Connection> connection, std::uint32_t channel, std::chrono::microseconds configured,
              std::uint32_t tag)
        : connection_(std::move(connection)), channel_(channel), configured_(configured), tag_(tag)
    {}

    bool Write(std::span<const std::int16_t> samples) override
    {
        // What the server says meanwhile (requests for more, underflows) is read and let
        // go; a stream it has killed, or a connection that ended, is the end.
        while (auto packet = connection_->Next(0)) {
            if (packet->channel != kControl) continue;
            TagReader reader(packet->payload);
            std::uint32_t command = 0;
            if (reader.U32(command) && command == kPlaybackStreamKilled) return false;
        }
        if (connection_->Broken()) return false;
        for (const std::int16_t sample : samples) {
            const auto v = static_cast<std::uint16_t>(sample);
            pending_.push_back(static_cast<unsigned char>(v));
            pending_.push_back(static_cast<unsigned char>(v >> 8));
        }
        // PulseAudio holds the stream's start until its prebuffer is there; PipeWire's
        // server starts at the first period it has, and then underruns at the slightest
        // delay of the next. So the stream's start is held back here, for both.
        if (!started_ && pending_.size() < BytesOf(kDeviceStartMs)) return true;
        return Flush();
    }

    // Asked once the tune is written: the server's own count of what it holds of the
    // stream, and its sink's delay.
    std::chrono::nanoseconds Latency() override
    {
        if (!Flush()) return {};
        // PipeWire's server plays only whole quanta of a stream, and a last part shorter
        // than one only when the stream drains; the reply, once all is played, is not
        // waited for.
        Tags drain;
        drain.U32(kDrainPlaybackStream).U32(++tag_).U32(channel_);
        if (!connection_->SendCommand(drain)) return {};
        const std::uint32_t tag = ++tag_;
        Tags request;
        request.U32(kGetPlaybackLatency).U32(tag).U32(channel_).Timeval();
        const auto reply = connection_->Call(request, tag);
        if (!reply) return {};
        TagReader reader(*reply);
        std::uint64_t sinkUsec = 0;
        std::uint64_t sourceUsec = 0;
        bool playing = false;
        std::int64_t written = 0;
        std::int64_t read = 0;
        if (!reader.Usec(sinkUsec) || !reader.Usec(sourceUsec) || !reader.Bool(playing) || !reader.Timeval() ||
            !reader.Timeval() || !reader.S64(written) || !reader.S64(read)) {
            return {};
        }
        const long long held = std::max<std::int64_t>(0, written - read) / 2;
        // PipeWire's server counts as read what it has passed to its graph, and for a
        // sink of no delay of its own says 0 while that quantum is still to be played:
        // then the latency it configured for the stream, that quantum, stands in.
        const auto sink = sinkUsec == 0 ? configured_ : std::chrono::microseconds(sinkUsec);
        return sink + std::chrono::nanoseconds(held * 1'000'000'000LL / kRate);
    }

private:
    bool Flush()
    {
        started_ = true;
        if (pending_.empty()) return true;
        const bool sent = connection_->Send(channel_, pending_);
        pending_.clear();
        return sent;
    }

    std::unique_ptr<Connection> connection_;
    std::uint32_t channel_;
    std::chrono::microseconds configured_;
    std::uint32_t tag_;
    std::vector<unsigned char> pending_;  // little-endian samples not yet sent
    bool started_ = false;
};

struct Stream {
    std::uint32_t channel;
    std::chrono::microseconds configured;  // the sink latency the server set up for it
};

// Authorises the client and names it: then the server takes its commands.
bool Introduce(Connection& connection, bool local, std::uint32_t& tag)
{
    const auto cookie = Cookie();
    Tags auth;
    auth.U32(kAuth).U32(++tag).U32(kVersion).Arbitrary(cookie.data(), cookie.size());
    if (!connection.Call(auth, tag, local)) return false;

    Tags name;
    name.U32(kSetClientName).U32(++tag).Proplist({{"application.name", "Kvizor"}});
    return connection.Call(name, tag).has_value();
}

// Creates the playback stream, on the sink named or the server's default.
std::optional<Stream> StartStream(Connection& connection, bool local, const std::string& sink, std::uint32_t& tag)
{
    if (!Introduce(connection, local, tag)) return std::nullopt;

    Tags create;
    create.U32(kCreatePlaybackStream).U32(++tag).SampleSpec().MonoMap().U32(kInvalid);  // the sink by its name, not its
                                                                                        // index
    if (sink.empty()) {
        create.Null();
    } else {
        create.String(sink);
    }
    create
        .U32(kInvalid)  // the longest queue the server allows
        .Bool(false)    // not corked
        .U32(BytesOf(kDeviceBufferMs))
        .U32(BytesOf(kDeviceStartMs))
        .U32(BytesOf(kDevicePeriodMs))
        .U32(0)  // in no sync group
        .FullVolume();
    for (int i = 0; i < 7; ++i) create.Bool(false);  // no remap, remix, fixed format...
    create.Bool(false).Bool(true);                   // not muted; the server adjusts its latency
    create.Proplist({{"media.name", "PC speaker"}});
    const auto reply = connection.Call(create, tag);
    if (!reply) return std::nullopt;
    TagReader reader(*reply);
    std::uint32_t channel = 0;
    if (!reader.U32(channel)) return std::nullopt;
    // Then its index, the bytes it asks for, its buffer (four numbers), its format,
    // channels, sink index, sink name and whether suspended, and the configured latency.
    std::uint32_t ignored = 0;
    std::uint64_t configured = 0;
    bool suspended = false;
    for (int i = 0; i < 6; ++i) reader.U32(ignored);
    if (!reader.SkipSampleSpec() || !reader.SkipChannelMap() || !reader.U32(ignored) || !reader.SkipString() ||
        !reader.Bool(suspended) || !reader.Usec(configured)) {
        configured = 0;
    }
    return Stream{channel, std::chrono::microseconds(configured)};
}

}  // namespace

bool PulseBuilt() { return true; }

void SilenceAudioLibraries()
{
    // ALSA's pulse plugin loads PulseAudio's client library, which unless told otherwise
    // logs to standard error, e.g. when XDG_RUNTIME_DIR is unusable; its syslog target
    // never writes to a console. Set here, on the main thread, before any thread starts.
    if (!std::getenv("PULSE_LOG_SYSLOG") && !std::getenv("PULSE_LOG_JOURNAL")) setenv("PULSE_LOG_SYSLOG", "1", 0);
}

bool PulseServerAnswers()
{
    for (const auto& server : ServerList({})) {
        bool local = false;
        const int fd = ConnectTo(server, local);
        if (fd < 0) continue;
        Connection connection(fd);
        std::uint32_t tag = 0;
        if (Introduce(connection, local, tag)) return true;
    }
    return false;
}

std::unique_ptr<PcmSink> OpenPulseSink(const PulseRoute& route)
{
    for (const auto& server : ServerList(route.server)) {
        bool local = false;
        const int fd = ConnectTo(server, local);
        if (fd < 0) continue;
        auto connection = std::make_unique<Connection>(fd);
        std::uint32_t tag = 0;
        if (const auto stream = StartStream(*connection, local, route.sink, tag))
            return std::make_unique<PulseSink>(std::move(connection), stream->channel, stream->configured, tag);
    }
    return nullptr;
}

}  // namespace kvizor::platform
