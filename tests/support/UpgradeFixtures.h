// The fixtures of the whole-run tests (tests/fixtures): the older database they start from and the
// schema that a whole upgrade run must leave in it, written down once from a real run rather than
// derived from the upgrade script under test.
#pragma once

#include "FirebirdTestSupport.h"

#include <string>

namespace fixtures {

// The script of older-database.sql, for fbtest::CreateDatabase.
std::string OlderDatabase();

// Where the user tables of `database` differ from upgraded-schema.txt, one line per difference:
// a table missing or not listed there, a column missing, extra, or of another type, length or
// character set. Empty when they match.
std::string UpgradedSchemaDifferences(const std::string& database,
                                      const fbtest::Login& login = fbtest::EmbeddedLogin());

} // namespace fixtures
