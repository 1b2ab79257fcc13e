#include "jobs/job_group.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

// Beyond this many, a member's files are opened for each look and closed again.
constexpr int kMostFilesKept = 256;

// The whole of a /proc file from its start, '\0' after it; -1 when it cannot be read,
// as when its process is gone. The file stays open in fd where keep says so: reading a
// kept file from its start again has the kernel write it anew. The kernel writes such a
// file a page at a time at least, so a read that falls short of both is its end.
ssize_t ReadAll(int& fd, const char* path, std::vector<char>& buffer, bool keep)
{
    constexpr std::size_t kSurelyWhole = 3072;
    if (fd < 0 && (fd = ::open(path, O_RDONLY | O_CLOEXEC)) < 0) return -1;
    std::size_t size = 0;
    bool failed = false;
    for (;;) {
        if (buffer.size() < size + 1024) buffer.resize(size + 4096);
        const std::size_t room = buffer.size() - size - 1;
        const ssize_t n = ::pread(fd, buffer.data() + size, room, static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        failed = n < 0;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room && static_cast<std::size_t>(n) < kSurelyWhole) break;
    }
    if (!keep || failed) {
        ::close(fd);
        fd = -1;
    }
    if (failed) return -1;
    buffer[size] = '\0';
    return static_cast<ssize_t>(size);
}

// The pids of a children list, "12 34 ".
template <typename Add>
void EachPid(const char* list, Add add)
{
    for (char* end = nullptr;; list = end) {
        const long pid = std::strtol(list, &end, 10);
        if (end == list) return;
        if (pid > 0) add(static_cast<pid_t>(pid));
    }
}

}  // namespace

bool CanLookAtOtherProcesses()
{
#if defined(__linux__)
    return ::access("/proc/self/stat", R_OK) == 0;
#else
    return false;
#endif
}

JobGroup::JobGroup(pid_t group, pid_t root) : group_(group), root_(root), self_(::getpid())
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(root), static_cast<int>(root));
    childrenListed_ = ::access(path, R_OK) == 0;
}

JobGroup::~JobGroup()
{
    for (auto& entry : known_) Forget(entry.second);
}

bool JobGroup::MayKeepMore() const { return childrenListed_ && filesKept_ < kMostFilesKept; }

void JobGroup::Forget(Files& files)
{
    for (int* fd : {&files.stat, &files.children}) {
        if (*fd < 0) continue;
        ::close(*fd);
        *fd = -1;
        --filesKept_;
    }
}

bool JobGroup::ReadStat(pid_t pid, Files& files, Stat& stat)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const bool kept = files.stat >= 0;
    if (ReadAll(files.stat, path, buffer_, kept || MayKeepMore()) < 0) {
        if (kept) --filesKept_;
        Forget(files);
        return false;
    }
    if (!kept && files.stat >= 0) ++filesKept_;
    // pid (name) state parent group session tty foreground flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice threads ...; the name may hold
    // blanks and parentheses.
    const char* field = std::strrchr(buffer_.data(), ')');
    if (field == nullptr || field[1] != ' ' || field[2] == '\0') return false;
    stat.state = field[2];
    field += 3;
    long values[18] = {};
    char* end = nullptr;
    for (long& value : values) {
        value = std::strtol(field, &end, 10);
        if (end == field) return false;
        field = end;
    }
    stat.parent = static_cast<pid_t>(values[0]);
    stat.group = static_cast<pid_t>(values[1]);
    stat.threads = values[17];
    return true;
}

void JobGroup::AddChildren(pid_t pid, const Stat& stat, Files& files, std::vector<pid_t>& queue)
{
    const auto add = [&queue](pid_t child) { queue.push_back(child); };
    char path[96];
    if (stat.threads <= 1) {
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(pid), static_cast<int>(pid));
        const bool kept = files.children >= 0;
        if (ReadAll(files.children, path, buffer_, kept || MayKeepMore()) < 0) {
            if (kept) --filesKept_;
            return;
        }
        if (!kept && files.children >= 0) ++filesKept_;
        EachPid(buffer_.data(), add);
        return;
    }
    // A process that another thread forked is listed among that thread's children.
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR* tasks = ::opendir(path);
    if (tasks == nullptr) return;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        char children[sizeof path + sizeof task->d_name + 16];
        std::snprintf(children, sizeof children, "%s/%s/children", path, task->d_name);
        int fd = -1;
        if (ReadAll(fd, children, buffer_, false) > 0) EachPid(buffer_.data(), add);
    }
    ::closedir(tasks);
}

JobGroup::Look JobGroup::LookAgain()
{
    if (!childrenListed_) return ScanAll();
    Look look;
    for (auto& entry : known_) entry.second.seen = false;
    Files& rootFiles = known_[root_];
    rootFiles.seen = true;
    Stat rootStat;
    std::vector<pid_t> queue;
    if (ReadStat(root_, rootFiles, rootStat)) {
        look.rootState = rootStat.state;
        look.rootParent = rootStat.parent;
        AddChildren(root_, rootStat, rootFiles, queue);
    }
    while (!queue.empty()) {
        const pid_t pid = queue.back();
        queue.pop_back();
        if (pid == self_ || pid == root_) continue;
        Files& files = known_[pid];
        if (files.seen) continue;
        files.seen = true;
        Stat stat;
        if (!ReadStat(pid, files, stat) || stat.group != group_ || stat.state == 'Z' || stat.state == 'X') continue;
        if (stat.state == 'T' && stat.parent != root_ && look.stopped == 0) look.stopped = pid;
        if (stat.state != 'T' && stat.state != 't') ++look.running;
        AddChildren(pid, stat, files, queue);
    }
    for (auto it = known_.begin(); it != known_.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        Forget(it->second);
        it = known_.erase(it);
    }
    return look;
}

// Without the kernel's lists of children, every process of the machine is looked at.
JobGroup::Look JobGroup::ScanAll()
{
    Look look;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return look;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        Files files;
        Stat stat;
        if (!ReadStat(pid, files, stat)) continue;
        if (pid == root_) {
            look.rootState = stat.state;
            look.rootParent = stat.parent;
        }
        if (stat.group != group_ || stat.state == 'Z' || stat.state == 'X') continue;
        if (stat.state == 'T' && stat.parent != root_ && look.stopped == 0) look.stopped = pid;
        if (stat.state != 'T' && stat.state != 't') ++look.running;
    }
    ::closedir(proc);
    return look;
}

}  // namespace kvizor::platform
