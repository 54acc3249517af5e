/*
 * Table-driven check of ParseStep. The script's statement forms, including a quoted upper-case
 * column name, come back with their kind, table, column and value. Near misses come back Unknown
 * with every field empty.
 */
#include "StepParser.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* statement;
    StepKind kind;
    const char* table;
    const char* column;
    const char* value;
};

TEST(ParseStep, RecognisesTheScriptsFormsAndNothingLooser) {
    // The quoted "LOCAL" row expects the column without its quotes. A mixed-case quoted name, an
    // unclosed quote, a quoted table name and a character set other than OCTETS or NONE are all
    // rejected.
    const ParseCase cases[] = {
        {"CREATE TABLE EQUIP (CODIGO INTEGER)", StepKind::CreateTable, "EQUIP", "CODIGO", ""},
        {"ALTER TABLE EQUIP ADD IP VARCHAR(15)", StepKind::AddColumn, "EQUIP", "IP", ""},
        {"ALTER TABLE FUNCIONARIO ADD CREDITO_DIASEMANA CHAR(3) character set NONE",
         StepKind::AddColumn, "FUNCIONARIO", "CREDITO_DIASEMANA", ""},
        {"ALTER TABLE MENS ADD SITUACAO VARCHAR(8) character set OCTETS", StepKind::AddColumn,
         "MENS", "SITUACAO", ""},
        {"ALTER TABLE MENS ADD VALOR FLOAT", StepKind::AddColumn, "MENS", "VALOR", ""},
        {"ALTER TABLE AGENDAR ADD HORA TIME", StepKind::AddColumn, "AGENDAR", "HORA", ""},
        {"ALTER TABLE USUARIOS ADD \"LOCAL\" INTEGER", StepKind::AddColumn, "USUARIOS", "LOCAL",
         ""},
        {"DELETE FROM COM", StepKind::Delete, "COM", "", ""},
        {"INSERT INTO COM(NOME) VALUES('TCP/IP')", StepKind::Insert, "COM", "", "TCP/IP"},
        // Anything the script must not hold.
        {"ALTER TABLE EQUIP ADD IP  VARCHAR(15)", StepKind::Unknown, "", "", ""},
        {"ALTER TABLE EQUIP ADD IP VARCHAR(15);", StepKind::Unknown, "", "", ""},
        {" DELETE FROM COM", StepKind::Unknown, "", "", ""},
        {"ALTER TABLE EQUIP ADD HAB INTEGER character set OCTETS", StepKind::Unknown, "", "", ""},
        {"ALTER TABLE EQUIP ADD IP VARCHAR(15) character set UTF8", StepKind::Unknown, "", "", ""},
        {"ALTER TABLE EQUIP ADD A INTEGER, ADD B INTEGER", StepKind::Unknown, "", "", ""},
        {"CREATE TABLE T (A INTEGER, B INTEGER)", StepKind::Unknown, "", "", ""},
        {"ALTER TABLE EQUIP ADD N NUMERIC(5)", StepKind::Unknown, "", "", ""},
        {"ALTER TABLE USUARIOS ADD \"Local\" INTEGER", StepKind::Unknown, "", "", ""},
        {"ALTER TABLE USUARIOS ADD \"LOCAL INTEGER", StepKind::Unknown, "", "", ""},
        {"CREATE TABLE \"EQUIP\" (CODIGO INTEGER)", StepKind::Unknown, "", "", ""},
    };
    // SCOPED_TRACE names the statement in any failure from its row.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.statement);
        const ParsedStep step = ParseStep(c.statement);
        // Rejected rows must also leave table, column and value empty, since ParseStep returns a
        // default step for them.
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.table, c.table);
        EXPECT_EQ(step.column, c.column);
        EXPECT_EQ(step.value, c.value);
    }
}

} // namespace
