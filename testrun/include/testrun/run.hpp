// Everything a test program does: one pass through its bank, from the title and five
// questions to the score, the grade, the tune and the cleared screen.
#pragma once

#include "testrun/bank.hpp"
#include "testrun/console.hpp"

namespace kvizor::testrun {

// Runs the test on the console to its end or a stop; gives the program's exit status.
int RunTest(TestConsole& console, const TestBank& bank);

// A test program's whole life: opens the console on the terminal, runs the test, and
// gives the exit status once the terminal is given back.
int RunTest(const TestBank& bank);

}  // namespace kvizor::testrun
