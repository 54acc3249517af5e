#pragma once

#include <string>

// The single-instance guard: an exclusive lock on a file of the given name in the folder of the
// login session. That is a private subfolder "session-$XDG_SESSION_ID" of the user's runtime
// folder ($XDG_RUNTIME_DIR, or a private folder of the user's under the system's temporary
// folder); without XDG_SESSION_ID, the runtime folder itself. So copies started in two logins of
// the same user do not see each other. The operating system releases the lock when the holding
// process ends, however it ends, so a lock left by a process that died never blocks.
enum class SingleInstanceLock {
    Acquired,      // this process holds the lock until it ends
    HeldElsewhere, // another process holds it: another copy is running
    Unavailable,   // the lock could not be created or opened: go on without a guard
};

// Takes the lock, never waiting. On success the lock is kept for the life of the process.
SingleInstanceLock AcquireSingleInstanceLock(const std::string& name);

// Where the lock of that name lives ("" when no folder can be worked out).
std::string SingleInstanceLockPath(const std::string& name);
