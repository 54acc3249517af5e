/*
 * Reads the upgrade script one statement at a time with fixed regular expressions and folds the
 * results into the tables and columns that a full run should leave. It then turns each expected
 * column into the row Firebird keeps for it in RDB$FIELDS. ParseStep feeds ExpectedSchema, which
 * is built once on first use and backs ExpectedTableNamed. StoredForm gives the expected rows and
 * StoredColumnsQuery gives the query for the real ones. The older-database text and its column map
 * describe the state the upgrade starts from.
 */
#include "ExpectedSchema.h"

#include "UpgradeScript.h"

#include <algorithm>
#include <map>
#include <regex>
#include <stdexcept>

namespace {

// A column definition: name, type, and the character-set clause that character types may carry.
const std::string kColumn =
    R"((\w+) (INTEGER|FLOAT|DATE|TIME|(?:VAR)?CHAR\((\d+)\))(?: character set (OCTETS|NONE))?)";

// Tells character types apart by their prefix only; the length inside the parentheses is not
// checked here.
bool IsCharacterType(const std::string& type) {
    return type.starts_with("CHAR(") || type.starts_with("VARCHAR(");
}

// Fills column, type and charset from a kColumn match starting at group `first`; false when a
// clause sits on a type that cannot carry one.
bool TakeColumn(const std::smatch& m, size_t first, ParsedStep& step) {
    // Group numbers follow kColumn's layout: first is the name, first + 1 the whole type, first +
    // 2 the digits of a length (not read here) and first + 3 the clause's character set, which
    // reads as empty when the optional clause did not match.
    step.column = m[first];
    step.type = m[first + 1];
    step.charset = m[first + 3];
    // Example: "HAB INTEGER character set OCTETS" gives a nonempty charset on a non-character
    // type, so this returns false and the statement is rejected.
    return step.charset.empty() || IsCharacterType(step.type);
}

// Prints "null" for an absent value, so a missing length or charset shows up in a failure message.
void PrintOptional(std::ostream& out, const std::optional<int>& value) {
    if (value) {
        out << *value;
    } else {
        out << "null";
    }
}

} // namespace

// Each pattern is compiled once per process. regex_match needs the whole statement to match, which
// is why a leading blank or a trailing semicolon fails. The forms are tried in order and the first
// match decides the kind.
ParsedStep ParseStep(std::string_view statement) {
    static const std::regex create("CREATE TABLE (\\w+) \\(" + kColumn + "\\)");
    static const std::regex add("ALTER TABLE (\\w+) ADD " + kColumn);
    static const std::regex del(R"(DELETE FROM (\w+))");
    static const std::regex insert(R"(INSERT INTO (\w+)\(NOME\) VALUES\('([^']+)'\))");

    // std::smatch points into the string it searched, so the view is copied into text, which must
    // outlive m.
    const std::string text(statement);
    ParsedStep step;
    std::smatch m;
    if (std::regex_match(text, m, create)) {
        step.kind = StepKind::CreateTable;
    } else if (std::regex_match(text, m, add)) {
        step.kind = StepKind::AddColumn;
    } else if (std::regex_match(text, m, del)) {
        step.kind = StepKind::Delete;
    } else if (std::regex_match(text, m, insert)) {
        step.kind = StepKind::Insert;
        // Group 2 of the insert pattern is the value without its quotes.
        step.value = m[2];
    } else {
        // A default ParsedStep has kind Unknown and every field empty.
        return {};
    }
    step.table = m[1];
    // Only the two column forms carry a kColumn match from group 2 on. A rejected clause discards
    // the whole step, not just the column.
    if ((step.kind == StepKind::CreateTable || step.kind == StepKind::AddColumn) &&
        !TakeColumn(m, 2, step)) {
        return {};
    }
    return step;
}

const std::vector<ExpectedTable>& ExpectedSchema() {
    // Built on the first call by replaying the script in order. A statement that ParseStep rejects
    // makes that first call throw std::logic_error.
    static const std::vector<ExpectedTable> schema = [] {
        std::vector<ExpectedTable> tables;
        for (const UpgradeStep& row : UpgradeScript()) {
            const ParsedStep step = ParseStep(row.statement);
            if (step.kind == StepKind::Unknown) {
                throw std::logic_error(std::string("unrecognised statement: ") + row.statement);
            }
            auto table = std::ranges::find(tables, step.table, &ExpectedTable::name);
            if (table == tables.end()) {
                table = tables.insert(tables.end(), ExpectedTable{step.table, {}});
            }
            // Delete and Insert steps have no column, so they register their table (COM gets an
            // entry with no columns) but add nothing. A repeated column keeps its first definition
            // even if a later ADD gives another type.
            if (step.column.empty() ||
                std::ranges::find(table->columns, step.column, &ExpectedColumn::name) !=
                    table->columns.end()) {
                continue;
            }
            table->columns.push_back({step.column, step.type, step.charset});
        }
        return tables;
    }();
    return schema;
}

