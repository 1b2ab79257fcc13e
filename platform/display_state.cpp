#include "display_state.hpp"

#include <charconv>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

constexpr std::uint32_t kMagic = 0x4B565A31;  // "KVZ1"
// The seals FromEnvironment insists on: with the size fixed, touching the mapping cannot run past
// the end of a shrunken file.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW;

DisplayState* Map(int fd)
{
    void* p = mmap(nullptr, sizeof(DisplayState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<DisplayState*>(p);
}

}  // namespace

std::optional<DisplayStateBlock> DisplayStateBlock::Create()
{
    const int fd = memfd_create("kvizor-display", MFD_ALLOW_SEALING);  // inherited across exec on purpose
    if (fd < 0) return std::nullopt;
    // Sealed at its size, so that no program it is handed to can shrink it under the others.
    if (ftruncate(fd, sizeof(DisplayState)) != 0 || fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) {
        close(fd);
        return std::nullopt;
    }
    DisplayState* state = Map(fd);
    if (!state) {
        close(fd);
        return std::nullopt;
    }
    *state = {kMagic, DisplayMode::Startup, 0, 0, 0, -1, -1};
    setenv(kVariable, std::to_string(fd).c_str(), 1);
    return DisplayStateBlock(state, fd);
}

std::optional<DisplayStateBlock> DisplayStateBlock::FromEnvironment()
{
    const char* value = std::getenv(kVariable);
    if (value == nullptr) return std::nullopt;
    int fd = -1;
    const auto end = value + std::strlen(value);
    if (std::from_chars(value, end, fd).ptr != end || fd < 0) return std::nullopt;
    // Only a sealed shared-memory file of the right size is taken, never some other descriptor.
    struct stat st{};
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSeals) != kSeals || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(sizeof(DisplayState)))
        return std::nullopt;
    DisplayState* state = Map(fd);
    if (!state) return std::nullopt;
    if (state->magic != kMagic) {
        munmap(state, sizeof(DisplayState));
        return std::nullopt;
    }
    return DisplayStateBlock(state, fd);
}

void DisplayStateBlock::Release()
{
    munmap(state_, sizeof(DisplayState));
    close(fd_);
    state_ = nullptr;
    fd_ = -1;
}

}  // namespace kvizor::platform
