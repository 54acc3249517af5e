#pragma once

#include "SQLConnection.h"

#include <QObject>
#include <QPointer>

#include <string>
#include <vector>

class TSQLQuery;

// The statement text of a query, as lines. Any change closes the query and releases the
// statement it holds from its last execution.
class TSQLText {
public:
    void Clear();
    void Add(const std::string& line);
    // Every line followed by a line break.
    std::string Text() const;
    int Count() const { return static_cast<int>(lines_.size()); }

private:
    friend class TSQLQuery;
    explicit TSQLText(TSQLQuery& query) : query_(query) {}
    TSQLQuery& query_;
    std::vector<std::string> lines_;
};

// Runs statements without a result set on a connection. The statement of the last execution
// is kept until the text next changes; it lives inside the connection, so closing or freeing
// the connection first is always safe.
class TSQLQuery : public QObject {
    Q_OBJECT

public:
    explicit TSQLQuery(QObject* owner = nullptr);
    ~TSQLQuery() override;

    void SetSQLConnection(TSQLConnection* connection);
    TSQLConnection* SQLConnection() const { return connection_; }

    // The largest blob a result set would return (-1: no limit). No statement run here returns
    // rows, so nothing reads it.
    int MaxBlobSize = -1;

    TSQLText& SQL() { return sql_; }
    const TSQLText& SQL() const { return sql_; }

    // Statements run here never leave a result set open, so a query is never active and
    // closing it leaves it as it is.
    void Close() {}
    bool Active() const { return false; }

    // Opens the connection when it is closed, then prepares and executes the text on a new
    // statement; returns the rows affected. Every statement is prepared first, so direct
    // execution changes nothing.
    long long ExecSQL(bool execDirect = false);

private:
    friend class TSQLText;
    void ReleaseStatement();

    TSQLText sql_{*this};
    QPointer<TSQLConnection> connection_;
    TSQLConnection::StatementId statement_ = 0;
};