// Names compare exactly, so case matters.
const ExpectedTable& ExpectedTableNamed(std::string_view name) {
    const auto& tables = ExpectedSchema();
    const auto table = std::ranges::find(tables, name, &ExpectedTable::name);
    if (table == tables.end()) {
        throw std::out_of_range("the upgrade script does not touch table " + std::string(name));
    }
    return *table;
}

// Example: "VARCHAR(50)" with OCTETS gives 37, 50, 1; "CHAR(1)" with no clause gives 14, 1,
// defaultCharsetId; "DATE" gives 12 with no length or charset.
StoredColumn StoredForm(const ExpectedColumn& column, int defaultCharsetId) {
    static const std::map<std::string, int> fixedTypes = {
        {"INTEGER", 8}, {"FLOAT", 10}, {"DATE", 12}, {"TIME", 13}};
    static const std::map<std::string, int> charsetIds = {{"NONE", 0}, {"OCTETS", 1}};

    StoredColumn stored{column.name, 0, std::nullopt, std::nullopt};
    if (const auto fixed = fixedTypes.find(column.type); fixed != fixedTypes.end()) {
        stored.fieldType = fixed->second;
        return stored;
    }
    if (!IsCharacterType(column.type)) {
        throw std::invalid_argument("unknown column type " + column.type);
    }
    // IsCharacterType already holds here, so any type that does not start with VARCHAR is CHAR.
    stored.fieldType = column.type.starts_with("VARCHAR") ? 37 : 14;
    const auto open = column.type.find('(');
    // stoi reads digits up to the closing parenthesis: for "VARCHAR(15)" open is 7, and "15)"
    // gives 15.
    stored.characterLength = std::stoi(column.type.substr(open + 1));
    stored.characterSetId =
        column.charset.empty() ? defaultCharsetId : charsetIds.at(column.charset);
    return stored;
}

std::vector<StoredColumn> StoredForm(const ExpectedTable& table, int defaultCharsetId) {
    std::vector<StoredColumn> stored;
    for (const ExpectedColumn& column : table.columns) {
        stored.push_back(StoredForm(column, defaultCharsetId));
    }
    return stored;
}

// ExpectedTableNamed is called only for its throw; its result is discarded.
std::string StoredColumnsQuery(std::string_view table) {
    // Only names of the script's own tables go into the text.
    ExpectedTableNamed(table);
    // TRIM drops the blank padding of the stored field name, and ordering by RDB$FIELD_POSITION
    // gives the rows in column order, lining them up with StoredForm.
    return "SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, f.RDB$CHARACTER_LENGTH, "
           "f.RDB$CHARACTER_SET_ID FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON "
           "f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE WHERE rf.RDB$RELATION_NAME = '" +
           std::string(table) + "' ORDER BY rf.RDB$FIELD_POSITION";
}

// Writes a column in the words its statement uses, so a failed comparison reads like the script.
std::ostream& operator<<(std::ostream& out, const ExpectedColumn& column) {
    out << column.name << ' ' << column.type;
    if (!column.charset.empty()) {
        out << " character set " << column.charset;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const StoredColumn& column) {
    out << column.name << " type " << column.fieldType << " length ";
    PrintOptional(out, column.characterLength);
    out << " charset ";
    PrintOptional(out, column.characterSetId);
    return out;
}

// Statements end with a semicolon and a line break. A CREATE here may list several columns, unlike
// the one-column form ParseStep accepts.
const char* const OlderDatabaseScript = R"(
CREATE TABLE CONFIG (ID INTEGER);
CREATE TABLE FUNCIONARIO (CODIGO INTEGER, NOME VARCHAR(50));
CREATE TABLE INTERVALO (CODIGO INTEGER);
CREATE TABLE USUARIOS (CODIGO INTEGER, NOME VARCHAR(30));
CREATE TABLE COM (NOME VARCHAR(20));
CREATE TABLE T_FUNCIONARIO (CODIGO INTEGER);
CREATE TABLE DEPARTAMENTO (CODIGO INTEGER, NOME VARCHAR(40));
INSERT INTO COM (NOME) VALUES ('ANTIGO');
INSERT INTO FUNCIONARIO (CODIGO, NOME) VALUES (1, 'ANA');
)";

// Keyed by table name. std::map iterates alphabetically, not in script order, while each vector
// keeps the columns in order.
const std::map<std::string, std::vector<std::string>>& OlderDatabaseColumns() {
    static const std::map<std::string, std::vector<std::string>> columns = {
        {"CONFIG", {"ID"}},
        {"FUNCIONARIO", {"CODIGO", "NOME"}},
        {"INTERVALO", {"CODIGO"}},
        {"USUARIOS", {"CODIGO", "NOME"}},
        {"COM", {"NOME"}},
        {"T_FUNCIONARIO", {"CODIGO"}},
        {"DEPARTAMENTO", {"CODIGO", "NOME"}},
    };
    return columns;
}
