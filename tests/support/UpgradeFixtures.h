// The fixtures of the whole-run tests (tests/fixtures): the older database they start from and the
// schema that a whole upgrade run must leave in it, written down once from a real run rather than
// derived from the upgrade script under test.
#pragma once

#include "FirebirdTestSupport.h"

#include <string>
#include <vector>

namespace fixtures {

// The script of older-database.sql, for fbtest::CreateDatabase.
std::string OlderDatabase();

// Where the user tables of `database` differ from upgraded-schema.txt, one line per difference:
// a table missing or not listed there, a column missing, extra, or of another type, length or
// character set. Empty when they match.
std::string UpgradedSchemaDifferences(const std::string& database,
                                      const fbtest::Login& login = fbtest::EmbeddedLogin());

// The lines of a rerun that finds every table and column there (rerun-log.txt), without the
// completion line.
std::vector<std::string> RerunLog();

// Two AFTER CREATE TABLE triggers: the first creates HIST_<table> through EXECUTE STATEMENT, the
// second AUD_<that table>; with a table AUD_HIST_EQUIP there already, CREATE TABLE EQUIP is refused
// from inside them.
extern const char* const NestedCreateTableTriggers;
// An AFTER ALTER TABLE trigger that runs ALTER TABLE EQUIP ADD IP VARCHAR(15) once more after that
// statement: the repeated ADD is refused for the statement's very own column, inside the trigger.
extern const char* const AddIpAgainTrigger;

} // namespace fixtures
