#include "web/options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kvizor::web {
namespace {

bool ParseInt(std::string_view text, int low, int high, int& out)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

}  // namespace

bool ParseListen(std::string_view text, std::string& address, std::uint16_t& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return false;
    }
    int number = 0;
    if (!ParseInt(text.substr(colon + 1), 0, 65535, number)) return false;
    address = std::string(host);
    port = static_cast<std::uint16_t>(number);
    return true;
}

std::string_view Usage()
{
    return "usage: kvizor-web [--listen ADDRESS:PORT] [--token TOKEN] [--max-sessions N]\n"
           "                  [--idle SECONDS] [--cpu SECONDS] [--memory MIB]\n"
           "                  [--max-message BYTES] [--rate MESSAGES_PER_SECOND]\n";
}

ParsedOptions ParseOptions(const std::vector<std::string_view>& args)
{
    ParsedOptions parsed;
    Options options;
    struct Number {
        std::string_view name;
        int* field;
        int low;
        int high;
    };
    const Number numbers[] = {
        {"--max-sessions", &options.max_sessions, 1, 10000},  {"--idle", &options.idle_seconds, 1, 7 * 24 * 3600},
        {"--cpu", &options.cpu_seconds, 1, 24 * 3600},        {"--memory", &options.memory_mib, 0, 1 << 20},
        {"--max-message", &options.max_message, 16, 1 << 20}, {"--rate", &options.messages_per_second, 1, 100000},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (arg == "--version") {
            parsed.version = true;
            return parsed;
        }
        if (i + 1 >= args.size()) {
            parsed.error =
                arg.starts_with("--") ? std::string(arg) + " needs a value" : "unknown argument " + std::string(arg);
            return parsed;
        }
        const std::string_view value = args[++i];
        bool known = false;
        if (arg == "--listen") {
            known = true;
            if (!ParseListen(value, options.address, options.port)) {
                parsed.error = "bad --listen " + std::string(value) + ": give ADDRESS:PORT, e.g. 0.0.0.0:8080";
                return parsed;
            }
        } else if (arg == "--token") {
            known = true;
            const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '-';
            });
            if (!plain) {
                parsed.error = "bad --token: give letters, digits and . _ ~ - only";
                return parsed;
            }
            options.token = std::string(value);
        }
        for (const auto& number : numbers) {
            if (arg != number.name) continue;
            known = true;
            if (!ParseInt(value, number.low, number.high, *number.field)) {
                parsed.error = "bad " + std::string(arg) + " " + std::string(value) + ": give a whole number from " +
                               std::to_string(number.low) + " to " + std::to_string(number.high);
                return parsed;
            }
        }
        if (!known) {
            parsed.error = "unknown option " + std::string(arg);
            return parsed;
        }
    }
    parsed.options = options;
    return parsed;
}

}  // namespace kvizor::web
