// The runner's decisions, on an executor that answers as each case says: what is logged, what
// counts as a failure, what reaches the database, and when the connection is opened.
#include "UpgradeRunner.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The final line of a run in which nothing failed.
const std::string Completion = "Atualização Concluída com êxito !!!";
// Start of the line that the refill logs when it did not take effect; the database's reason
// follows it.
const std::string NotDone =
    "Recarga da tabela COM não feita, as linhas anteriores foram mantidas: ";

// The final line when steps failed; the refill counts as one step however many of its statements
// ran.
std::string Errors(int failures) {
    return "Atualização concluída com erros: " + std::to_string(failures) + " passo(s) falharam";
}

// The refill's four statements as the runner is expected to send them; they also serve as keys in
// the executor's refusals.
const char* const Delete = "DELETE FROM COM";
const char* const InsertSerial = "INSERT INTO COM(NOME) VALUES('SERIAL')";
const char* const InsertTcp = "INSERT INTO COM(NOME) VALUES('TCP/IP')";
const char* const InsertCodPen = "INSERT INTO COM(NOME) VALUES('COD-PEN')";

// A short script of the same shape as the real one: steps before and after the refill.
const UpgradeStep Script[] = {
    {"CREATE TABLE A (X INTEGER)", "Tabela A já existe", "A"},
    {"ALTER TABLE A ADD Y INTEGER", "Campo Y (A) já existe", "A", "Y"},
    {.statement = Delete, .message = nullptr, .refillsCom = true},
    {.statement = InsertSerial, .message = "Atributo SERIAL (COM) já existe", .refillsCom = true},
    {.statement = InsertTcp, .message = "Atributo TCP/IP (COM) já existe", .refillsCom = true},
    {.statement = InsertCodPen, .message = "Atributo COD-PEN (COM) já existe", .refillsCom = true},
    {"ALTER TABLE B ADD Z INTEGER", "Campo Z (B) já existe", "B", "Z"},
};

// Builds the StepFailure that a refused call returns; present names the object that a refusal
// reports as already there, and is empty by default.
StepFailure Refused(ErrorCategory category, std::string reason, PresentObject present = {}) {
    return {category, std::move(reason), std::move(present)};
}

// Answers every call as told and records the calls that reach it. A lost connection ends the
// connection and its transaction, as the data-access layer does.
class ScriptedExecutor : public StatementExecutor {
public:
    // Starts connected, so the runner does not need to open; tests set it false to make a run
    // begin with Open.
    bool connected = true;
    // Read by the index opens_, so each Open takes the next answer; an empty answer is a success.
    std::vector<CallResult> openAnswers; // in order; once used up, openings succeed
    // Keyed by the exact statement text; any statement not listed succeeds.
    std::map<std::string, StepFailure> refusals;
    // Empty by default, meaning success. StartTransaction, Commit and Rollback fail when their
    // answer is set, and EndStatementTransaction returns endAnswer as it stands.
    CallResult startAnswer, commitAnswer, rollbackAnswer, endAnswer;
    // Openings, transaction calls and executed statement texts, in order; the connection,
    // transaction, dialect and statement-transaction queries are not recorded.
    std::vector<std::string> calls;
    // For each end of the statement transaction, how many calls had reached the executor.
    std::vector<size_t> transactionEnds;

    bool Connected() const override { return connected; }
    bool InTransaction() const override { return inTransaction_; }
    int dialect = 3; // while connected
    // Zero while disconnected, so the runner can only learn the dialect once it is connected.
    int SqlDialect() const override { return connected ? dialect : 0; }
    CallResult EndStatementTransaction() override {
        // Records how many calls had been made. A value equal to calls.size() at the end of a run
        // shows that the end came after the last call.
        transactionEnds.push_back(calls.size());
        return endAnswer;
    }

