// The one way a program ends, early or at its end: a console throws a ProgramStop with
// the exit status, the top of the program catches it, and main returns the status once
// everything the program took has been given back by the destructors, in order. Only
// the signal paths end a program from where it is (signals.hpp).
#pragma once

namespace kvizor::platform {

struct ProgramStop {
    int status;
};

}  // namespace kvizor::platform
