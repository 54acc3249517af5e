#include "SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The folder, created private (mode 0700) when it is not there. Only a folder of our own that
// nobody else may write into will do: a lock there could otherwise be someone else's to hold or
// to replace. Returns "" when the folder is unusable.
std::string OwnFolder(const std::string& folder) {
    mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return folder;
}

// The user's runtime folder, or a private folder of the user's under the temporary folder.
std::string UserFolder() {
    if (std::string runtime = Environment("XDG_RUNTIME_DIR"); !runtime.empty())
        return runtime;
    const std::string tmp = Environment("TMPDIR");
    return OwnFolder((tmp.empty() ? "/tmp" : tmp) + "/runtime-" + std::to_string(getuid()));
}

// The folder of this login session, inside the user's folder; the user's folder itself when no
// session is named. The runtime folder is shared by all sessions of a user, so without a folder
// per session copies in two logins of the same user would see each other.
std::string SessionFolder() {
    const std::string user = UserFolder();
    const std::string session = Environment("XDG_SESSION_ID");
    if (user.empty() || session.empty())
        return user;
    if (session.find('/') != std::string::npos)
        return {}; // not a name of a folder
    return OwnFolder(user + "/session-" + session);
}

} // namespace

std::string SingleInstanceLockPath(const std::string& name) {
    const std::string folder = SessionFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

SingleInstanceLock AcquireSingleInstanceLock(const std::string& name) {
    const std::string path = SingleInstanceLockPath(name);
    if (path.empty())
        return SingleInstanceLock::Unavailable;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return SingleInstanceLock::Unavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return SingleInstanceLock::Acquired; // the descriptor stays open: it is the lock
    const int reason = errno;
    close(fd);
    return reason == EWOULDBLOCK ? SingleInstanceLock::HeldElsewhere
                                 : SingleInstanceLock::Unavailable;
}
