/*
 * Finds the running program's file through /proc/self/exe and derives its folder by cutting at the
 * last slash.
 */
#include "ProgramFile.h"

#include <climits>
#include <unistd.h>

std::string ProgramFilePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string ProgramFolder() {
    const std::string path = ProgramFilePath();
    const auto slash = path.rfind('/');
    // "/opt/x/prog" gives "/opt/x"; an empty path (readlink failed) gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}
