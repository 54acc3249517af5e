#pragma once

#include "DatabaseError.h"
#include "UpgradeScript.h"

#include <functional>
#include <optional>
#include <span>
#include <string>

// Why a call on the database was refused.
struct StepFailure {
    ErrorCategory category;
    std::string reason;    // the error's text, UTF-8
    PresentObject present; // with AlreadyPresent: what the refusal says is there
};

// Nothing when the call succeeded.
using CallResult = std::optional<StepFailure>;

// What the runner needs of the database: the program's query and connection, or a stand-in.
// No call raises; each hands back its failure instead.
class StatementExecutor {
public:
    virtual ~StatementExecutor() = default;

    virtual bool Connected() const = 0;
    virtual CallResult Open() = 0;
    // Runs one statement without a result set; outside a transaction it is committed before the
    // call returns.
    virtual CallResult Execute(const char* statement) = 0;
    virtual CallResult StartTransaction() = 0;
    virtual CallResult Commit() = 0;
    virtual CallResult Rollback() = 0;
    virtual bool InTransaction() const = 0;
    // Ends the transaction in which statements run outside an explicit one, which holds no work
    // between them; nothing to end succeeds.
    virtual CallResult EndStatementTransaction() = 0;
    // The SQL dialect statements run in on the open connection; 0 while closed.
    virtual int SqlDialect() const = 0;
};

// Receives each log line, UTF-8. It may raise (a log that is full): the run then stops there.
using LogSink = std::function<void(const std::string& line)>;

// Asked between steps; true stops the run there.
using StopRequest = std::function<bool()>;

// Runs the upgrade script through an executor and reports what failed to a log.
//
// A step refused because its own table or column is there already logs its fixed message; any
// other failure, a refusal for another object that is there included, logs the statement and the
// reason, and counts. On a dialect 1 connection a step runs its dialect 1 form where it has one.
// The steps that refill COM run in one transaction, committed only when all of them succeeded; a
// refill not done logs one line and counts once. Once an opening of the connection has failed, no
// later step of the same run tries again: each fails at once with that reason. The last line says
// whether the run succeeded. A stop request ends the run between two steps (the refill is one),
// without a last line. However the run ends, the connection is left holding no transaction.
class UpgradeRunner {
public:
    UpgradeRunner(StatementExecutor& executor, LogSink log, StopRequest stopRequested = {});

    // Runs every step in order; true when no step failed and the run was not stopped.
    bool Run(std::span<const UpgradeStep> script);
    // The last run ended on a stop request.
    bool Stopped() const { return stopped_; }

private:
    CallResult EnsureOpen();
    int RunStep(const UpgradeStep& step);
    const char* StatementOf(const UpgradeStep& step) const;
    int RunRefill(std::span<const UpgradeStep> steps);

    StatementExecutor& executor_;
    LogSink log_;
    StopRequest stopRequested_;
    CallResult openingFailure_; // of this run
    bool stopped_ = false;
};
