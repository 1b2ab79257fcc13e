/*
 * Gives a server a private folder under a parent directory and clears away those left by servers
 * that have ended. Make sweeps the parent first, then creates a uniquely named folder and holds an
 * exclusive flock on a file inside it for as long as the object lives. The system drops that lock
 * when its holder ends, however it ends, so a sweep by another server can tell a live folder from
 * a dead one by trying the lock. The destructor empties and removes the folder before it lets the
 * lock go.
 */
#include "web/server_folder.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvizor::web {
namespace {

constexpr const char* kLockName = "lock";
// A folder with no lock is being made, unless it is older than this.
constexpr time_t kUnlockedGrace = 60;

// Everything inside the folder open as folder, removed through descriptors: a link is
// removed, never followed.
void RemoveContents(int folder)
{
    const int listed = dup(folder);
    if (listed < 0) return;
    // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and
    // folder stays open for the calls below and for the caller.
    DIR* dir = fdopendir(listed);
    if (dir == nullptr) {
        close(listed);
        return;
    }
    for (const dirent* entry; (entry = readdir(dir)) != nullptr;) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            const int inner = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                RemoveContents(inner);
                close(inner);
            }
            unlinkat(folder, entry->d_name, AT_REMOVEDIR);
        } else {
            unlinkat(folder, entry->d_name, 0);
        }
    }
    closedir(dir);
}

// Whether the folder (open, this user's) is a server's that is gone: its lock is free.
// The lock, when taken, is held until descriptor lock is closed.
bool Abandoned(int folder, const struct stat& status, int& lock)
{
    lock = openat(folder, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Made at 1000, a folder with no lock is spared at 1060 and abandoned from 1061. An open that
    // fails for another reason, such as a link named lock, leaves the folder alone.
    if (lock < 0) return errno == ENOENT && status.st_mtime + kUnlockedGrace < time(nullptr);
    struct stat lockStatus {};
    // LOCK_NB makes a live server's lock fail at once instead of stalling the sweep.
    return fstat(lock, &lockStatus) == 0 && S_ISREG(lockStatus.st_mode) && flock(lock, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

int RemoveStaleServerFolders(const std::string& parent)
{
    const int top = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return 0;
    const int listed = dup(top);
    DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) close(listed);
        close(top);
        return 0;
    }
    int removed = 0;
    for (const dirent* entry; (entry = readdir(dir)) != nullptr;) {
        if (!std::string_view(entry->d_name).starts_with(kServerFolderPrefix)) continue;
        struct stat status {};
        if (fstatat(top, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != geteuid())
            continue;
        const int folder = openat(top, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        // The very folder looked at, not one put in its place since.
        struct stat opened {};
        int lock = -1;
        if (fstat(folder, &opened) == 0 && opened.st_ino == status.st_ino && opened.st_dev == status.st_dev &&
            opened.st_uid == geteuid() && Abandoned(folder, opened, lock)) {
            RemoveContents(folder);
            if (unlinkat(top, entry->d_name, AT_REMOVEDIR) == 0) ++removed;
        }
        // Closed only after the removal, and also when Abandoned said no, since it may leave lock
        // open then.
        if (lock >= 0) close(lock);
        close(folder);
    }
    closedir(dir);
    close(top);
    return removed;
}

bool ServerFolder::Make(const std::string& parent, std::string& error)
{
    RemoveStaleServerFolders(parent);
    std::string folder = parent + "/" + kServerFolderPrefix + "XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        error = std::string("cannot make a folder in ") + parent + ": " + std::strerror(errno);
        return false;
    }
    const std::string lockPath = folder + "/" + kLockName;
    // The flock belongs to the open file, which a child would share: O_CLOEXEC keeps a started
    // program from holding it after the server ends.
    lock_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        // Built before the cleanup, whose calls may change errno.
        error = "cannot lock " + lockPath + ": " + std::strerror(errno);
        if (lock_ >= 0) close(lock_);
        lock_ = -1;
        unlink(lockPath.c_str());
        rmdir(folder.c_str());
        return false;
    }
    // Set only on success, so after a failed Make the destructor has nothing to remove.
    path_ = folder;
    return true;
}

ServerFolder::~ServerFolder()
{
    if (path_.empty()) return;
    const int folder = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        RemoveContents(folder);
        close(folder);
    }
    rmdir(path_.c_str());
    if (lock_ >= 0) close(lock_);
}

}  // namespace kvizor::web
