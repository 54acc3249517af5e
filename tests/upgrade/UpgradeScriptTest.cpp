/*
 * Checks the upgrade script's steps against their own statements. Each statement is parsed with
 * ParseStep, and the parsed kind, table, column and inserted value are compared with the step's
 * fields and its log message. The tests fix the count of each kind, the one silent DELETE of COM
 * and the inserts after it in ComNamesInOrder order, and the one step with a dialect 1 form. They
 * also check that every CREATE comes before its ADDs, the spacing and characters of each
 * statement, and the tables the script expects to find already. A few anchor steps are pinned to
 * fixed numbers.
 */
#include "UpgradeScript.h"
#include "ComNames.h"
#include "StepParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// The log line the step's statement calls for; nothing for the DELETE.
std::optional<std::string> MessageFor(const ParsedStep& step) {
    // The expected text is built from the parsed statement, not from the step's table and column
    // fields, so message and statement are checked against each other independently.
    switch (step.kind) {
    case StepKind::CreateTable:
        return "Tabela " + step.table + " já existe";
    case StepKind::AddColumn:
        return "Campo " + step.column + " (" + step.table + ") já existe";
    case StepKind::Insert:
        return "Atributo " + step.value + " (" + step.table + ") já existe";
    default:
        return std::nullopt;
    }
}

// Index i of the result is step i + 1; the tests that compare by index with UpgradeScript() rely
// on that.
std::vector<ParsedStep> ParsedScript() {
    std::vector<ParsedStep> steps;
    for (const UpgradeStep& row : UpgradeScript()) {
        steps.push_back(ParseStep(row.statement));
    }
    return steps;
}

// Step numbers count from 1, in execution order.
const UpgradeStep& Step(size_t number) {
    // Valid numbers run from 1 to size(); 0 would wrap the size_t index round to its maximum.
    return UpgradeScript()[number - 1];
}

TEST(UpgradeScript, HoldsTheStepsOfEachKind) {
    // The counts below must add up to this: 14 + 305 + 1 + 3 = 323, so a step of any other kind
    // also breaks the total.
    ASSERT_EQ(UpgradeScript().size(), 323u);
    std::map<StepKind, int> kinds;
    for (size_t number = 1; number <= UpgradeScript().size(); ++number) {
        const StepKind kind = ParseStep(Step(number).statement).kind;
        EXPECT_NE(kind, StepKind::Unknown) << "step " << number << ": " << Step(number).statement;
        // operator[] starts a new kind at 0, so a kind missing from the script reads as 0 in the
        // checks below.
        ++kinds[kind];
    }
    EXPECT_EQ(kinds[StepKind::CreateTable], 14);
    EXPECT_EQ(kinds[StepKind::AddColumn], 305);
    EXPECT_EQ(kinds[StepKind::Delete], 1);
    EXPECT_EQ(kinds[StepKind::Insert], 3);
}

TEST(UpgradeScript, EveryMessageReportsWhatItsStatementCreatesAsPresent) {
    const auto steps = ParsedScript();
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto expected = MessageFor(steps[i]);
        const char* message = UpgradeScript()[i].message;
        if (expected) {
            // Comparing a null message with a std::string below is not allowed, so the assertion
            // ends the test first.
            ASSERT_NE(message, nullptr) << "step " << i + 1;
            EXPECT_EQ(message, *expected) << "step " << i + 1;
        } else {
            EXPECT_EQ(message, nullptr) << "step " << i + 1;
        }
    }
}

