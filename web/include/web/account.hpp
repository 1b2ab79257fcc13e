// The account kvizor-web runs as. Started as root, it gives root up for good once it
// listens, so that no pupil's program ever runs as root.
#pragma once

#include <string>
#include <sys/types.h>

namespace kvizor::web {

inline constexpr const char* kDefaultUser = "nobody";

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool change = false;  // false: the server stays the account it was started as
};

// The account to run as: when the server runs as root, user (kDefaultUser when
// empty), never root itself; otherwise user must be empty or the server's own account.
// False, with error set, when there is no such account or it cannot be taken.
bool ChooseAccount(const std::string& user, Account& account, std::string& error);

// Becomes account: its group alone (no supplementary groups), then its group, then its
// user, in that order, since each step needs the privilege the next one gives up; then
// checks that none of root's ids is left and that root cannot be taken back.
bool BecomeAccount(const Account& account, std::string& error);

}  // namespace kvizor::web
