// kvz: the test programs in one. Each test is run under its own name, a symbolic link
// to this program (kvz1 to kvz10), so that the engine and the C++ run-time linked into
// it are there once for all of them.
#include "banks/banks.hpp"
#include "testrun/run.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The name the program was started under, without its folder.
std::string_view StartedAs(int argc, char** argv)
{
    const std::string_view path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    return path.substr(path.rfind('/') + 1);
}

// The name as it goes into one line of a message: no control character reaches the terminal.
std::string Printable(std::string_view name)
{
    std::string shown;
    for (const char c : name) shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return shown;
}

}  // namespace

int main(int argc, char** argv)
{
    using kvizor::banks::kBanks;
    const std::string_view name = StartedAs(argc, argv);
    for (std::size_t i = 0; i < kBanks.size(); ++i)
        if (kBanks[i].program == name) return kvizor::testrun::RunTest(*kBanks[i].bank, static_cast<int>(i) + 1);

    const std::string shown = Printable(name);
    std::fprintf(stderr, "kvz: start me as %.*s to %.*s, the test's name; I was started as %s\n",
                 static_cast<int>(kBanks.front().program.size()), kBanks.front().program.data(),
                 static_cast<int>(kBanks.back().program.size()), kBanks.back().program.data(), shown.c_str());
    return 1;
}