// The object a step carries is what its statement creates and its message names: the runner
// decides "already present" by it.
TEST(UpgradeScript, EveryStepsObjectIsWhatItsStatementCreatesAndItsMessageNames) {
    for (size_t number = 1; number <= UpgradeScript().size(); ++number) {
        const UpgradeStep& step = Step(number);
        SCOPED_TRACE("step " + std::to_string(number) + ": " + step.statement);
        const ParsedStep parsed = ParseStep(step.statement);
        // Null fields become empty strings so they can be compared and joined into the expected
        // message; the default case checks the raw pointers instead.
        const std::string table = step.table ? step.table : "";
        const std::string column = step.column ? step.column : "";
        const std::string message = step.message ? step.message : "";
        switch (parsed.kind) {
        case StepKind::CreateTable:
            EXPECT_EQ(table, parsed.table);
            // With no column, the runner's OwnObjectPresent compares the refusal's column with the
            // empty string.
            EXPECT_EQ(step.column, nullptr);
            EXPECT_EQ(message, "Tabela " + table + " já existe");
            break;
        case StepKind::AddColumn:
            EXPECT_EQ(table, parsed.table);
            EXPECT_EQ(column, parsed.column);
            EXPECT_EQ(message, "Campo " + column + " (" + table + ") já existe");
            break;
        default:
            // For the DELETE and the inserts both stay null, which makes OwnObjectPresent false
            // for them: a refused insert never counts as already present.
            EXPECT_EQ(step.table, nullptr);
            EXPECT_EQ(step.column, nullptr);
        }
    }
}

// Only step 104 quotes a name: LOCAL, reserved from Firebird 4 on. Its dialect 1 form is the same
// statement with the name bare, the same column there.
TEST(UpgradeScript, OnlyTheQuotedStepHasADialect1FormAndItIsTheSameStatementBare) {
    std::vector<size_t> withForm;
    for (size_t number = 1; number <= UpgradeScript().size(); ++number) {
        const UpgradeStep& step = Step(number);
        SCOPED_TRACE("step " + std::to_string(number) + ": " + step.statement);
        // A double quote anywhere marks the statement as quoting a name, and the dialect 1 form
        // must exist exactly when one does.
        const bool quotes = std::string_view(step.statement).find('"') != std::string_view::npos;
        EXPECT_EQ(step.dialect1Statement != nullptr, quotes);
        if (!step.dialect1Statement)
            continue;
        withForm.push_back(number);
        std::string bare = step.statement;
        // Every quote is removed, e.g. ADD "LOCAL" INTEGER becomes ADD LOCAL INTEGER.
        std::erase(bare, '"');
        EXPECT_EQ(step.dialect1Statement, bare);
        // Both forms must parse to the same kind, table and column, so the step's single table and
        // column fields serve whichever form the runner picks.
        const ParsedStep quoted = ParseStep(step.statement), plain = ParseStep(bare);
        EXPECT_EQ(plain.kind, quoted.kind);
        EXPECT_EQ(plain.table, quoted.table);
        EXPECT_EQ(plain.column, quoted.column);
    }
    // Collecting numbers rather than counting them also pins where the step sits.
    EXPECT_EQ(withForm, std::vector<size_t>{104});
}

TEST(UpgradeScript, OnlyTheDeleteOfComIsSilentAndTheRefillFollowsIt) {
    std::vector<size_t> silent;
    for (size_t number = 1; number <= UpgradeScript().size(); ++number) {
        if (Step(number).message == nullptr) {
            silent.push_back(number);
        }
    }
    // The refill inserts must follow at once, from step 221 on.
    EXPECT_EQ(silent, std::vector<size_t>{220});
    EXPECT_STREQ(Step(220).statement, "DELETE FROM COM");

    // One insert per name, in the list's order; a list longer than the script's tail would make
    // Step index past the end.
    for (size_t i = 0; i < ComNamesInOrder.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(221 + i));
        const ParsedStep insert = ParseStep(Step(221 + i).statement);
        EXPECT_EQ(insert.kind, StepKind::Insert);
        EXPECT_EQ(insert.table, "COM");
        EXPECT_EQ(insert.value, ComNamesInOrder[i]);
    }
}

