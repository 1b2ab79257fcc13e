// The server's own folder in the temporary folder, kvizor-web-server-XXXXXX (mode 0700),
// holding a lock file the server holds with flock while it runs, and the sessions'
// folders. A server that was killed leaves it behind; the next server of the same user
// removes it.
#pragma once

#include <string>

namespace kvizor::web {

inline constexpr const char* kServerFolderPrefix = "kvizor-web-server-";

// Removes from parent every folder kvizor-web-server-* of this user whose lock no
// server holds (or that has no lock, a minute after it was made), never following a
// link and never touching another user's. Returns how many it removed.
int RemoveStaleServerFolders(const std::string& parent);

class ServerFolder {
public:
    ServerFolder() = default;
    ~ServerFolder();
    ServerFolder(const ServerFolder&) = delete;
    ServerFolder& operator=(const ServerFolder&) = delete;

    // Makes this server's folder in parent and takes its lock; false, with error set,
    // when it cannot.
    bool Make(const std::string& parent, std::string& error);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_ = -1;
};

}  // namespace kvizor::web
