// The file a recording goes to, opened so that nobody else can aim it at a file of the
// user's. The path is walked one folder at a time through descriptors, each step taken
// on what the step before opened, so that nothing changes between a check and its use:
// a symbolic link is followed only when the user or root made it, or when it lies in
// a folder that only the user or root can write to (as the kernel's protected_symlinks
// keeps /tmp, but on every part of the path and in every folder that others can write
// to). An existing file is replaced only when it is a regular file of the user's own
// with no other name (hard link); a FIFO or a device is never opened.
#pragma once

#include <string>

namespace kvizor::platform {

struct RecordingFile {
    int fd = -1;          // open for writing and emptied; -1 when not
    std::string problem;  // when not: why, in a few words for one line
};

RecordingFile OpenRecordingFile(const std::string& path);

}  // namespace kvizor::platform
