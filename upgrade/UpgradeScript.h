#pragma once

#include <span>

// One step of the upgrade: a statement executed on its own, the line that the log receives when
// it is refused because what it creates is there already, and what it creates.
struct UpgradeStep {
    const char* statement; // one SQL statement, no terminating semicolon, no parameters
    const char* message;   // nullptr for the silent step (the DELETE that empties COM)
    // The step's own object: the table it creates or adds to, and the column it adds (nullptr for
    // a CREATE TABLE). Both nullptr for the steps of COM.
    const char* table = nullptr;
    const char* column = nullptr;
    // The steps that refill COM run as one group in a transaction of their own: either all of
    // them take effect or none.
    bool refillsCom = false;
    // The statement for a connection in SQL dialect 1, where double quotes delimit a string and
    // cannot quote a name: the name bare. nullptr where `statement` serves every dialect.
    const char* dialect1Statement = nullptr;
};

// The steps of the upgrade, in execution order. Later steps alter tables that earlier ones
// create, and the refill of COM must directly follow its DELETE, so the order matters.
std::span<const UpgradeStep> UpgradeScript();
