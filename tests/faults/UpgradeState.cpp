// Reads what an upgrade left in a database of a private server, for the end-to-end fault tests:
//   upgrade_state create DIR NAME             create NAME from the older database fixture
//   upgrade_state applied DIR NAME FRESH      print how many steps the run got through, judged
//                                             against FRESH, a database never upgraded; fail
//                                             when some step is half applied
//   upgrade_state com DIR NAME                print COM's names, sorted, joined by ","
//   upgrade_state same DIR NAME REFERENCE     fail unless both hold the same schema and COM
//   upgrade_state upgraded DIR NAME           fail unless NAME holds the schema that a whole run
//                                             leaves in the older database
//                                             (tests/fixtures/upgraded-schema.txt)
// DIR is the folder private-firebird-server started its server in.
#include "FaultSupport.h"
#include "UpgradeFixtures.h"

#include <cstdio>
#include <iostream>

namespace {

const char* const Usage =
    "usage: upgrade_state create|applied|com|same|upgraded DIR NAME [OTHER]\n";

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

int Run(const std::string& command, const faults::ServerFolder& server, const std::string& name,
        const std::string& other) {
    const std::string database = server.database(name);
    const fbtest::Login login = server.sysdba();
    if (command == "create") {
        fbtest::CreateDatabase(database, faults::OlderDatabase(), login);
        return 0;
    }
    if (command == "applied" && !other.empty()) {
        const auto applied =
            faults::StepsApplied(faults::ScriptObjects(server.database(other), login),
                                 faults::ScriptObjects(database, login));
        if (!applied) {
            std::cout << "half applied\n";
            return 1;
        }
        std::cout << *applied << "\n";
        return 0;
    }
    if (command == "com") {
        std::cout << Joined(faults::ComNames(database, login)) << "\n";
        return 0;
    }
    if (command == "same" && !other.empty()) {
        const std::string reference = server.database(other);
        const bool schema = faults::Schema(database, login) == faults::Schema(reference, login);
        const bool com = faults::ComNames(database, login) == faults::ComNames(reference, login);
        if (!schema)
            std::cout << "the schemas differ\n";
        if (!com)
            std::cout << "COM differs: " << Joined(faults::ComNames(database, login)) << "\n";
        return schema && com ? 0 : 1;
    }
    if (command == "upgraded") {
        const std::string differences = fixtures::UpgradedSchemaDifferences(database, login);
        std::cout << differences;
        return differences.empty() ? 0 : 1;
    }
    std::cerr << Usage;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << Usage;
        return 2;
    }
    try {
        return Run(argv[1], faults::ServerFolder::Read(argv[2]), argv[3], argc > 4 ? argv[4] : "");
    } catch (const std::exception& error) {
        std::cerr << "upgrade_state: " << error.what() << "\n";
        return 3;
    }
}
