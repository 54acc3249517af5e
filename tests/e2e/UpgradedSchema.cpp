// Checks, for the end-to-end tests, that an embedded database holds the schema that a whole run
// leaves in the older database (tests/fixtures/upgraded-schema.txt):
//   upgraded_schema DATABASE
// prints the differences and fails when there are any.
#include "UpgradeFixtures.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: upgraded_schema DATABASE\n";
        return 2;
    }
    try {
        const std::string differences = fixtures::UpgradedSchemaDifferences(argv[1]);
        std::cout << differences;
        return differences.empty() ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "upgraded_schema: " << error.what() << "\n";
        return 3;
    }
}
