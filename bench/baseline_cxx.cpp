// The C baseline again, as a C++ program linked with libstdc++: the part of a C++
// program's start-up that is the C++ library's own, before it does any work.
#include <cstdlib>
#include <string>
#include <unistd.h>

int main()
{
    const char* bytes = std::getenv("KVZBENCH_BYTES");
    const std::string out = bytes ? bytes : "";
    for (std::size_t at = 0; at < out.size();) {
        const ssize_t put = ::write(1, out.data() + at, out.size() - at);
        if (put <= 0) return 1;
        at += static_cast<std::size_t>(put);
    }
    return 0;
}
