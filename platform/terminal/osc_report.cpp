/*
 * Checks the form of a report secret and writes reports to the terminal as OSC sequences, each
 * carrying its kind, the secret and then its fields.
 */
#include "terminal/osc_report.hpp"

#include "terminal/display.hpp"
#include "terminal/terminal.hpp"

#include <algorithm>
#include <cstdlib>

namespace kvizor::platform {

std::optional<std::string> ReportSecret(const char* value)
{
    if (value == nullptr) return std::nullopt;
    const std::string_view secret(value);
    // Uppercase digits fail too. What passes holds no ';' or control byte, so it stays one field
    // of the sequence.
    const bool form = secret.size() == kReportSecretLength && std::ranges::all_of(secret, [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      });
    if (!form) return std::nullopt;
    return std::string(secret);
}

std::optional<std::string> ReportSecretFromEnvironment() { return ReportSecret(std::getenv("KVIZOR_REPORT")); }

std::string ReportSequence(std::string_view kind, std::string_view secret,
                           std::initializer_list<std::string_view> fields)
{
    std::string sequence = "\x1b]" + std::to_string(kKvizorOsc) + ";";
    sequence += kind;
    sequence += ';';
    sequence += secret;
    // Kind "k" with fields "a" and "b" ends as "k;secret;a;b" and BEL; with no fields BEL follows
    // the secret.
    for (const auto field : fields) {
        sequence += ';';
        sequence += field;
    }
    sequence += '\x07';
    return sequence;
}

void OscReporter::Send(std::string_view kind, std::initializer_list<std::string_view> fields)
{
    // Flushed first, so that display output still held goes out ahead of the report.
    display_.Flush();
    terminal_.Write(ReportSequence(kind, secret_, fields));
    terminal_.Flush();
}

}  // namespace kvizor::platform
