#pragma once

// What the fault tests share: a Firebird server of their own that they may kill and start again,
// a transaction held open by another connection, and readings of what an upgrade left behind.
#include "FirebirdTestSupport.h"
#include "TempDir.h"

#include <ibase.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace faults {

// The older database of the whole-run tests (fixtures::OlderDatabase) with a second row in COM,
// and MENS, a table of a later stretch, already there, so that a run logs a line in its middle.
std::string OlderDatabase();

// What a test needs to reach a server that private-firebird-server started in `dir`.
struct ServerFolder {
    std::string dir, port, password;

    static ServerFolder Read(const std::string& dir);
    // The connection string of a database file in the server's data folder.
    std::string database(const std::string& name) const {
        return databaseAt(dir + "/data/" + name);
    }
    // The connection string of a database file anywhere.
    std::string databaseAt(const std::string& path) const;
    fbtest::Login sysdba() const { return {"SYSDBA", password}; }
};

// A Firebird server on a loopback port of its own (tests/faults/private-firebird-server), with a
// SYSDBA password of its own. Killed with SIGKILL when destroyed.
class PrivateServer {
public:
    PrivateServer();
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    std::string database(const std::string& name) const { return folder_.database(name); }
    std::string databaseAt(const std::string& path) const { return folder_.databaseAt(path); }
    fbtest::Login sysdba() const { return folder_.sysdba(); }
    // Ends the server at once, as a crash would; returns once the process is gone.
    void kill();
    // Starts the killed server again on the same port.
    void restart();

private:
    void run(const std::string& command, const std::string& argument = {});

    testsupport::TempDir dir_;
    ServerFolder folder_;
    bool running_ = false;
};

// A transaction of another connection that holds an uncommitted change until it is ended.
class HeldChange {
public:
    HeldChange(const std::string& database, const fbtest::Login& login, const std::string& sql);
    ~HeldChange(); // rolls back when not ended
    HeldChange(const HeldChange&) = delete;
    HeldChange& operator=(const HeldChange&) = delete;
    void commit();
    void rollback();

private:
    void end(bool commit);

    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
};

// "TABLE" for each table and "TABLE.COLUMN" for each column that the upgrade script creates
// and the database holds.
std::set<std::string> ScriptObjects(const std::string& database, const fbtest::Login& login);

// How many steps of the script a run got through, judged by the objects it created: the k for
// which the database holds exactly what it held before plus what steps 1..k create. Empty when no
// k fits, that is when some step is half applied or a later step's object is there without an
// earlier one's.
std::optional<size_t> StepsApplied(const std::set<std::string>& before,
                                   const std::set<std::string>& after);

// Every user table's columns, in order, with type, length and character set, one line each:
// what two databases must share to hold the same schema.
std::vector<std::string> Schema(const std::string& database, const fbtest::Login& login);

// The NOME of every COM row, sorted.
std::vector<std::string> ComNames(const std::string& database, const fbtest::Login& login);

} // namespace faults
