// Helpers that test programs use to build and inspect real Firebird databases.
//
// A database name is what the client library understands: a plain path opens the file through
// the embedded engine (exclusively, so no server or other process may hold it open), and
// "localhost:/path" goes through the server on 127.0.0.1:3050, "localhost/3064:/path" through the
// Firebird 4 server. Every call attaches, does its
// work, commits and detaches before it returns. Text goes in and comes out as the bytes stored
// (connection character set NONE). Failures throw std::runtime_error with the client's message.
#ifndef FIREBIRD_TEST_SUPPORT_H
#define FIREBIRD_TEST_SUPPORT_H

#include <ibase.h>

#include <string>
#include <vector>

namespace fbtest {

struct Login {
    std::string user, password;
};

// SYSDBA with an empty password: embedded access checks no password.
Login EmbeddedLogin();
// SYSDBA with the password the server package generated (read from its password file).
Login ServerLogin();

// The Firebird 4 server on 127.0.0.1:3064 (tests/support/firebird4-server) runs in a system of its
// own under a chroot: its databases are paths in that system's file tree.

// SYSDBA with the password that its package generated there.
Login Firebird4Login();

// A database name on the Firebird 4 server, "localhost/3064:/srv/korvanta-tests/…", unique to
// this object and ending in `file`. The database, once created, is dropped when the object goes.
class Firebird4Database {
public:
    explicit Firebird4Database(const std::string& file);
    ~Firebird4Database();
    Firebird4Database(const Firebird4Database&) = delete;
    Firebird4Database& operator=(const Firebird4Database&) = delete;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// The attach parameters of isc_attach_database and isc_create_database, added tag by tag.
class Dpb {
public:
    Dpb() : bytes_(1, isc_dpb_version1) {}
    void add(char tag, const std::string& value);
    void addInt(char tag, int value); // four bytes, least significant first
    const std::string& bytes() const { return bytes_; }
    short size() const { return static_cast<short>(bytes_.size()); }

private:
    std::string bytes_;
};

// The parameters that log in as `login`: the user name, and the password when there is one.
Dpb LoginDpb(const Login& login);

// Creates a database of the given SQL dialect with the given default character set, then runs the
// script in that dialect: statements separated by ';' at the end of a line, each committed on its
// own.
void CreateDatabase(const std::string& database, const std::string& script = {},
                    const Login& login = EmbeddedLogin(), const std::string& charset = "WIN1252",
                    unsigned short dialect = 3);

// Drops the database: the engine that serves it deletes its file.
void DropDatabase(const std::string& database, const Login& login = EmbeddedLogin());

// Runs one statement and commits it.
void Execute(const std::string& database, const std::string& sql,
             const Login& login = EmbeddedLogin());

// Every row of a query, every column as text: NULL as "<null>", CHAR values with their trailing
// blanks, numbers in C locale form (scaled integers with their decimals), DATE as YYYY-MM-DD,
// TIME as HH:MM:SS, TIMESTAMP as both joined by a blank, text blobs whole.
std::vector<std::vector<std::string>> Select(const std::string& database, const std::string& sql,
                                             const Login& login = EmbeddedLogin());

// Throws the client's full message, after `what`, when the status vector holds an error.
void Check(const ISC_STATUS* status, const std::string& what);

} // namespace fbtest

#endif