TEST(UpgradeScript, EveryAddToACreatedTableComesAfterItsCreate) {
    const auto steps = ParsedScript();
    // Each created table maps to its 1-based step; emplace returns false for a second CREATE of
    // the same name.
    std::map<std::string, size_t> createdAt;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == StepKind::CreateTable) {
            EXPECT_TRUE(createdAt.emplace(steps[i].table, i + 1).second)
                << steps[i].table << " created twice";
        }
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto created = createdAt.find(steps[i].table);
        // ADDs to tables absent from the map are on tables the script expects to find, so there is
        // no CREATE to order them against.
        if (steps[i].kind == StepKind::AddColumn && created != createdAt.end()) {
            EXPECT_GT(i + 1, created->second) << "step " << i + 1 << " on " << steps[i].table;
        }
    }
}

TEST(UpgradeScript, StatementsAreSingleBlankedWithoutTerminatorOrParameters) {
    for (size_t number = 1; number <= UpgradeScript().size(); ++number) {
        const std::string statement = Step(number).statement;
        SCOPED_TRACE("step " + std::to_string(number) + ": " + statement);
        ASSERT_FALSE(statement.empty());
        EXPECT_NE(statement.front(), ' ');
        EXPECT_NE(statement.back(), ' ');
        EXPECT_EQ(statement.find("  "), std::string::npos);
        EXPECT_EQ(statement.find(';'), std::string::npos);
        // A colon is excluded as the mark of a parameter, which no statement may hold.
        EXPECT_EQ(statement.find(':'), std::string::npos);
    }
}

TEST(UpgradeScript, TouchesItsOwnTablesAndSevenItExpectsToFind) {
    std::set<std::string> created, touched;
    for (const ParsedStep& step : ParsedScript()) {
        touched.insert(step.table);
        if (step.kind == StepKind::CreateTable) {
            created.insert(step.table);
        }
    }
    EXPECT_EQ(created.size(), 14u);
    std::set<std::string> expectedToExist;
    // Both sets are sorted, as set_difference requires; the result is the tables touched but never
    // created, COM among them through its DELETE and inserts.
    std::ranges::set_difference(touched, created,
                                std::inserter(expectedToExist, expectedToExist.end()));
    EXPECT_EQ(expectedToExist,
              (std::set<std::string>{"CONFIG", "FUNCIONARIO", "INTERVALO", "USUARIOS", "COM",
                                     "T_FUNCIONARIO", "DEPARTAMENTO"}));
}

// A step expected at a fixed 1-based number, with its exact statement and message.
struct Anchor {
    size_t number;
    const char* statement;
    const char* message;
};

TEST(UpgradeScript, AnchorStepsSitInTheirPlaces) {
    const Anchor anchors[] = {
        {1, "CREATE TABLE EQUIP (CODIGO INTEGER)", "Tabela EQUIP já existe"},
        // Three steps add the column with which their table is created; only a table that
        // came into the database otherwise gains it.
        {8, "ALTER TABLE AGENDAR ADD CODIGO INTEGER", "Campo CODIGO (AGENDAR) já existe"},
        {16, "ALTER TABLE ROTA ADD CODIGO INTEGER", "Campo CODIGO (ROTA) já existe"},
        {104, "ALTER TABLE USUARIOS ADD \"LOCAL\" INTEGER", "Campo LOCAL (USUARIOS) já existe"},
        {142, "ALTER TABLE EQUIP ADD CODIGO INTEGER", "Campo CODIGO (EQUIP) já existe"},
        {323, "ALTER TABLE DEPARTAMENTO ADD QUANT INTEGER", "Campo QUANT (DEPARTAMENTO) já existe"},
    };
    for (const Anchor& anchor : anchors) {
        // EXPECT_STREQ compares the texts, not the pointers, and fails rather than crashes on a
        // null message.
        EXPECT_STREQ(Step(anchor.number).statement, anchor.statement) << "step " << anchor.number;
        EXPECT_STREQ(Step(anchor.number).message, anchor.message) << "step " << anchor.number;
    }
}

} // namespace
