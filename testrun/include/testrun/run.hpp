// Everything a test program does: one pass through its bank, from the title and five
// questions to the score, the grade, the tune and the cleared screen.
#pragma once

#include "testrun/bank.hpp"
#include "testrun/console.hpp"
#include "testrun/run_report.hpp"

namespace kvizor::testrun {

// Runs test number `test` (1 to 10, the bank's) on the console to its end or a stop,
// telling `report` as it goes; gives the program's exit status.
int RunTest(TestConsole& console, const TestBank& bank, int test = 0, RunReport* report = nullptr);

// A test program's whole life: opens the console on the terminal, runs the test, and
// gives the exit status once the terminal is given back. With KVIZOR_REPORT set to a
// secret, the run is reported on the terminal (osc_run_report.hpp).
int RunTest(const TestBank& bank, int test);

}  // namespace kvizor::testrun
