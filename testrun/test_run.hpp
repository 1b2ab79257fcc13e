// Everything a test program does: one pass through its bank, from the title and five
// questions to the score, the grade, the tune and the cleared screen.
#pragma once

#include "test_bank.hpp"
#include "test_console.hpp"

namespace kvizor::testrun {

// Runs the test on the console and ends the program through the console's host.
[[noreturn]] void RunTest(TestConsole& console, ProgramHost& host, const TestBank& bank);

// A test program's whole life: opens the console on the terminal, runs the test, ends.
[[noreturn]] void RunTest(const TestBank& bank);

}  // namespace kvizor::testrun
