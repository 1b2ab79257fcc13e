// The outputs that KVIZOR_SPEAKER chooses from, as one table.
//
// A setting is a choice's name, or its name, a colon and an argument ("alsa:hw:1",
// "wav:PATH"). Each choice opens its ToneOutput from the argument and the program's
// context; a new output is one more row of the table in tone_outputs.cpp.
#pragma once

#include "speaker/speaker.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kvizor::platform {

class Terminal;

// What an output may need of the program that opens it.
struct ToneOutputContext {
    Terminal* terminal = nullptr;  // the program's terminal, where it has one
    // Told, in a few words, of a trouble met later, on the output's own thread: a live
    // output chosen by name that does not open when a tune starts. Null: nobody is.
    std::function<void(std::string_view)> tell{};
};

// An output as opened. `output` is never null: silence at worst. `problem` is empty,
// or what went wrong with the setting, in a few words for one line to the user.
struct OpenedToneOutput {
    std::unique_ptr<ToneOutput> output;
    std::string problem;
};

struct ToneOutputChoice {
    std::string_view name;
    bool takesArgument;      // "name:ARGUMENT"; without it only the bare name matches
    std::string_view forms;  // how the user writes it, for the list of choices
    OpenedToneOutput (*open)(std::string_view argument, const ToneOutputContext& context);
};

std::span<const ToneOutputChoice> ToneOutputChoices();

// An empty setting is "auto". A setting no choice takes is silence, with its problem;
// so is an output that cannot be opened. "auto" is silent without one where the machine
// has no audio output; nothing is printed here.
OpenedToneOutput OpenToneOutput(std::string_view setting, const ToneOutputContext& context = {});

// A ToneOutput that sounds nothing.
std::unique_ptr<ToneOutput> SilentOutput();

}  // namespace kvizor::platform
