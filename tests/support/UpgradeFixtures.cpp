/*
 * Reads fixture files from FIXTURES_DIR and compares a database's user tables with
 * upgraded-schema.txt. Both sides become the same map from table name to column lines:
 * ReadUpgradedSchema parses the file, and StoredTables queries the system tables and spells each
 * column through ColumnLine. UpgradedSchemaDifferences walks both maps and collects one line per
 * difference, with CompareColumns comparing the columns position by position.
 */
#include "UpgradeFixtures.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fixtures {
namespace {

// Each table's column lines, as upgraded-schema.txt writes them.
using Tables = std::map<std::string, std::vector<std::string>>;

// Reads the whole file into one string; a file that cannot be opened throws, naming its full path.
std::string FixtureText(const std::string& name) {
    const std::string path = std::string(FIXTURES_DIR) + "/" + name;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line without a leading space names a table, and each indented line is a column of the last
// table named, kept without its leading spaces. Blank lines and lines starting with # are skipped,
// and a column line before any table throws.
Tables ReadUpgradedSchema() {
    std::istringstream text(FixtureText("upgraded-schema.txt"));
    Tables tables;
    std::string table;
    for (std::string line; std::getline(text, line);) {
        if (line.empty() || line.starts_with('#'))
            continue;
        if (!line.starts_with(' ')) {
            table = line;
            // emplace lists a table even when it has no columns; a table named twice keeps its
            // earlier columns, and the new ones are appended to them.
            tables.emplace(table, std::vector<std::string>{});
        } else if (table.empty()) {
            throw std::runtime_error("upgraded-schema.txt: a column before any table: " + line);
        } else {
            tables[table].push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    return tables;
}

// A column in the fixture's words, from RDB$FIELDS' type, sub-type, scale, character length and
// character set name. Anything else is spelled out in numbers, so that it never matches.
std::string ColumnLine(const std::vector<std::string>& row) {
    static const std::map<std::string, std::string> fixedTypes = {
        {"10", "FLOAT"}, {"12", "DATE"}, {"13", "TIME"}};
    static const std::map<std::string, std::string> characterTypes = {{"14", "CHAR"},
                                                                      {"37", "VARCHAR"}};
    // The row holds name, type, sub-type, scale, character length and character set; at() throws
    // if it has fewer than six values.
    const std::string &name = row.at(0), &type = row.at(1), &subType = row.at(2),
                      &scale = row.at(3), &length = row.at(4), &charset = row.at(5);
    // A NUMERIC or DECIMAL is stored as an integer with a sub-type or a scale.
    if (type == "8" && (subType == "0" || subType == "<null>") && scale == "0")
        return name + " INTEGER";
    if (const auto fixed = fixedTypes.find(type); fixed != fixedTypes.end())
        return name + " " + fixed->second;
    if (const auto text = characterTypes.find(type); text != characterTypes.end())
        return name + " " + text->second + "(" + length + ") " + charset;
    // For example, a column X of type 8 with sub-type 1 and scale -2 becomes "X field type 8
    // sub-type 1 scale -2".
    return name + " field type " + type + " sub-type " + subType + " scale " + scale;
}

Tables StoredTables(const std::string& database, const fbtest::Login& login) {
    Tables tables;
    // Rows come sorted by table and then by field position, so each table's lines are in column
    // order. The LEFT JOIN keeps columns that have no character set.
    for (const auto& row : fbtest::Select(
             database,
             "SELECT TRIM(rf.RDB$RELATION_NAME), TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, "
             "f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_SCALE, f.RDB$CHARACTER_LENGTH, "
             "TRIM(cs.RDB$CHARACTER_SET_NAME) "
             "FROM RDB$RELATION_FIELDS rf "
             "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
             "JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
             "LEFT JOIN RDB$CHARACTER_SETS cs ON cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
             "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 "
             "ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION",
             login))
        tables[row.at(0)].push_back(ColumnLine({row.begin() + 1, row.end()}));
    return tables;
}

// The differences of one table's columns, position by position.
void CompareColumns(const std::string& table, const std::vector<std::string>& expected,
                    const std::vector<std::string>& stored, std::string& differences) {
    // Runs to the end of the longer list, and a position past either end reads as "nothing". With
    // two expected and three stored columns, the third yields "expected nothing".
    for (size_t i = 0; i < std::max(expected.size(), stored.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "nothing";
        const std::string have = i < stored.size() ? stored[i] : "nothing";
        if (want != have)
            differences += table + " column " + std::to_string(i + 1) + ": expected " + want +
                           ", found " + have + "\n";
    }
}

} // namespace

std::string OlderDatabase() {
    return FixtureText("older-database.sql");
}

std::string UpgradedSchemaDifferences(const std::string& database, const fbtest::Login& login) {
    // Parsed on the first call only, so every later call in the process uses that first reading.
    static const Tables expected = ReadUpgradedSchema();
    const Tables stored = StoredTables(database, login);
    std::string differences;
    for (const auto& [table, columns] : expected) {
        const auto found = stored.find(table);
        if (found == stored.end())
            differences += "table " + table + " is missing\n";
        else
            CompareColumns(table, columns, found->second, differences);
    }
    // Catches tables that are stored but not listed; their columns are not compared.
    for (const auto& [table, columns] : stored)
        if (!expected.contains(table))
            differences += "table " + table + " is not in upgraded-schema.txt\n";
    return differences;
}

std::vector<std::string> RerunLog() {
    std::istringstream text(FixtureText("rerun-log.txt"));
    std::vector<std::string> lines;
    // Drops blank and # lines and keeps the others unchanged, in file order.
    for (std::string line; std::getline(text, line);)
        if (!line.empty() && !line.starts_with('#'))
            lines.push_back(line);
    return lines;
}

const char* const NestedCreateTableTriggers = R"(
CREATE TABLE AUD_HIST_EQUIP (X INTEGER);
CREATE TRIGGER TRG_HIST AFTER CREATE TABLE POSITION 1 AS DECLARE T VARCHAR(63); BEGIN T = RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME'); IF (T NOT STARTING WITH 'HIST_' AND T NOT STARTING WITH 'AUD_') THEN EXECUTE STATEMENT 'CREATE TABLE HIST_' || T || ' (X INTEGER)'; END;
CREATE TRIGGER TRG_AUD AFTER CREATE TABLE POSITION 2 AS DECLARE T VARCHAR(63); BEGIN T = RDB$GET_CONTEXT('DDL_TRIGGER', 'OBJECT_NAME'); IF (T STARTING WITH 'HIST_') THEN EXECUTE STATEMENT 'CREATE TABLE AUD_' || T || ' (X INTEGER)'; END;
)";

const char* const AddIpAgainTrigger = R"(
CREATE TRIGGER TRG_AGAIN AFTER ALTER TABLE AS DECLARE S VARCHAR(255); BEGIN S = RDB$GET_CONTEXT('DDL_TRIGGER', 'SQL_TEXT'); IF (S STARTING WITH 'ALTER TABLE EQUIP ADD IP VARCHAR(15)') THEN EXECUTE STATEMENT S; END;
)";

} // namespace fixtures
