// The single-instance lock, in-process. flock locks belong to open file descriptions, and every
// acquisition opens the lock file anew, so a second acquisition in this process meets the first
// exactly as a copy in another process would; one check asks another process all the same.
#include "SingleInstance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using enum SingleInstanceLock;

const char* const LockName = "OneCopyMutex";

void SetOrUnset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Whether another process finds the lock at path held: util-linux flock, without waiting.
bool HeldForAnotherProcess(const std::string& path) {
    const char* const argv[] = {"flock", "--nonblock", path.c_str(), "true", nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "flock", nullptr, nullptr, const_cast<char* const*>(argv), environ))
        return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path() / "single-instance-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        runtime_ = root_ + "/runtime";
        fs::create_directory(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_SESSION_ID", "TMPDIR"})
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        unsetenv("XDG_SESSION_ID");
    }
    void TearDown() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_SESSION_ID", "TMPDIR"})
            unsetenv(name);
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(root_);
    }

    static void Session(const char* id) { SetOrUnset("XDG_SESSION_ID", id); }

    std::string root_, runtime_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(SingleInstanceTest, LivesInAFolderOfTheLoginSession) {
    Session("3");
    EXPECT_EQ(SingleInstanceLockPath(LockName), runtime_ + "/session-3/OneCopyMutex");
    struct stat info {};
    ASSERT_EQ(lstat((runtime_ + "/session-3").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());

    Session("");
    EXPECT_EQ(SingleInstanceLockPath(LockName), runtime_ + "/OneCopyMutex");
    Session(nullptr);
    EXPECT_EQ(SingleInstanceLockPath(LockName), runtime_ + "/OneCopyMutex");

    // Without a runtime folder: a private folder of the user's under the temporary folder.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", root_.c_str(), 1);
    Session("c2");
    EXPECT_EQ(SingleInstanceLockPath(LockName),
              root_ + "/runtime-" + std::to_string(getuid()) + "/session-c2/OneCopyMutex");
}

TEST_F(SingleInstanceTest, RefusedInTheSameSessionGrantedInAnother) {
    Session("3");
    ASSERT_EQ(AcquireSingleInstanceLock(LockName), Acquired);
    EXPECT_EQ(AcquireSingleInstanceLock(LockName), HeldElsewhere);
    EXPECT_TRUE(HeldForAnotherProcess(SingleInstanceLockPath(LockName)));

    Session("4");
    EXPECT_FALSE(HeldForAnotherProcess(SingleInstanceLockPath(LockName)));
    EXPECT_EQ(AcquireSingleInstanceLock(LockName), Acquired);
    EXPECT_EQ(AcquireSingleInstanceLock(LockName), HeldElsewhere);

    // Without a session the lock is the user's, apart from those of the sessions.
    Session(nullptr);
    EXPECT_EQ(AcquireSingleInstanceLock(LockName), Acquired);
    EXPECT_EQ(AcquireSingleInstanceLock(LockName), HeldElsewhere);
}

TEST_F(SingleInstanceTest, AnUnusableSessionFolderLeavesNoGuard) {
    const struct {
        const char* session;
        std::function<void(const std::string& folder)> prepare;
    } cases[] = {
        {"file", [](const std::string& folder) { std::ofstream(folder) << "x"; }},
        {"open-to-all",
         [](const std::string& folder) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::all);
         }},
        {"link",
         [this](const std::string& folder) {
             fs::create_directory(root_ + "/elsewhere");
             fs::create_directory_symlink(root_ + "/elsewhere", folder);
         }},
        {"../escape", [](const std::string&) {}},
    };
    for (const auto& c : cases) {
        c.prepare(runtime_ + "/session-" + c.session);
        Session(c.session);
        EXPECT_EQ(SingleInstanceLockPath(LockName), "") << c.session;
        EXPECT_EQ(AcquireSingleInstanceLock(LockName), Unavailable) << c.session;
    }

    // A private folder of ours that is there already serves.
    fs::create_directory(runtime_ + "/session-7");
    fs::permissions(runtime_ + "/session-7", fs::perms::owner_all);
    Session("7");
    EXPECT_EQ(AcquireSingleInstanceLock(LockName), Acquired);
}

} // namespace
