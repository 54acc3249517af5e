// A temp folder for a test, without anything of the Firebird client.
#pragma once

#include <string>

namespace testsupport {

// A fresh folder under the system temp folder, removed with all it holds on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Hands the folder to the Firebird server's user (mode 0770) so that a database created
    // through the server can live in it.
    void allowServer();

private:
    std::string path_;
};

} // namespace testsupport
