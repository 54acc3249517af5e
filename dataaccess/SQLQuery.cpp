/*
 * Keeps a query's text and the id of the statement it last ran. Editing the text, switching
 * connections or destroying the query hands that id back to the connection, and each execution
 * takes a fresh statement.
 */
#include "SQLQuery.h"

#include "TextHelpers.h"

void TSQLText::Clear() {
    query_.ReleaseStatement();
    lines_.clear();
}

void TSQLText::Add(const std::string& line) {
    query_.ReleaseStatement();
    lines_.push_back(line);
}

std::string TSQLText::Text() const {
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    return text;
}

TSQLQuery::TSQLQuery(QObject* owner) : QObject(owner) {}

TSQLQuery::~TSQLQuery() {
    ReleaseStatement();
}

void TSQLQuery::SetSQLConnection(TSQLConnection* connection) {
    if (connection == connection_)
        return;
    ReleaseStatement();
    connection_ = connection;
}

void TSQLQuery::ReleaseStatement() {
    // The pointer empties itself when the connection goes, and its statements went with it; the id
    // is dropped either way.
    if (statement_ && connection_)
        connection_->FreeStatement(statement_);
    statement_ = 0;
}

long long TSQLQuery::ExecSQL(bool /*execDirect*/) {
    if (!connection_)
        throw EDatabaseError("Missing SQLConnection property");
    connection_->Open();
    ReleaseStatement();
    statement_ =
        connection_->NewStatement(ParseInteger(connection_->ParamValue("RowsetSize")).value_or(20));
    return connection_->Execute(statement_, sql_.Text());
}
