#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Test-side reading of the upgrade script: what each statement does, and the columns that a
// whole run gives each table it touches.

enum class StepKind { CreateTable, AddColumn, Delete, Insert, Unknown };

struct ParsedStep {
    StepKind kind = StepKind::Unknown;
    std::string table;
    std::string column;  // CreateTable, AddColumn
    std::string type;    // CreateTable, AddColumn: INTEGER, FLOAT, DATE, TIME, CHAR(n), VARCHAR(n)
    std::string charset; // CreateTable, AddColumn: "OCTETS", "NONE", or empty for the default
    std::string value;   // Insert: the NOME it inserts
};

// Recognises exactly the statement forms that the script uses, with single blanks; anything else
// (a stray blank, a semicolon, an unknown type) is Unknown.
ParsedStep ParseStep(std::string_view statement);

struct ExpectedColumn {
    std::string name;
    std::string type;    // as written in its statement
    std::string charset; // "OCTETS", "NONE", or empty for the database's default
    friend bool operator==(const ExpectedColumn&, const ExpectedColumn&) = default;
};

struct ExpectedTable {
    std::string name;
    std::vector<ExpectedColumn> columns; // in the order the script gives them
};

// The tables the script touches, in the order it first touches them, each with the columns the
// script gives it: the CREATE's column first, then each ADD; an ADD of a column the table already
// has adds nothing. A table the script expects to find lists only the columns the script adds;
// whatever it held before comes ahead of them in the database.
const std::vector<ExpectedTable>& ExpectedSchema();

// Throws std::out_of_range for a table the script does not touch.
const ExpectedTable& ExpectedTableNamed(std::string_view name);

// A column as Firebird records it in RDB$FIELDS; the two optionals are null for non-character
// types.
struct StoredColumn {
    std::string name;
    int fieldType = 0;                  // RDB$FIELD_TYPE
    std::optional<int> characterLength; // RDB$CHARACTER_LENGTH
    std::optional<int> characterSetId;  // RDB$CHARACTER_SET_ID
    friend bool operator==(const StoredColumn&, const StoredColumn&) = default;
};

// RDB$CHARACTER_SET_ID of WIN1252, the default character set of the test databases.
inline constexpr int kWin1252CharsetId = 53;

StoredColumn StoredForm(const ExpectedColumn& column, int defaultCharsetId = kWin1252CharsetId);
std::vector<StoredColumn> StoredForm(const ExpectedTable& table,
                                     int defaultCharsetId = kWin1252CharsetId);

// A query whose rows (name, field type, character length, character set id), in column order,
// compare with StoredForm of the table. Throws std::out_of_range for a table the script does
// not touch, so that no other text reaches the statement.
std::string StoredColumnsQuery(std::string_view table);

std::ostream& operator<<(std::ostream& out, const ExpectedColumn& column);
std::ostream& operator<<(std::ostream& out, const StoredColumn& column);

// An older database, as the upgrade expects to find it: the seven tables it does not create,
// each with columns of its own that the upgrade does not add, a row in FUNCIONARIO and an old
// row, ANTIGO, in COM.
extern const char* const OlderDatabaseScript;
// The columns each of those tables has before the upgrade, in order.
const std::map<std::string, std::vector<std::string>>& OlderDatabaseColumns();