    CallResult Open() override {
        calls.push_back("open");
        CallResult answer;
        if (opens_ < openAnswers.size())
            answer = openAnswers[opens_];
        ++opens_;
        // The connection is up only when the opening succeeded.
        connected = !answer;
        return answer;
    }
    CallResult Execute(const char* statement) override {
        // Recorded before the connection check, so a statement sent while disconnected still shows
        // up in calls.
        calls.push_back(statement);
        if (!connected)
            return Refused(ErrorCategory::Other, "not open");
        const auto refusal = refusals.find(statement);
        return refusal == refusals.end() ? CallResult() : Answer(refusal->second);
    }
    CallResult StartTransaction() override {
        calls.push_back("start");
        if (startAnswer)
            return Answer(*startAnswer);
        inTransaction_ = true;
        return {};
    }
    CallResult Commit() override {
        calls.push_back("commit");
        if (commitAnswer)
            return Answer(*commitAnswer);
        inTransaction_ = false;
        return {};
    }
    CallResult Rollback() override {
        calls.push_back("rollback");
        inTransaction_ = false; // given up even when the rollback itself fails
        return rollbackAnswer ? Answer(*rollbackAnswer) : CallResult();
    }

private:
    // A lost connection also drops the transaction, so the runner has to open again and has
    // nothing to roll back.
    CallResult Answer(const StepFailure& failure) {
        if (failure.category == ErrorCategory::ConnectionLost)
            connected = inTransaction_ = false;
        return failure;
    }

    size_t opens_ = 0;
    bool inTransaction_ = false;
};

// What one Run returned, whether Stopped reported true, and every line it logged.
struct RunReport {
    bool succeeded;
    bool stopped;
    std::vector<std::string> log;
};

// Builds a fresh UpgradeRunner for each call around the given executor. The executor's connection,
// used open answers and recorded calls therefore carry over from one run to the next.
RunReport RunOn(ScriptedExecutor& executor, std::span<const UpgradeStep> script = Script,
                StopRequest stopRequested = {}) {
    RunReport run;
    UpgradeRunner runner(
        executor, [&](const std::string& line) { run.log.push_back(line); }, stopRequested);
    run.succeeded = runner.Run(script);
    run.stopped = runner.Stopped();
    return run;
}

// The calls the refill makes, from the start of its transaction on.
std::vector<std::string> RefillCalls(const std::vector<std::string>& calls) {
    // Keeps every call from the first "start" on, except the statement of Script[6], which runs
    // after the refill. Example: the calls A, Y, start, Delete, three inserts, commit, Z give
    // start through commit; an "open" made after a lost connection is kept.
    std::vector<std::string> refill;
    bool inside = false;
    for (const std::string& call : calls) {
        inside = inside || call == "start";
        if (inside && call != Script[6].statement)
            refill.push_back(call);
    }
    return refill;
}

// refusals and the three answers set up the executor. refillLines are the lines expected before
// the final one, and refillCalls are what RefillCalls should find.
struct RefillCase {
    const char* name;
    std::map<std::string, StepFailure> refusals;
    CallResult startAnswer, commitAnswer, rollbackAnswer;
    std::vector<std::string> refillLines; // logged by the refill; none when it was done
    std::vector<std::string> refillCalls;
};

// The reason holds a line break; the expected log shows it flattened to " - ".
const StepFailure ForeignKey = Refused(ErrorCategory::Other, "violation of FOREIGN KEY\nUSO_COM");
const StepFailure Lock = Refused(ErrorCategory::LockConflict, "lock conflict on no wait");
// Although it is categorised as already present and names COM's NOME, inside the refill it still
// counts as a refusal.
const StepFailure Duplicate =
    Refused(ErrorCategory::AlreadyPresent, "violation of UNIQUE KEY", {"COM", "NOME"});
const StepFailure Lost = Refused(ErrorCategory::ConnectionLost, "Error reading data");
const StepFailure Refusal = Refused(ErrorCategory::Other, "refused");

