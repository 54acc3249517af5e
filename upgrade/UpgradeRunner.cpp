#include "UpgradeRunner.h"

#include <sstream>

namespace {

const char* const CompletionLine = "Atualização Concluída com êxito !!!";

// A reason on one line: its lines trimmed and joined with " - ".
std::string OneLine(const std::string& text) {
    std::istringstream lines(text);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        const auto last = line.find_last_not_of(" \t\r");
        if (!result.empty())
            result += " - ";
        result += line.substr(first, last - first + 1);
    }
    return result;
}

std::string ErrorsLine(int failures) {
    return "Atualização concluída com erros: " + std::to_string(failures) + " passo(s) falharam";
}

std::string FailureLine(const char* statement, const StepFailure& failure) {
    return std::string("Falha ao executar \"") + statement + "\": " + OneLine(failure.reason);
}

// Whether the refusal names the step's own object: its table for a CREATE TABLE, its column of
// its table for an ADD.
bool OwnObjectPresent(const UpgradeStep& step, const StepFailure& failure) {
    return failure.category == ErrorCategory::AlreadyPresent && step.table &&
           failure.present.table == step.table &&
           failure.present.column == (step.column ? step.column : "");
}

std::string RefillLine(const char* what, const StepFailure& failure) {
    return what + OneLine(failure.reason);
}

} // namespace

UpgradeRunner::UpgradeRunner(StatementExecutor& executor, LogSink log, StopRequest stopRequested)
    : executor_(executor), log_(std::move(log)), stopRequested_(std::move(stopRequested)) {}

bool UpgradeRunner::Run(std::span<const UpgradeStep> script) {
    // The transaction a refused step leaves for the next one holds no work, but while it stays
    // open the database keeps every record version since it began: it is ended with the run, also
    // when a log line raises. A failure to end it is not logged and counts for nothing: the
    // database holds what the log says either way, and a lost connection takes the transaction
    // with it.
    struct EndStatementTransaction {
        StatementExecutor& executor;
        ~EndStatementTransaction() { executor.EndStatementTransaction(); }
    } endTransaction{executor_};

    openingFailure_.reset();
    stopped_ = false;
    int failures = 0;
    for (size_t at = 0; at < script.size();) {
        if (stopRequested_ && stopRequested_()) {
            stopped_ = true;
            return false;
        }
        size_t end = at + 1;
        if (script[at].refillsCom) {
            while (end < script.size() && script[end].refillsCom)
                ++end;
            failures += RunRefill(script.subspan(at, end - at));
        } else {
            failures += RunStep(script[at]);
        }
        at = end;
    }
    log_(failures == 0 ? CompletionLine : ErrorsLine(failures));
    return failures == 0;
}

// Opens a closed connection, unless an opening has failed already in this run: trying again
// would cost every later step the same wait (a network time-out, a server that delays refused
// logins) and say nothing new.
CallResult UpgradeRunner::EnsureOpen() {
    if (executor_.Connected())
        return {};
    if (!openingFailure_)
        openingFailure_ = executor_.Open();
    return openingFailure_;
}

// Returns the failures the step adds to the run.
int UpgradeRunner::RunStep(const UpgradeStep& step) {
    CallResult failure = EnsureOpen();
    const char* statement = StatementOf(step);
    if (!failure)
        failure = executor_.Execute(statement);
    if (!failure || !step.message)
        return 0; // the silent step stays silent whatever happens
    if (OwnObjectPresent(step, *failure)) {
        log_(step.message);
        return 0;
    }
    log_(FailureLine(statement, *failure));
    return 1;
}

// The form for the open connection's dialect; where none could be opened, nothing runs and the
// failure names the step's own statement.
const char* UpgradeRunner::StatementOf(const UpgradeStep& step) const {
    return step.dialect1Statement && executor_.SqlDialect() == 1 ? step.dialect1Statement
                                                                 : step.statement;
}

// The refill counts as one step: it is done whole (the delete and every insert succeeded and were
// committed together), or not at all and said so in one line.
int UpgradeRunner::RunRefill(std::span<const UpgradeStep> steps) {
    CallResult failure = EnsureOpen();
    if (!failure)
        failure = executor_.StartTransaction();
    for (auto step = steps.begin(); !failure && step != steps.end(); ++step)
        failure = executor_.Execute(step->statement);
    const char* line = "Recarga da tabela COM não feita, as linhas anteriores foram mantidas: ";
    if (!failure) {
        failure = executor_.Commit();
        if (!failure)
            return 0;
        line = "Falha ao confirmar a recarga da tabela COM: ";
    }
    // A lost connection has ended the transaction already; any other must not be left open.
    const CallResult undo = executor_.InTransaction() ? executor_.Rollback() : CallResult();
    log_(RefillLine(line, *failure));
    if (undo)
        log_(RefillLine("Falha ao desfazer a recarga da tabela COM: ", *undo));
    return 1;
}
