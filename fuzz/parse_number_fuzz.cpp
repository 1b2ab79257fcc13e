// Fuzz target: testrun::ParseNumber against the reference reading of the number
// syntax (reference_number.hpp). The input is the token, any bytes.
#include "check.hpp"
#include "reference_number.hpp"
#include "testrun/console.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string token(reinterpret_cast<const char*>(data), size);
    const auto got = kvizor::testrun::ParseNumber(token);
    const auto expected = kvizor::fuzz::ReferenceParseNumber(token);
    FUZZ_CHECK(got == expected, "token \"%s\" (%zu bytes): ParseNumber gave %s%lld, the reference %s%lld",
               kvizor::fuzz::Visible(token).c_str(), size, got ? "" : "nothing ",
               got ? static_cast<long long>(*got) : 0LL, expected ? "" : "nothing ",
               expected ? static_cast<long long>(*expected) : 0LL);
    return 0;
}
