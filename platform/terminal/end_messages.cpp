#include "terminal/end_messages.hpp"

#include "terminal/terminal_undo.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace kvizor::platform {
namespace {

// Static storage, so that a signal handler can write it without allocating. A few
// lines of a few hundred bytes are all a program has to say.
constexpr std::size_t kCapacity = 8192;
char g_text[kCapacity];
std::atomic<std::size_t> g_kept{0};     // bytes of whole lines in g_text
std::atomic<std::size_t> g_written{0};  // of those, written out already
std::mutex g_keeping;                   // between the threads that keep lines; never taken by a handler

EndMessageArea g_area{};
std::atomic<bool> g_toArea{false};

static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

bool AlreadyKept(std::string_view line, std::size_t kept)
{
    const std::string_view text(g_text, kept);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        if (text.substr(at, end + 1 - at) == line) return true;
        at = end + 1;
    }
    return false;
}

// Whole lines of text, as many as fit in the area.
void AppendToArea(const char* text, std::size_t size)
{
    const std::uint32_t used = std::min(*g_area.used, g_area.capacity);
    std::size_t fits = std::min<std::size_t>(size, g_area.capacity - used);
    while (fits > 0 && text[fits - 1] != '\n') --fits;
    std::memcpy(g_area.text + used, text, fits);
    *g_area.used = used + static_cast<std::uint32_t>(fits);
}

}  // namespace

void SayAtEnd(std::string_view said)
{
    std::string line;
    for (const char c : said) {
        const auto byte = static_cast<unsigned char>(c);
        line += byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    line += '\n';
    std::lock_guard lock(g_keeping);
    const std::size_t kept = g_kept.load();
    if (AlreadyKept(line, kept)) return;
    // A line too long for what is left is cut, and still ends as a line.
    const std::size_t room = kCapacity - kept;
    if (room < 2) return;
    if (line.size() > room) {
        line.resize(room - 1);
        line += '\n';
    }
    std::memcpy(g_text + kept, line.data(), line.size());
    g_kept.store(kept + line.size(), std::memory_order_release);
}

void HandEndMessagesTo(EndMessageArea area)
{
    g_toArea = false;
    g_area = area;
    g_toArea = area.text != nullptr && area.used != nullptr;
}

void HandEndMessagesToStandardError() { g_toArea = false; }

void WriteEndMessages()
{
    const std::size_t kept = g_kept.load(std::memory_order_acquire);
    // Each line is claimed once, by whichever call comes first.
    std::size_t from = g_written.load();
    do {
        if (from >= kept) return;
    } while (!g_written.compare_exchange_weak(from, kept));
    if (g_toArea) {
        AppendToArea(g_text + from, kept - from);
    } else {
        WriteAll(STDERR_FILENO, g_text + from, kept - from);
    }
}

}  // namespace kvizor::platform