// FirstFailureGivesTheReason refuses Delete and the last insert; the refill stops at Delete, so
// only Delete's reason is logged. A refused commit is followed by a rollback and logs its own line
// instead of NotDone. A refused rollback adds one more line. Either way the refill counts once.
const RefillCase RefillCases[] = {
    {"AllSucceed",
     {},
     {},
     {},
     {},
     {},
     {"start", Delete, InsertSerial, InsertTcp, InsertCodPen, "commit"}},
    {"DeleteRefusedByAForeignKey",
     {{Delete, ForeignKey}},
     {},
     {},
     {},
     {NotDone + "violation of FOREIGN KEY - USO_COM"},
     {"start", Delete, "rollback"}},
    {"DeleteRefusedByALock",
     {{Delete, Lock}},
     {},
     {},
     {},
     {NotDone + "lock conflict on no wait"},
     {"start", Delete, "rollback"}},
    {"FirstInsertRefused",
     {{InsertSerial, Duplicate}},
     {},
     {},
     {},
     {NotDone + "violation of UNIQUE KEY"},
     {"start", Delete, InsertSerial, "rollback"}},
    {"SecondInsertRefused",
     {{InsertTcp, Refusal}},
     {},
     {},
     {},
     {NotDone + "refused"},
     {"start", Delete, InsertSerial, InsertTcp, "rollback"}},
    {"FirstFailureGivesTheReason",
     {{InsertCodPen, Duplicate}, {Delete, Refusal}},
     {},
     {},
     {},
     {NotDone + "refused"},
     {"start", Delete, "rollback"}},
    {"NoTransactionToBeHad", {}, Refusal, {}, {}, {NotDone + "refused"}, {"start"}},
    {"CommitRefused",
     {},
     {},
     Refusal,
     {},
     {"Falha ao confirmar a recarga da tabela COM: refused"},
     {"start", Delete, InsertSerial, InsertTcp, InsertCodPen, "commit", "rollback"}},
    {"CommitAndRollbackRefused",
     {},
     {},
     Refusal,
     Lock,
     {"Falha ao confirmar a recarga da tabela COM: refused",
      "Falha ao desfazer a recarga da tabela COM: lock conflict on no wait"},
     {"start", Delete, InsertSerial, InsertTcp, InsertCodPen, "commit", "rollback"}},
    {"DeleteAndRollbackRefused",
     {{Delete, ForeignKey}},
     {},
     {},
     Refusal,
     {NotDone + "violation of FOREIGN KEY - USO_COM",
      "Falha ao desfazer a recarga da tabela COM: refused"},
     {"start", Delete, "rollback"}},
    // The lost connection took its transaction with it: there is nothing to roll back.
    {"ConnectionLostInAnInsert",
     {{InsertTcp, Lost}},
     {},
     {},
     {},
     {NotDone + "Error reading data"},
     {"start", Delete, InsertSerial, InsertTcp, "open"}},
};

// Lets gtest show a case by its name instead of a byte dump.
void PrintTo(const RefillCase& c, std::ostream* out) {
    *out << c.name;
}

class Refill : public testing::TestWithParam<RefillCase> {};

TEST_P(Refill, IsAllOrNothingAndANotDoneRefillIsOneFailure) {
    const RefillCase& c = GetParam();
    ScriptedExecutor executor;
    executor.refusals = c.refusals;
    executor.startAnswer = c.startAnswer;
    executor.commitAnswer = c.commitAnswer;
    executor.rollbackAnswer = c.rollbackAnswer;

    const RunReport run = RunOn(executor);

    // The refill's lines come first, then the final line; no refill lines means the refill was
    // done and the run succeeded.
    std::vector<std::string> expected = c.refillLines;
    const bool done = c.refillLines.empty();
    expected.push_back(done ? Completion : Errors(1));
    EXPECT_EQ(run.log, expected);
    EXPECT_EQ(run.succeeded, done);
    EXPECT_EQ(RefillCalls(executor.calls), c.refillCalls);
    // However the refill ended, no transaction may be left open.
    EXPECT_FALSE(executor.InTransaction());
    EXPECT_EQ(executor.calls.back(), Script[6].statement); // the steps after it still run
}

// Test names are taken from the case names, so those must stay valid gtest name characters.
INSTANTIATE_TEST_SUITE_P(Cases, Refill, testing::ValuesIn(RefillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Steps, AlreadyPresentLogsTheMessageOtherFailuresCountWithTheirReason) {
    ScriptedExecutor executor;
    // Step 0 is refused as present with its own table, so its message is logged and it does not
    // count. Steps 1 and 6 count, giving Errors(2).
    executor.refusals = {
        {Script[0].statement,
         Refused(ErrorCategory::AlreadyPresent, "Table A already exists", {"A", ""})},
        {Script[1].statement, Refused(ErrorCategory::Other, "no permission\n  for ALTER\n")},
        {Script[6].statement, Refused(ErrorCategory::LockConflict, "lock conflict")},
    };
    const RunReport run = RunOn(executor);
    // The line for step 1 shows that each line break, with the blanks after it, becomes " - ", and
    // the trailing break is dropped.
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "Tabela A já existe",
                           "Falha ao executar \"ALTER TABLE A ADD Y INTEGER\": no permission - for "
                           "ALTER",
                           "Falha ao executar \"ALTER TABLE B ADD Z INTEGER\": lock conflict",
                           Errors(2),
                       }));
    EXPECT_FALSE(run.succeeded);
}

TEST(Steps, NothingFailedEndsWithTheCompletionLine) {
    ScriptedExecutor executor;
    const RunReport run = RunOn(executor);
    // Only the completion line: a step that succeeds logs nothing.
    EXPECT_EQ(run.log, std::vector<std::string>{Completion});
    EXPECT_TRUE(run.succeeded);
}

