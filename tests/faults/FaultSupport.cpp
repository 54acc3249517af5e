/*
 * Gives the fault tests their shared helpers: the older database, a private server driven through
 * its script, a transaction held open on a second connection, and readings of what a run left
 * behind. ScriptObjects and StepsApplied work as a pair: the first reads which of the script's
 * objects a database holds, and the second replays the script to find how many steps would account
 * for a change between two such readings. PrivateServer starts its server in the constructor and
 * only then reads the server's folder. HeldChange attaches and runs its SQL in the constructor,
 * and its destructor rolls back while the transaction handle is still set.
 */
#include "FaultSupport.h"

#include "StepParser.h"
#include "UpgradeFixtures.h"
#include "UpgradeScript.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace faults {

namespace {

std::string FirstLine(const std::string& path) {
    std::string line;
    std::getline(std::ifstream(path), line);
    // A missing file leaves the line empty as well, so a server that never wrote its port or
    // password fails here instead of giving an empty connection string.
    if (line.empty())
        throw std::runtime_error("nothing in " + path);
    return line;
}

// The object a create or add step makes, or empty for the steps that make none.
std::string ObjectOf(const ParsedStep& step) {
    if (step.kind == StepKind::CreateTable)
        return step.table;
    if (step.kind == StepKind::AddColumn)
        return step.table + "." + step.column;
    return {};
}

} // namespace

std::string OlderDatabase() {
    return fixtures::OlderDatabase() + R"(
CREATE TABLE MENS (CODIGO INTEGER);
INSERT INTO COM (NOME) VALUES ('MODEM');
)";
}

ServerFolder ServerFolder::Read(const std::string& dir) {
    return {dir, FirstLine(dir + "/port"), FirstLine(dir + "/password")};
}

std::string ServerFolder::databaseAt(const std::string& path) const {
    return "127.0.0.1/" + port + ":" + path;
}

PrivateServer::PrivateServer() {
    // The test's process id: a test that crashes takes its server with it.
    run("start", std::to_string(getpid()));
    // run throws when the start fails, so the folder is read only from a server that started.
    folder_ = ServerFolder::Read(dir_.path());
}

PrivateServer::~PrivateServer() {
    // Calls the script directly rather than through run, so a failing kill cannot throw out of the
    // destructor.
    if (running_)
        std::system(("'" PRIVATE_SERVER_SCRIPT "' kill '" + dir_.path() + "'").c_str());
}

void PrivateServer::run(const std::string& command, const std::string& argument) {
    const std::string line = "'" PRIVATE_SERVER_SCRIPT "' " + command + " '" + dir_.path() + "' " +
                             argument + " >/dev/null";
    if (std::system(line.c_str()) != 0)
        throw std::runtime_error("private-firebird-server " + command + " failed");
    // Set only after the script succeeded: a failed command throws first and leaves the previous
    // state.
    running_ = command != "kill";
}

void PrivateServer::kill() {
    run("kill");
}

void PrivateServer::restart() {
    run("restart");
}

HeldChange::HeldChange(const std::string& database, const fbtest::Login& login,
                       const std::string& sql) {
    const fbtest::Dpb dpb = fbtest::LoginDpb(login);
    ISC_STATUS_ARRAY status;
    isc_attach_database(status, 0, database.c_str(), &db_, dpb.size(), dpb.bytes().data());
    fbtest::Check(status, "attach");
    isc_start_transaction(status, &tr_, 1, &db_, 0, nullptr);
    fbtest::Check(status, "start transaction");
    // Length 0 means the statement is read up to its terminating null; 3 is the SQL dialect.
    isc_dsql_execute_immediate(status, &db_, &tr_, 0, sql.c_str(), 3, nullptr);
    fbtest::Check(status, sql);
}

HeldChange::~HeldChange() {
    if (tr_)
        end(false);
    ISC_STATUS_ARRAY status;
    isc_detach_database(status, &db_);
}

void HeldChange::end(bool commit) {
    ISC_STATUS_ARRAY status;
    if (commit)
        isc_commit_transaction(status, &tr_);
    else
        isc_rollback_transaction(status, &tr_);
    fbtest::Check(status, commit ? "commit" : "rollback");
}

void HeldChange::commit() {
    end(true);
}

void HeldChange::rollback() {
    end(false);
}

std::set<std::string> ScriptObjects(const std::string& database, const fbtest::Login& login) {
    std::set<std::string> script;
    for (const UpgradeStep& step : UpgradeScript()) {
        const ParsedStep parsed = ParseStep(step.statement);
        // ObjectOf gives only the table for a create, so its first column is added here as well.
        if (parsed.kind == StepKind::CreateTable)
            script.insert(parsed.table + "." + parsed.column);
        if (const std::string object = ObjectOf(parsed); !object.empty())
            script.insert(object);
    }
    std::set<std::string> present;
    for (const auto& row : fbtest::Select(database,
                                          "SELECT TRIM(RDB$RELATION_NAME), TRIM(RDB$FIELD_NAME) "
                                          "FROM RDB$RELATION_FIELDS",
                                          login)) {
        // Each row is tried both as a table and as a table.column, and only names that the script
        // creates are kept.
        for (const std::string& object : {row.at(0), row.at(0) + "." + row.at(1)})
            if (script.contains(object))
                present.insert(object);
    }
    return present;
}

std::optional<size_t> StepsApplied(const std::set<std::string>& before,
                                   const std::set<std::string>& after) {
    std::set<std::string> expected = before;
    std::optional<size_t> applied;
    const auto steps = UpgradeScript();
    // The match is checked before step k is added, so k = 0 means no step applied. Later matches
    // overwrite earlier ones, so steps that add nothing new yield the largest fitting count. For
    // example, if after equals before plus step 0's objects, the result is 1.
    for (size_t k = 0;; ++k) {
        if (expected == after)
            applied = k;
        if (k == steps.size())
            return applied;
        const ParsedStep parsed = ParseStep(steps[k].statement);
        // A create of a table that is already expected adds no column, since such a step changes
        // nothing.
        if (parsed.kind == StepKind::CreateTable && !expected.contains(parsed.table))
            expected.insert(parsed.table + "." + parsed.column);
        if (const std::string object = ObjectOf(parsed); !object.empty())
            expected.insert(object);
    }
}

std::vector<std::string> Schema(const std::string& database, const fbtest::Login& login) {
    std::vector<std::string> lines;
    // System relations are left out, and ordering by field position makes a difference in column
    // order show up as a difference.
    for (const auto& row : fbtest::Select(
             database,
             "SELECT TRIM(rf.RDB$RELATION_NAME), TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, "
             "f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH, f.RDB$CHARACTER_LENGTH, "
             "f.RDB$CHARACTER_SET_ID, f.RDB$FIELD_SCALE, rf.RDB$NULL_FLAG "
             "FROM RDB$RELATION_FIELDS rf "
             "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
             "JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
             "WHERE COALESCE(r.RDB$SYSTEM_FLAG, 0) = 0 "
             "ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION",
             login)) {
        std::string line;
        for (const std::string& value : row)
            line += (line.empty() ? "" : " ") + value;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> ComNames(const std::string& database, const fbtest::Login& login) {
    std::vector<std::string> names;
    for (const auto& row : fbtest::Select(database, "SELECT NOME FROM COM ORDER BY 1", login))
        names.push_back(row.at(0));
    return names;
}

} // namespace faults
