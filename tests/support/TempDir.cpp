/*
 * Creates a unique folder under the system temp folder through mkdtemp, and removes it with all
 * its contents on destruction, ignoring any error.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvanta-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer itself, so the pattern becomes the folder's path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temp folder from " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::allowServer() {
    const passwd* firebird = getpwnam("firebird");
    if (!firebird || chown(path_.c_str(), firebird->pw_uid, firebird->pw_gid) != 0 ||
        chmod(path_.c_str(), 0770) != 0)
        throw std::runtime_error("cannot hand " + path_ + " to user firebird");
}

} // namespace testsupport
