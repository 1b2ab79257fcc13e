// The ten banks of questions, one for each test program.
#pragma once

#include "testrun/bank.hpp"

namespace kvizor::banks {

using testrun::TestBank;

extern const TestBank kTest1;
extern const TestBank kTest2;
extern const TestBank kTest3;
extern const TestBank kTest4;
extern const TestBank kTest5;
extern const TestBank kTest6;
extern const TestBank kTest7;
extern const TestBank kTest8;
extern const TestBank kTest9;
extern const TestBank kTest10;

}  // namespace kvizor::banks
