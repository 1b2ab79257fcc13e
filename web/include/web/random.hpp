// Secrets and ids from the system's random source.
#pragma once

#include <cstddef>
#include <string>

namespace kvizor::web {

// `bytes` random bytes as twice as many lowercase hexadecimal digits. Throws
// std::system_error when the system has no randomness to give.
std::string RandomHex(std::size_t bytes);

}  // namespace kvizor::web