// "Already present" is the step's own object only: the table it creates, the column of the table
// it adds to. Any other object that a refusal names as there is the step's failure, with the
// database's reason.
struct PresenceCase {
    const char* name;
    size_t step; // in Script
    ErrorCategory category;
    // What the refusal reports as already there: a table with an empty column, or a table and a
    // column.
    PresentObject present;
    // Whether the step's message should be logged in place of a failure line.
    bool ownObject;
};

// Names compare exactly, so "y" does not match the column Y. A matching object in a category other
// than AlreadyPresent is still a failure.
const PresenceCase PresenceCases[] = {
    {"OwnTable", 0, ErrorCategory::AlreadyPresent, {"A", ""}, true},
    {"AnotherTable", 0, ErrorCategory::AlreadyPresent, {"B", ""}, false},
    {"AColumnOfTheTableToCreate", 0, ErrorCategory::AlreadyPresent, {"A", "X"}, false},
    {"OwnColumn", 1, ErrorCategory::AlreadyPresent, {"A", "Y"}, true},
    {"AnotherColumnOfTheTable", 1, ErrorCategory::AlreadyPresent, {"A", "Z"}, false},
    {"TheColumnInAnotherTable", 1, ErrorCategory::AlreadyPresent, {"B", "Y"}, false},
    {"TheTableOfTheColumn", 1, ErrorCategory::AlreadyPresent, {"A", ""}, false},
    {"AColumnNamedInAnotherCase", 1, ErrorCategory::AlreadyPresent, {"A", "y"}, false},
    {"OwnColumnInAnotherCategory", 1, ErrorCategory::Other, {"A", "Y"}, false},
};

void PrintTo(const PresenceCase& c, std::ostream* out) {
    *out << c.name;
}

class Presence : public testing::TestWithParam<PresenceCase> {};

