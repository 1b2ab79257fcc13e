/*
 * Picks the user and group the server runs as, then switches the process to them. ChooseAccount
 * resolves a name through LookUp and fills an Account; its change flag is set only on the path
 * taken when the process is root. BecomeAccount acts on that flag and otherwise leaves the process
 * as it is. main calls Listen between the two, while root's privilege is still held.
 */
#include "web/account.hpp"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kvizor::web {
namespace {

bool LookUp(const std::string& name, Account& account, std::string& error)
{
    // sysconf gives -1 when it knows no limit. The size is only a first try in either case, since
    // the loop below doubles the buffer on ERANGE.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int result = 0;
    while ((result = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // An unknown name leaves found null with a result of 0, so the system's error text is added
    // only when the lookup itself failed.
    if (found == nullptr) {
        error = "no user " + name + (result != 0 ? std::string(": ") + std::strerror(result) : std::string());
        return false;
    }
    account.name = name;
    account.uid = entry.pw_uid;
    account.gid = entry.pw_gid;
    return true;
}

}  // namespace

bool ChooseAccount(const std::string& user, Account& account, std::string& error)
{
    if (geteuid() != 0) {
        account = Account{};
        account.uid = getuid();
        account.gid = getgid();
        if (user.empty()) return true;
        Account asked;
        if (!LookUp(user, asked, error)) return false;
        // Both ids must match, so a process whose real and effective users differ is refused
        // whichever of them the name fits.
        if (asked.uid == geteuid() && asked.uid == getuid()) return true;
        error = "--user " + user + " needs kvizor-web started as root";
        return false;
    }
    const std::string name = user.empty() ? kDefaultUser : user;
    if (!LookUp(name, account, error)) {
        if (user.empty()) error += ": started as root, kvizor-web needs --user NAME to run the sessions as";
        return false;
    }
    // The numbers are tested, not the name, so another name for uid 0 is refused too, as is a user
    // whose main group is root's.
    if (account.uid == 0 || account.gid == 0) {
        error = "--user " + name + " would run the pupils' programs as root: give an unprivileged user";
        return false;
    }
    account.change = true;
    return true;
}

bool BecomeAccount(const Account& account, std::string& error)
{
    if (!account.change) return true;
    // Reads errno, so it must be called straight after the step that failed.
    const auto fail = [&](const char* step) {
        error = "cannot become user " + account.name + ": " + step + ": " + std::strerror(errno);
        return false;
    };
    if (setgroups(0, nullptr) != 0) return fail("setgroups");
    if (setgid(account.gid) != 0) return fail("setgid");
    if (setuid(account.uid) != 0) return fail("setuid");

    // The saved ids count as well: a process may return to its saved id without any privilege.
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return fail("getresuid");
    // getgroups with a size of 0 only counts the supplementary groups.
    const bool allGiven = ruid == account.uid && euid == account.uid && suid == account.uid && rgid == account.gid &&
                          egid == account.gid && sgid == account.gid && getgroups(0, nullptr) == 0;
    // Root given up for good: neither the user nor the group can be taken back.
    if (!allGiven || setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0 || setegid(0) == 0) {
        error = "cannot become user " + account.name + ": root's ids could still be taken back";
        return false;
    }
    return true;
}

}  // namespace kvizor::web
