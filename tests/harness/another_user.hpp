// Files planted as another user (`nobody`), for tests of what a program does with a
// path that someone else could have prepared for it. Only root can become another
// user: elsewhere such tests are skipped.
#pragma once

#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvizor::harness {

struct OtherUser {
    uid_t uid;
    gid_t gid;
};

inline std::optional<OtherUser> Nobody()
{
    const passwd* user = getpwnam("nobody");
    if (user == nullptr || user->pw_uid == geteuid()) return std::nullopt;
    return OtherUser{user->pw_uid, user->pw_gid};
}

inline bool CanPlantAsAnotherUser() { return geteuid() == 0 && Nobody().has_value(); }

// Runs `plant` in a child process that has become `nobody`, groups and all; false when
// it could not, or `plant` failed.
inline bool AsAnotherUser(const std::function<bool()>& plant)
{
    const auto nobody = Nobody();
    if (!nobody) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(nobody->gid, nobody->gid, nobody->gid) != 0 ||
            setresuid(nobody->uid, nobody->uid, nobody->uid) != 0)
            _exit(2);
        _exit(plant() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kvizor::harness
