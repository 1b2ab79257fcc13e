#include "speaker/recording_file.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kvizor::platform {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's path walk

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Descriptor() { Reset(-1); }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    void Reset(int fd)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int fd_;
};

RecordingFile Fails(std::string problem) { return {-1, std::move(problem)}; }
RecordingFile FailsWith(int error) { return Fails(std::strerror(error)); }

// The parts of a path; empty ones ("a//b") are none.
void PutInFront(std::deque<std::string>& parts, std::string_view path)
{
    std::deque<std::string> own;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) own.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    parts.insert(parts.begin(), own.begin(), own.end());
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Whether a link may be followed: made by the user or by root, who could write the file
// anyway, or lying in a folder that nobody but the user and root can change.
bool Trusted(const struct stat& link, const struct stat& folder)
{
    const uid_t user = geteuid();
    if (link.st_uid == user || link.st_uid == 0) return true;
    const bool othersWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite && (folder.st_uid == user || folder.st_uid == 0);
}

}  // namespace

RecordingFile OpenRecordingFile(const std::string& path)
{
    if (path.empty()) return Fails("no file named");
    std::deque<std::string> parts;
    PutInFront(parts, path);
    // A last part that must be a folder ("name/", "name/.") is no file.
    bool folderNamed = path.back() == '/';
    const auto startAt = [](bool root) {
        return Descriptor(::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    };
    Descriptor folder = startAt(path.front() == '/');
    std::string walked = path.front() == '/' ? "/" : "";  // the folder reached, as the user would name it
    if (!folder) return FailsWith(errno);
    int links = 0;

    while (!parts.empty()) {
        const std::string name = std::move(parts.front());
        parts.pop_front();
        const bool last = parts.empty();
        if (name == "." || name == "..") {
            if (name == "..") {
                folder = Descriptor(::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!folder) return FailsWith(errno);
            }
            walked = Join(walked, name);
            if (last) folderNamed = true;
            continue;
        }
        const std::string here = Join(walked, name);

        if (last && !folderNamed) {
            // A new file is the user's own, wherever it is made.
            const int fd =
                ::openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) return {fd, {}};
            if (errno != EEXIST) return FailsWith(errno);
        }

        // What is there, itself: a link is opened as the link.
        Descriptor node(::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!node) return FailsWith(errno);
        struct stat st {};
        if (::fstat(node.Get(), &st) != 0) return FailsWith(errno);

        if (S_ISLNK(st.st_mode)) {
            struct stat holder {};
            if (::fstat(folder.Get(), &holder) != 0) return FailsWith(errno);
            if (!Trusted(st, holder))
                return Fails(here + " is a symbolic link of another user's in a folder that others can write to");
            if (++links > kMaxLinks) return FailsWith(ELOOP);
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(node.Get(), "", target, sizeof target);
            if (size < 0) return FailsWith(errno);
            if (size == 0 || static_cast<std::size_t>(size) == sizeof target)
                return FailsWith(size == 0 ? ENOENT : ENAMETOOLONG);
            const std::string_view to(target, static_cast<std::size_t>(size));
            if (last && to.back() == '/') folderNamed = true;
            PutInFront(parts, to);
            if (to.front() == '/') {
                folder = startAt(true);
                if (!folder) return FailsWith(errno);
                walked.assign(1, '/');  // not = "/", which g++ 12 warns of wrongly (-Wrestrict)
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (last) return Fails("it is a folder");
            folder = std::move(node);
            walked = here;
            continue;
        }
        if (!last || folderNamed) return FailsWith(ENOTDIR);

        // A file that is there already is emptied: it must be one the user may lose.
        if (!S_ISREG(st.st_mode)) return Fails("it is not a regular file");
        if (st.st_uid != geteuid()) return Fails("it is another user's file");
        if (st.st_nlink != 1) return Fails("the file has other names (hard links) that would lose their contents too");
        // Opened by its name once more, to write: it must still be the file looked at.
        Descriptor file(
            ::openat(folder.Get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!file || ::fstat(file.Get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino ||
            opened.st_nlink != 1)
            return Fails("it was changed while it was being opened");
        if (::ftruncate(file.Get(), 0) != 0 ||
            ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
            return FailsWith(errno);
        return {file.Release(), {}};
    }
    return Fails("it is a folder");
}

}  // namespace kvizor::platform
