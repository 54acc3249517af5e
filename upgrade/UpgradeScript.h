#pragma once

#include <span>

// One step of the upgrade: a statement executed on its own, and the line that the log receives
// when it fails.
struct UpgradeStep {
    const char* statement; // one SQL statement, no terminating semicolon, no parameters
    const char* message;   // nullptr for the silent step (the DELETE that empties COM)
    // The steps that refill COM run as one group in a transaction of their own: either all of
    // them take effect or none.
    bool refillsCom = false;
};

// The steps of the upgrade, in execution order. Later steps alter tables that earlier ones
// create, and the refill of COM must directly follow its DELETE, so the order matters.
std::span<const UpgradeStep> UpgradeScript();
