// Loading an audio library at run time. The libraries are loaded when a device is first
// opened, not linked: a program that never plays a tune does not pay for loading them,
// and runs without them installed.
#pragma once

#include <dlfcn.h>

namespace kvizor::platform::live {

template <class F>
bool Bind(void* library, const char* name, F*& function)
{
    function = reinterpret_cast<F*>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace kvizor::platform::live
