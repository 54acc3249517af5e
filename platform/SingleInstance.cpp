#include "SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string PrivateTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    folder += "/runtime-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    // Only a folder of our own will do: a lock in someone else's folder could be theirs to hold.
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return {};
    return folder;
}

} // namespace

std::string SingleInstanceLockPath(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder =
        (runtime && *runtime) ? std::string(runtime) : PrivateTemporaryFolder();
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
