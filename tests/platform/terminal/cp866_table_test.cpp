// The code page 866 table against the system's converter: for bytes 128 to 255 the
// table must give the characters that `iconv -f CP866 -t UTF-8` gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "terminal/cp866.hpp"

namespace kvizor::cp866 {
namespace {

// The UTF-8 that iconv makes of the bytes 128 to 255, in order.
std::string IconvUpperHalf()
{
    const auto path = std::filesystem::temp_directory_path() / ("kvizor-cp866-" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(path, std::ios::binary);
        for (int b = 128; b < 256; ++b) out.put(static_cast<char>(b));
    }
    std::string utf8;
    const std::string command = "iconv -f CP866 -t UTF-8 '" + path.string() + "'";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) utf8.append(chunk, n);
        if (::pclose(pipe) != 0) utf8.clear();
    }
    std::filesystem::remove(path);
    return utf8;
}

std::size_t Utf8Length(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    return 4;
}

TEST(Cp866TableAgainstIconv, UpperHalfGivesTheSameCharacters)
{
    const std::string fromIconv = IconvUpperHalf();
    ASSERT_FALSE(fromIconv.empty()) << "iconv -f CP866 -t UTF-8 did not run";

    std::size_t at = 0;
    for (int b = 128; b < 256; ++b) {
        ASSERT_LT(at, fromIconv.size()) << "iconv gave fewer characters than bytes";
        const std::size_t size = Utf8Length(static_cast<unsigned char>(fromIconv[at]));
        EXPECT_EQ(GlyphOf(static_cast<std::uint8_t>(b)), fromIconv.substr(at, size)) << "byte " << b;
        at += size;
    }
    EXPECT_EQ(at, fromIconv.size()) << "iconv gave more characters than bytes";
}

}  // namespace
}  // namespace kvizor::cp866
