/*
 * Turns bytes from the kernel's random source into lowercase hex, two digits a byte, so
 * RandomHex(2) gives four characters; it throws when the source fails.
 */
#include "web/random.hpp"

#include <cerrno>
#include <sys/random.h>
#include <system_error>
#include <vector>

namespace kvizor::web {

std::string RandomHex(std::size_t bytes)
{
    std::vector<unsigned char> bits(bytes);
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
    for (std::size_t got = 0; got < bits.size();) {
        const ssize_t n = getrandom(bits.data() + got, bits.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * bytes);
    for (const unsigned char b : bits) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

}  // namespace kvizor::web
