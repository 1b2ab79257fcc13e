// What the programs tell kvizor-web about a pupil's run: private OSC sequences in the
// family of the speaker's (speaker/osc_speaker.hpp), written to the terminal in order
// with the screen, so that the server, which reads the terminal's stream, sees each
// report before the screen that shows it:
//
//   ESC ] 5379 ; KIND ; SECRET [; FIELD]... BEL
//
// Sent only when KVIZOR_REPORT holds the session's secret, 32 lowercase hexadecimal
// digits, which the server sets for its sessions; any other value sends nothing, and
// another terminal never sees these sequences.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kvizor::platform {

class Display;
class Terminal;

// The number of the programs' own OSC sequences: these reports and the speaker's tones.
inline constexpr int kKvizorOsc = 5379;

inline constexpr std::size_t kReportSecretLength = 32;

// The secret that `value` holds, when it has exactly the secret's form.
std::optional<std::string> ReportSecret(const char* value);
// The secret of KVIZOR_REPORT, when it is set and has the form.
std::optional<std::string> ReportSecretFromEnvironment();

std::string ReportSequence(std::string_view kind, std::string_view secret,
                           std::initializer_list<std::string_view> fields);

// Sends reports on the terminal: what the display has collected goes out first, then
// the report, at once.
class OscReporter {
public:
    OscReporter(Terminal& terminal, Display& display, std::string secret)
        : terminal_(terminal), display_(display), secret_(std::move(secret))
    {}

    void Send(std::string_view kind, std::initializer_list<std::string_view> fields = {});

private:
    Terminal& terminal_;
    Display& display_;
    std::string secret_;
};

}  // namespace kvizor::platform
