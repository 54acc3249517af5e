#include "StepParser.h"

#include <regex>

namespace {

// A column definition: name, type, and the character-set clause that character types may carry.
// A name may be quoted where it is written in upper case, which is the same name as its bare form.
const std::string ColumnPattern =
    R"((\w+|"[A-Z][A-Z0-9_]*") (INTEGER|FLOAT|DATE|TIME|(?:VAR)?CHAR\((\d+)\))(?: character set (OCTETS|NONE))?)";

// Takes the column's name from a ColumnPattern match starting at group `first`; false when a
// character-set clause sits on a type that cannot carry one.
bool TakeColumn(const std::smatch& m, size_t first, ParsedStep& step) {
    step.column = m[first];
    if (step.column.starts_with('"'))
        step.column = step.column.substr(1, step.column.size() - 2);
    const bool characterType = m[first + 2].matched;
    const bool clause = m[first + 3].matched;
    return characterType || !clause;
}

} // namespace

ParsedStep ParseStep(std::string_view statement) {
    static const std::regex create("CREATE TABLE (\\w+) \\(" + ColumnPattern + "\\)");
    static const std::regex add("ALTER TABLE (\\w+) ADD " + ColumnPattern);
    static const std::regex del(R"(DELETE FROM (\w+))");
    static const std::regex insert(R"(INSERT INTO (\w+)\(NOME\) VALUES\('([^']+)'\))");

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
        step.value = m[2];
    } else {
        return {};
    }
    step.table = m[1];
    if ((step.kind == StepKind::CreateTable || step.kind == StepKind::AddColumn) &&
        !TakeColumn(m, 2, step)) {
        return {};
    }
    return step;
}
