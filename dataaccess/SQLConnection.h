#pragma once

#include "DatabaseError.h"
#include "dbxdriver.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum class TConnectionState { Closed, Connecting, Open };

// A database connection through a driver library (driver/dbxdriver.h).
//
// Its parameters come from a section of the connection file, named by the connection name; the
// driver's library names come from the driver file, read again at every opening. Both files sit
// beside the executable unless the per-user settings of this layer name other places:
// ${XDG_CONFIG_HOME:-$HOME/.config}/korvanta-dataaccess.ini, section [DataAccess], keys
// "ConnectionFile" and "DriverFile".
//
// Every failure raises EDatabaseError. No message ever carries the password.
class TSQLConnection : public QObject {
    Q_OBJECT

public:
    explicit TSQLConnection(QObject* owner = nullptr);
    ~TSQLConnection() override;

    std::string ConnectionName() const { return connectionName_; }
    void SetConnectionName(const std::string& name);

    // The driver settings; with LoadParamsOnConnect on, every opening replaces them from the
    // connection and driver files.
    std::string DriverName;
    std::string LibraryName;
    std::string VendorLib;
    std::string GetDriverFunc;
    bool LoadParamsOnConnect = false;
    // No dialog exists on this platform: the login values are used as they stand either way.
    bool LoginPrompt = true;

    // The connection parameters, "name=value" lines.
    std::vector<std::string> Params;
    void ClearParams() { Params.clear(); }
    // The value of the first line whose name matches without regard to case; empty when absent.
    std::string ParamValue(const std::string& name) const;

    // Fixed when the connection is created.
    const std::string& ConnectionFilePath() const { return connectionFilePath_; }
    // Worked out anew at every call.
    static std::string DriverFilePath();

    // Replaces Params with the section of the connection name, from path or, when none is given,
    // from the connection file path. Does nothing while the parameters are loaded.
    void LoadParamsFromIniFile(const std::string& path = {});

    void Open();
    void Close();
    bool Connected() const { return state_ == TConnectionState::Open; }
    TConnectionState State() const { return state_; }

    // An explicit transaction; StartTransaction opens a closed connection first.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;
    // Ends the transaction in which statements run outside an explicit one; between statements it
    // holds no work. Does nothing while closed.
    void EndStatementTransaction();
    // The SQL dialect statements run in; 0 while closed.
    int SqlDialect() const;

private:
    friend class TSQLQuery;

    // Statements live here, under ids that are never reused: a query holds an id, so a statement
    // freed with the connection can never be reached (or freed twice) through a stale query.
    using StatementId = std::uint64_t;
    // A new statement on the open connection.
    StatementId NewStatement(int rowsetSize);
    // Prepares and executes sql on the statement; returns the rows affected.
    long long Execute(StatementId id, const std::string& sql);
    // Frees the statement; does nothing when the connection has freed it already.
    void FreeStatement(StatementId id);

    template <typename Call> void Check(Call call);
    [[noreturn]] void RaiseWithPrefix(const std::string& message) const;
    void CheckDriverSettings();
    void Connect();
    void SetOptions();
    void Release();
    // Closes the connection and keeps its loaded parameters.
    void Disconnect();

    std::string connectionName_;
    std::string connectionFilePath_;
    // The character set of the last attach, in which the client hands its messages over.
    std::string serverCharSet_;
    bool paramsLoaded_ = false;
    TConnectionState state_ = TConnectionState::Closed;

    // What an opening holds, each freed by its owner, in reverse order of declaration: the
    // statements, the connection, the driver, and last the library that holds their code.
    struct LibraryCloser {
        void operator()(void* library) const;
    };
    struct DriverFreer {
        void operator()(DbxDriver* driver) const { driver->free_driver(driver); }
    };
    struct ConnectionFreer {
        DbxDriver* driver;
        void operator()(DbxConnection* connection) const { driver->free_connection(connection); }
    };
    struct StatementFreer {
        DbxDriver* driver;
        void operator()(DbxStatement* statement) const { driver->free_statement(statement); }
    };
    using OwnedStatement = std::unique_ptr<DbxStatement, StatementFreer>;

    std::unique_ptr<void, LibraryCloser> library_;
    std::unique_ptr<DbxDriver, DriverFreer> driver_;
    std::unique_ptr<DbxConnection, ConnectionFreer> connection_{nullptr, {nullptr}};
    std::map<StatementId, OwnedStatement> statements_;
    StatementId nextStatementId_ = 1;
};
