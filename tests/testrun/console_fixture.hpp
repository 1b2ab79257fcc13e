// A test console on an in-memory display with a scripted keyboard, a speaker that
// only takes notes, and a host that keeps standard output; a stop is caught as the
// program's stop, so that it can be looked at.
#pragma once

#include "terminal/cp866.hpp"
#include "terminal/memory_display.hpp"
#include "testrun/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvizor::testrun {

using ProgramEnded = platform::ProgramStop;

class FakeHost final : public ProgramHost {
public:
    void WriteStandardOutput(std::string_view bytes) override { standardOutput += bytes; }
    std::string standardOutput;
};

class NotingSpeaker final : public platform::Speaker {
public:
    void Tone(std::uint16_t f) override { notes.push_back("tone " + std::to_string(f)); }
    void Pause(std::uint16_t ms) override { notes.push_back("pause " + std::to_string(ms)); }
    void Silence() override { notes.push_back("silence"); }
    std::vector<std::string> notes;
};

// A console and its devices of their own, for a table of cases that each need a fresh one.
struct FreshConsole {
    platform::MemoryDisplay screen{25, 80};
    platform::ScriptedKeyboard keys;
    NotingSpeaker speaker;
    FakeHost host;
    TestConsole console{screen, keys, speaker, host};
};

class ConsoleFixture : public ::testing::Test {
protected:
    explicit ConsoleFixture(int rows = 25, int columns = 80)
        : display(rows, columns), console(display, keyboard, speaker, host)
    {}

    // Runs a step that must end the program, and gives its exit status.
    template <typename Step>
    int StatusOf(Step step)
    {
        try {
            step();
        } catch (const ProgramEnded& ended) {
            return ended.status;
        }
        ADD_FAILURE() << "the program did not end";
        return -1;
    }

    // Row text as UTF-8, for readable failures.
    std::string Row(int row) const { return cp866::ToUtf8(display.Row(row)); }

    platform::MemoryDisplay display;
    platform::ScriptedKeyboard keyboard;
    NotingSpeaker speaker;
    FakeHost host;
    TestConsole console;
};

}  // namespace kvizor::testrun