TEST_P(Presence, LogsTheMessageOnlyForTheStepsOwnObject) {
    const PresenceCase& c = GetParam();
    const UpgradeStep& step = Script[c.step];
    ScriptedExecutor executor;
    executor.refusals = {{step.statement, Refused(c.category, "the reason", c.present)}};
    const RunReport run = RunOn(executor);
    // The step's own message is followed by the completion line because the step does not count.
    // Otherwise the failure line quotes the statement and the reason, and one error is counted.
    const std::vector<std::string> expected =
        c.ownObject ? std::vector<std::string>{step.message, Completion}
                    : std::vector<std::string>{std::string("Falha ao executar \"") +
                                                   step.statement + "\": the reason",
                                               Errors(1)};
    EXPECT_EQ(run.log, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Presence, testing::ValuesIn(PresenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Step 104 quotes its column, a reserved word from Firebird 4 on. On a dialect 1 connection double
// quotes delimit a string, so there the step runs its column's bare name, on the dialect of the
// connection the step itself opened; its line names the statement that ran.
TEST(Dialect, OneRunsTheBareFormThreeTheQuotedOne) {
    // Index 103 is the 104th step, counting from zero.
    const UpgradeStep& local = UpgradeScript()[103];
    ASSERT_STREQ(local.statement, "ALTER TABLE USUARIOS ADD \"LOCAL\" INTEGER");
    // A script made of just that one step.
    const std::span<const UpgradeStep> step(&local, 1);
    for (const int dialect : {1, 3}) {
        SCOPED_TRACE("dialect " + std::to_string(dialect));
        const std::string ran =
            dialect == 1 ? "ALTER TABLE USUARIOS ADD LOCAL INTEGER" : local.statement;
        ScriptedExecutor executor;
        // Starting disconnected makes the step open the connection first, so the dialect it sees
        // is the one reported after that opening.
        executor.connected = false;
        executor.dialect = dialect;
        // Only the expected text is refused, so the failure line proves which statement ran; any
        // other text would have succeeded.
        executor.refusals = {{ran, Refused(ErrorCategory::Other, "Token unknown")}};
        EXPECT_EQ(RunOn(executor, step).log,
                  (std::vector<std::string>{"Falha ao executar \"" + ran + "\": Token unknown",
                                            Errors(1)}));
        EXPECT_EQ(executor.calls, (std::vector<std::string>{"open", ran}));

        // Same executor, still connected from the first run. In both dialects the present object
        // names the bare column LOCAL and counts as the step's own.
        executor.refusals = {
            {ran, Refused(ErrorCategory::AlreadyPresent, "exists", {"USUARIOS", "LOCAL"})}};
        EXPECT_EQ(RunOn(executor, step).log,
                  (std::vector<std::string>{"Campo LOCAL (USUARIOS) já existe", Completion}));
    }
}

// Once an opening has failed, the run makes no other attempt; the next run tries again.
TEST(Opening, RefusedOnceFailsEveryStepAtOnceWithThatReason) {
    ScriptedExecutor executor;
    executor.connected = false;
    // Two refused openings in a row, one for the first run and one for the second.
    executor.openAnswers = {Refused(ErrorCategory::Other, "login refused"),
                            Refused(ErrorCategory::Other, "still refused")};

    const RunReport first = RunOn(executor);
    // Every step fails with the opening's reason without reaching Execute, and the refill logs
    // NotDone once. That gives Errors(4) for three steps and the refill.
    EXPECT_EQ(first.log, (std::vector<std::string>{
                             "Falha ao executar \"CREATE TABLE A (X INTEGER)\": login refused",
                             "Falha ao executar \"ALTER TABLE A ADD Y INTEGER\": login refused",
                             NotDone + "login refused",
                             "Falha ao executar \"ALTER TABLE B ADD Z INTEGER\": login refused",
                             Errors(4),
                         }));
    EXPECT_EQ(executor.calls, std::vector<std::string>{"open"});

    // A new run on the same executor tries to open again and takes the second refusal.
    executor.calls.clear();
    const RunReport second = RunOn(executor);
    EXPECT_EQ(executor.calls, std::vector<std::string>{"open"});
    EXPECT_EQ(second.log.front(),
              "Falha ao executar \"CREATE TABLE A (X INTEGER)\": still refused");

    executor.calls.clear();
    // The answers are used up, so this opening succeeds, and the run with it.
    EXPECT_TRUE(RunOn(executor).succeeded);
    EXPECT_EQ(executor.calls.front(), "open");
}

TEST(Opening, WholeScriptWithoutAConnectionTriesOnce) {
    ScriptedExecutor executor;
    executor.connected = false;
    executor.openAnswers = {Refused(ErrorCategory::Other, "I/O error")};
    // Runs the real script against an opening that fails.
    const RunReport run = RunOn(executor, UpgradeScript());
    // 319 steps of their own, and the refill as one.
    ASSERT_EQ(run.log.size(), 320u + 1);
    EXPECT_EQ(run.log.back(), Errors(320));
    // Only one opening is tried for the whole script.
    EXPECT_EQ(executor.calls, std::vector<std::string>{"open"});
}

struct LossCase {
    const char* name;
    // Empty means the reopening succeeds.
    CallResult reopenAnswer;
    std::vector<std::string> log;
    std::vector<std::string> calls;
};

// Step 1's statement loses the connection. In the first case the next step, the refill, opens
// again and everything after it runs, so only step 1 counts. In the second case the reopening is
// refused, so the refill and step 6 fail with that reason and no further opening is tried:
// Errors(3).
const LossCase LossCases[] = {
    {"ReopenedForTheNextStep",
     {},
     {"Falha ao executar \"ALTER TABLE A ADD Y INTEGER\": Error reading data", Errors(1)},
     {"CREATE TABLE A (X INTEGER)", "ALTER TABLE A ADD Y INTEGER", "open", "start", Delete,
      InsertSerial, InsertTcp, InsertCodPen, "commit", "ALTER TABLE B ADD Z INTEGER"}},
    {"ReopeningRefusedIsNotTriedAgain",
     Refused(ErrorCategory::Other, "connection refused"),
     {"Falha ao executar \"ALTER TABLE A ADD Y INTEGER\": Error reading data",
      NotDone + "connection refused",
      "Falha ao executar \"ALTER TABLE B ADD Z INTEGER\": connection refused", Errors(3)},
     {"CREATE TABLE A (X INTEGER)", "ALTER TABLE A ADD Y INTEGER", "open"}},
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class LostConnection : public testing::TestWithParam<LossCase> {};

TEST_P(LostConnection, IsOpenedAgainAtMostUntilAnOpeningFails) {
    ScriptedExecutor executor;
    executor.refusals = {{Script[1].statement, Lost}};
    // openAnswers is set only when a refusal is planned; otherwise the reopening takes the default
    // success.
    if (GetParam().reopenAnswer)
        executor.openAnswers = {GetParam().reopenAnswer};
    const RunReport run = RunOn(executor);
    EXPECT_EQ(run.log, GetParam().log);
    EXPECT_EQ(executor.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, LostConnection, testing::ValuesIn(LossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log that cannot take a line stops the run there: no further step runs.
TEST(Log, ThatFailsStopsTheRun) {
    ScriptedExecutor executor;
    executor.refusals = {{Script[0].statement, Refusal}};
    // The log throws on the first line it gets, the failure line of step 0.
    UpgradeRunner runner(executor, [](const std::string&) -> void {
        throw std::runtime_error("Text exceeds memo capacity");
    });
    // Run lets the log's exception reach its caller.
    EXPECT_THROW(runner.Run(Script), std::runtime_error);
    // Step 1 never reached the executor.
    EXPECT_EQ(executor.calls, std::vector<std::string>{Script[0].statement});
}

// Every run ends the statement transaction once, after its last call, however it ends: a refused
// step may have left it open. Ending it holds no work, so its failure changes nothing.
TEST(StatementTransaction, IsEndedOnceAfterEveryRun) {
    struct Case {
        const char* name;
        std::map<std::string, StepFailure> refusals;
        bool closed;
        CallResult endAnswer;
        bool succeeded;
    };
    // Each case ends with Completion if the run succeeded, otherwise with Errors(1). A refused end
    // of the statement transaction still leaves the run successful.
    const Case cases[] = {
        {"succeeded", {}, false, {}, true},
        {"last step refused as present",
         {{Script[6].statement,
           Refused(ErrorCategory::AlreadyPresent, "already exists", {"B", "Z"})}},
         false,
         {},
         true},
        {"refill refused", {{Delete, ForeignKey}}, false, {}, false},
        {"ending it refused", {}, false, Refusal, true},
        {"connection lost", {{Script[6].statement, Lost}}, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        executor.refusals = c.refusals;
        executor.endAnswer = c.endAnswer;
        const RunReport run = RunOn(executor);
        EXPECT_EQ(run.succeeded, c.succeeded);
        EXPECT_EQ(run.log.back(), c.succeeded ? Completion : Errors(1));
        // Exactly one end, recorded after every call that the run made.
        EXPECT_EQ(executor.transactionEnds, std::vector<size_t>{executor.calls.size()});
    }

    // Even when the log's exception ends the run, the statement transaction is ended once, after
    // the single call.
    ScriptedExecutor executor;
    executor.refusals = {{Script[0].statement, Refusal}};
    UpgradeRunner runner(executor, [](const std::string&) -> void {
        throw std::runtime_error("Text exceeds memo capacity");
    });
    EXPECT_THROW(runner.Run(Script), std::runtime_error);
    EXPECT_EQ(executor.transactionEnds, std::vector<size_t>{1});
}

// A stop request ends the run between two steps, the refill counting as one: no step after it
// runs, nothing more is logged, and the statement transaction is ended.
TEST(Stop, EndsTheRunBetweenWholeSteps) {
    struct Case {
        const char* name;
        size_t requestedAfterCalls; // the request comes once this many calls were made
        std::vector<std::string> calls;
    };
    // In the refill case the request turns true after Delete, the fourth call, yet the refill runs
    // on to its commit and step 6 does not run.
    const Case cases[] = {
        {"before the first step", 0, {}},
        {"after the first step", 1, {Script[0].statement}},
        {"inside the refill",
         4,
         {Script[0].statement, Script[1].statement, "start", Delete, InsertSerial, InsertTcp,
          InsertCodPen, "commit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedExecutor executor;
        executor.refusals = {{Script[1].statement, Refusal}};
        // The predicate reads the executor's call count, so the request turns on at a chosen point
        // in the run.
        const RunReport run =
            RunOn(executor, Script, [&] { return executor.calls.size() >= c.requestedAfterCalls; });
        EXPECT_FALSE(run.succeeded);
        EXPECT_TRUE(run.stopped);
        EXPECT_EQ(executor.calls, c.calls);
        // Step 1 is refused, so whenever it ran its failure line is the only log line; no
        // completion or error-count line follows a stop.
        const size_t failedLines = c.calls.size() >= 2 ? 1 : 0;
        EXPECT_EQ(run.log.size(), failedLines) << "no last line";
        // The statement transaction is still ended once, after the last call.
        EXPECT_EQ(executor.transactionEnds, std::vector<size_t>{c.calls.size()});
    }

    ScriptedExecutor executor;
    // A predicate that never asks for a stop leaves Stopped false.
    EXPECT_FALSE(RunOn(executor, Script, [] { return false; }).stopped);
}

} // namespace
