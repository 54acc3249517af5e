#pragma once

#include "SQLQuery.h"
#include "UpgradeRunner.h"

// The runner's executor on the program's query and the connection it is linked to. Each step's
// statement becomes the query's one line of text and runs as a statement without a result set.
class QueryExecutor : public StatementExecutor {
public:
    explicit QueryExecutor(TSQLQuery& query) : query_(query) {}

    bool Connected() const override;
    CallResult Open() override;
    CallResult Execute(const char* statement) override;
    CallResult StartTransaction() override;
    CallResult Commit() override;
    CallResult Rollback() override;
    bool InTransaction() const override;
    CallResult EndStatementTransaction() override;
    int SqlDialect() const override;

private:
    TSQLConnection& Connection() const;

    TSQLQuery& query_;
};
