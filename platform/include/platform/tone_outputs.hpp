// The outputs that KVIZOR_SPEAKER chooses from, as one table.
//
// A setting is a choice's name, or its name, a colon and an argument ("alsa:hw:1",
// "wav:PATH"). Each choice opens its ToneOutput from the argument and the program's
// context; a new output is one more row of the table in tone_outputs.cpp.
#pragma once

#include "platform/speaker.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kvizor::platform {

class Terminal;

// What an output may need of the program that opens it.
struct ToneOutputContext {
    Terminal* terminal = nullptr;  // the program's terminal, where it has one
};

// An output as opened. `output` is never null: silence at worst. `refusal` is empty,
// or the reason a setting was refused, worth one line to the user at the start.
struct OpenedToneOutput {
    std::unique_ptr<ToneOutput> output;
    std::string refusal;
};

struct ToneOutputChoice {
    std::string_view name;
    bool takesArgument;  // "name:ARGUMENT"; without it only the bare name matches
    OpenedToneOutput (*open)(std::string_view argument, const ToneOutputContext& context);
};

std::span<const ToneOutputChoice> ToneOutputChoices();

// An empty setting is "auto". A setting no choice takes, or an output that cannot be
// opened, is silence; only a refusal gives a reason, and nothing is printed here.
OpenedToneOutput OpenToneOutput(std::string_view setting, const ToneOutputContext& context = {});

// A ToneOutput that sounds nothing.
std::unique_ptr<ToneOutput> SilentOutput();

}  // namespace kvizor::platform
