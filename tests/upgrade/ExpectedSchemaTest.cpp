/*
 * Checks the test-side reading of the upgrade script. ParseStep must accept the script's forms and
 * reject near misses, and ExpectedSchema must count and order the columns a run leaves. StoredForm
 * must map columns to Firebird's stored values, and StoredColumnsQuery must admit only the
 * script's tables.
 */
#include "ExpectedSchema.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// One row of the table-driven parse test; an empty string stands for a field that the statement's
// kind leaves empty.
struct ParseCase {
    const char* statement;
    StepKind kind;
    const char* table;
    const char* column;
    const char* type;
    const char* charset;
    const char* value;
};

TEST(ParseStep, RecognisesTheScriptsFormsAndNothingLooser) {
    const ParseCase cases[] = {
        {"CREATE TABLE EQUIP (CODIGO INTEGER)", StepKind::CreateTable, "EQUIP", "CODIGO", "INTEGER",
         "", ""},
        {"ALTER TABLE EQUIP ADD IP VARCHAR(15)", StepKind::AddColumn, "EQUIP", "IP", "VARCHAR(15)",
         "", ""},
        {"ALTER TABLE FUNCIONARIO ADD CREDITO_DIASEMANA CHAR(3) character set NONE",
         StepKind::AddColumn, "FUNCIONARIO", "CREDITO_DIASEMANA", "CHAR(3)", "NONE", ""},
        {"ALTER TABLE MENS ADD SITUACAO VARCHAR(8) character set OCTETS", StepKind::AddColumn,
         "MENS", "SITUACAO", "VARCHAR(8)", "OCTETS", ""},
        {"DELETE FROM COM", StepKind::Delete, "COM", "", "", "", ""},
        {"INSERT INTO COM(NOME) VALUES('TCP/IP')", StepKind::Insert, "COM", "", "", "", "TCP/IP"},
        // Anything the script must not hold.
        {"ALTER TABLE EQUIP ADD IP  VARCHAR(15)", StepKind::Unknown, "", "", "", "", ""},
        {"ALTER TABLE EQUIP ADD IP VARCHAR(15);", StepKind::Unknown, "", "", "", "", ""},
        {" DELETE FROM COM", StepKind::Unknown, "", "", "", "", ""},
        {"ALTER TABLE EQUIP ADD HAB INTEGER character set OCTETS", StepKind::Unknown, "", "", "",
         "", ""},
        {"ALTER TABLE EQUIP ADD A INTEGER, ADD B INTEGER", StepKind::Unknown, "", "", "", "", ""},
        {"CREATE TABLE T (A INTEGER, B INTEGER)", StepKind::Unknown, "", "", "", "", ""},
        {"ALTER TABLE EQUIP ADD N NUMERIC(5)", StepKind::Unknown, "", "", "", "", ""},
    };
    // SCOPED_TRACE adds the statement to every failure inside the loop, so a failing row can be
    // identified.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.statement);
        const ParsedStep step = ParseStep(c.statement);
        // Every field is compared, so a rejected statement must also come back with all its fields
        // empty.
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.table, c.table);
        EXPECT_EQ(step.column, c.column);
        EXPECT_EQ(step.type, c.type);
        EXPECT_EQ(step.charset, c.charset);
        EXPECT_EQ(step.value, c.value);
    }
}

TEST(ExpectedSchema, GivesEachColumnOnceInTheOrderTheScriptAddsIt) {
    const auto& tables = ExpectedSchema();
    // These counts come from the real UpgradeScript, so adding or removing a step changes them.
    ASSERT_EQ(tables.size(), 21u);
    // 14 created columns and 305 added, less the three adds of a column the create already made.
    const size_t columns = std::accumulate(
        tables.begin(), tables.end(), size_t{0},
        [](size_t sum, const ExpectedTable& table) { return sum + table.columns.size(); });
    EXPECT_EQ(columns, 316u);
    // COM only sees DELETE and INSERT steps, which register the table without columns.
    EXPECT_TRUE(ExpectedTableNamed("COM").columns.empty());

    // The CREATE's column comes first, then the ADDs in script order; a column without a clause
    // keeps an empty charset.
    const std::vector<ExpectedColumn> agendar = {
        {"CODIGO", "INTEGER", ""}, {"NOME", "VARCHAR(50)", "OCTETS"},
        {"HAB", "INTEGER", ""},    {"DATA", "DATE", ""},
        {"HORA", "TIME", ""},      {"EQUIP", "VARCHAR(20)", "OCTETS"},
    };
    EXPECT_EQ(ExpectedTableNamed("AGENDAR").columns, agendar);

    const auto& equip = ExpectedTableNamed("EQUIP").columns;
    ASSERT_EQ(equip.size(), 10u);
    // Spot checks by position show that each ADD lands in script order.
    EXPECT_EQ(equip[0], (ExpectedColumn{"CODIGO", "INTEGER", ""}));
    EXPECT_EQ(equip[1], (ExpectedColumn{"IP", "VARCHAR(15)", ""}));
    EXPECT_EQ(equip[5], (ExpectedColumn{"TD_EQUIP", "VARCHAR(10)", "OCTETS"}));
    EXPECT_EQ(equip[9], (ExpectedColumn{"IDENT", "VARCHAR(10)", "OCTETS"}));

    // A system table that the script never names throws rather than giving an empty table.
    EXPECT_THROW(ExpectedTableNamed("RDB$RELATIONS"), std::out_of_range);
}

TEST(StoredForm, MapsTypesLengthsAndCharacterSetsAsFirebirdRecordsThem) {
    using std::nullopt;
    const std::vector<StoredColumn> agendar = {
        {"CODIGO", 8, nullopt, nullopt}, {"NOME", 37, 50, 1},
        {"HAB", 8, nullopt, nullopt},    {"DATA", 12, nullopt, nullopt},
        {"HORA", 13, nullopt, nullopt},  {"EQUIP", 37, 20, 1},
    };
    // VARCHAR columns with OCTETS become type 37 with their length and charset 1; non-character
    // columns have no length and no charset.
    EXPECT_EQ(StoredForm(ExpectedTableNamed("AGENDAR")), agendar);

    EXPECT_EQ(StoredForm(ExpectedColumn{"VALOR", "FLOAT", ""}),
              (StoredColumn{"VALOR", 10, nullopt, nullopt}));
    EXPECT_EQ(StoredForm(ExpectedColumn{"CRACHA", "VARCHAR(10)", "NONE"}),
              (StoredColumn{"CRACHA", 37, 10, 0}));
    // Without a clause a character column takes the database's default character set.
    EXPECT_EQ(StoredForm(ExpectedColumn{"COMPLETAR", "CHAR(1)", ""}),
              (StoredColumn{"COMPLETAR", 14, 1, kWin1252CharsetId}));
    // An explicit default replaces kWin1252CharsetId, and only for columns with no clause.
    EXPECT_EQ(StoredForm(ExpectedColumn{"IP", "VARCHAR(15)", ""}, 4),
              (StoredColumn{"IP", 37, 15, 4}));
}

TEST(StoredColumnsQuery, NamesOnlyTheScriptsTables) {
    EXPECT_NE(StoredColumnsQuery("EQUIP").find("RDB$RELATION_NAME = 'EQUIP'"), std::string::npos);
    // A name with quotes in it is not one of the script's tables, so the call throws before any
    // query text is built.
    EXPECT_THROW(StoredColumnsQuery("EQUIP' OR ''='"), std::out_of_range);
}

} // namespace
