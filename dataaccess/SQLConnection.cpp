#include "SQLConnection.h"

#include "DriverError.h"
#include "IniFile.h"
#include "ProgramFile.h"
#include "TextHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// The layer's per-user settings. A settings file that cannot be read counts as holding none:
// without settings both files are beside the executable, which is the normal case.
std::string UserSetting(const char* key) {
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        folder = config;
    else if (const char* home = std::getenv("HOME"); home && home[0])
        folder = std::string(home) + "/.config";
    else
        return {};
    try {
        const auto settings = TIniFile::Read(folder + "/korvanta-dataaccess.ini");
        return settings ? settings->ReadString("DataAccess", key) : std::string();
    } catch (const EDatabaseError&) {
        return {};
    }
}

std::string FileOrBesideProgram(const char* settingKey, const char* fileName) {
    const std::string setting = UserSetting(settingKey);
    return setting.empty() ? ProgramFolder() + "/" + fileName : setting;
}

// A missing file reads as one without sections.
TIniFile ReadIniOrEmpty(const std::string& path) {
    return TIniFile::Read(path).value_or(TIniFile());
}

// Text handed on as a C string. A NUL byte would cut it short, and the connection would reach
// another library, file or login than the one the file names; the value itself is not shown,
// since it may be the password.
std::string WholeText(const char* key, std::string value) {
    if (value.find('\0') != std::string::npos)
        throw EDatabaseError(std::string("The value of ") + key + " holds a NUL byte");
    return value;
}

// A bare file name is looked for beside the executable first, then by the system's search.
void* LoadDriverLibrary(const std::string& name) {
    if (name.find('/') == std::string::npos)
        if (void* library = dlopen((ProgramFolder() + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL))
            return library;
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace

void TSQLConnection::LibraryCloser::operator()(void* library) const {
    dlclose(library);
}

// Runs one driver call that reports failure through a DbxError, and raises that failure. A
// connection that is gone can serve no further call: it is closed here, so that the next
// statement opens it anew. It keeps its loaded parameters, so that it opens the same database:
// loaded again, they could come from another connection file.
template <typename Call> void TSQLConnection::Check(Call call) {
    DbxError error{};
    if (call(&error))
        return;
    const EDatabaseError raised = DriverError(error, serverCharSet_);
    if (raised.Category() == ErrorCategory::ConnectionLost)
        Disconnect();
    throw raised;
}

TSQLConnection::TSQLConnection(QObject* owner)
    : QObject(owner),
      connectionFilePath_(FileOrBesideProgram("ConnectionFile", "dbxconnections.ini")) {}

TSQLConnection::~TSQLConnection() {
    Close();
}

void TSQLConnection::SetConnectionName(const std::string& name) {
    if (name == connectionName_)
        return;
    connectionName_ = name;
    paramsLoaded_ = false;
}

std::string TSQLConnection::ParamValue(const std::string& name) const {
    return LineValue(Params, name);
}

std::string TSQLConnection::DriverFilePath() {
    return FileOrBesideProgram("DriverFile", "dbxdrivers.ini");
}

void TSQLConnection::LoadParamsFromIniFile(const std::string& path) {
    if (paramsLoaded_)
        return;
    if (connectionName_.empty())
        throw EDatabaseError("Connection name missing");
    const std::string file = path.empty() ? connectionFilePath_ : path;
    const std::optional<TIniFile> ini = TIniFile::Read(file);
    if (!ini)
        throw EDatabaseError("Driver/Connection Registry File '" + file + "' not found");
    Params = ini->SectionLines(connectionName_);
    paramsLoaded_ = true;
}

void TSQLConnection::RaiseWithPrefix(const std::string& message) const {
    const std::string name = objectName().toStdString();
    throw EDatabaseError(name.empty() ? message : name + ": " + message);
}

// The checks before anything is loaded, in their fixed order; with LoadParamsOnConnect on, the
// driver settings are read again from the files first.
void TSQLConnection::CheckDriverSettings() {
    if (LoadParamsOnConnect)
        DriverName = ReadIniOrEmpty(connectionFilePath_).ReadString(connectionName_, "DriverName");
    if (DriverName.empty())
        throw EDatabaseError("Missing DriverName property");
    if (LoadParamsOnConnect) {
        const TIniFile drivers = ReadIniOrEmpty(DriverFilePath());
        LibraryName = drivers.ReadString(DriverName, "LibraryName");
        VendorLib = Trim(drivers.ReadString(DriverName, "VendorLib"));
        GetDriverFunc = drivers.ReadString(DriverName, "GetDriverFunc");
    }
    if (Trim(LibraryName).empty() || Trim(VendorLib).empty())
        RaiseWithPrefix("DLL/Shared Library Name not Set");
    if (ParamValue("Database").empty())
        throw EDatabaseError(connectionName_.empty() ? "Connection name missing"
                                                     : "Missing Database property");
}

void TSQLConnection::Open() {
    if (state_ != TConnectionState::Closed)
        return;
    if (LoadParamsOnConnect)
        LoadParamsFromIniFile();
    CheckDriverSettings();
    state_ = TConnectionState::Connecting;
    try {
        Connect();
    } catch (...) {
        // Back to closed with nothing held: the next opening loads the driver library again.
        Release();
        state_ = TConnectionState::Closed;
        throw;
    }
    state_ = TConnectionState::Open;
}

void TSQLConnection::Connect() {
    library_.reset(LoadDriverLibrary(WholeText("LibraryName", Trim(LibraryName))));
    if (!library_)
        throw EDatabaseError("Unable to Load " + LibraryName);
    const auto entry = reinterpret_cast<DbxGetDriverFunc>(
        dlsym(library_.get(), WholeText("GetDriverFunc", Trim(GetDriverFunc)).c_str()));
    if (!entry)
        throw EDatabaseError("Unable to Find Procedure " + GetDriverFunc);
    DbxError error{};
    DbxDriver* driver = nullptr;
    const bool loaded =
        entry(WholeText("VendorLib", Trim(VendorLib)).c_str(),
              WholeText("ErrorResourceFile", Trim(ParamValue("ErrorResourceFile"))).c_str(),
              &driver, &error);
    if (!loaded || !driver)
        throw EDatabaseError("Unable to Load " + VendorLib);
    driver_.reset(driver);
    if (driver_->api_version != DBX_API_VERSION)
        throw EDatabaseError("Unable to Load " + LibraryName);

    Check([&](DbxError* e) {
        connection_ = {driver_->new_connection(driver_.get(), e), {driver_.get()}};
        return connection_ != nullptr;
    });
    // The login prompt is never shown: the values are used as they stand, empty or not.
    const std::string database = WholeText("Database", Trim(ParamValue("Database")));
    const std::string user = WholeText("User_Name", ParamValue("User_Name"));
    const std::string password = WholeText("Password", ParamValue("Password"));
    serverCharSet_ = ParamValue("ServerCharSet");
    SetOptions();
    Check([&](DbxError* e) {
        return driver_->connect(connection_.get(), database.c_str(), user.c_str(), password.c_str(),
                                e);
    });
    // Converted only once attached: a refused login or a bad dialect is reported before it.
    const std::string blobSize = ParamValue("BlobSize");
    const int blobLimit = blobSize.empty() ? -1 : StrToInt(blobSize);
    Check([&](DbxError* e) {
        return driver_->set_option(connection_.get(), "BlobSize", std::to_string(blobLimit).c_str(),
                                   e);
    });
}

void TSQLConnection::SetOptions() {
    std::vector<std::pair<std::string, std::string>> options;
    const auto text = [&](const char* key) {
        if (std::string value = ParamValue(key); !value.empty())
            options.emplace_back(key, WholeText(key, value));
    };
    const auto flag = [&](const char* key) {
        options.emplace_back(key, IsTrue(ParamValue(key)) ? "1" : "0");
    };
    const auto flagWhenPresent = [&](const char* key) {
        if (!ParamValue(key).empty())
            flag(key);
    };
    const auto integer = [&](const char* key) {
        if (std::string value = ParamValue(key); !value.empty())
            options.emplace_back(key, std::to_string(StrToInt(value)));
    };

    text("RoleName");
    text("ServerCharSet");
    integer("SQLDialect");
    flag("WaitOnLocks");
    const std::string isolation = ParamValue(DriverName + " TransIsolation");
    options.emplace_back("TransIsolation", SameText(isolation, "RepeatableRead") ? "RepeatableRead"
                                           : SameText(isolation, "DirtyRead")    ? "DirtyRead"
                                                                                 : "ReadCommitted");
    flag("CommitRetain");
    flag("Trim Char");
    text("HostName");
    text("Server Port");
    text("Custom String");
    flagWhenPresent("AutoCommit");
    flagWhenPresent("BlockingMode");
    flagWhenPresent("OS Authentication");
    flagWhenPresent("Multiple Transaction");
    integer("Connection Timeout");

    // Not a structured binding: clang before 16 cannot capture one in a lambda.
    for (const auto& option : options)
        Check([&](DbxError* e) {
            return driver_->set_option(connection_.get(), option.first.c_str(),
                                       option.second.c_str(), e);
        });
}

void TSQLConnection::Release() {
    statements_.clear();
    connection_.reset();
    driver_.reset();
    library_.reset();
}

void TSQLConnection::Disconnect() {
    if (state_ != TConnectionState::Open)
        return;
    Release();
    state_ = TConnectionState::Closed;
}

void TSQLConnection::Close() {
    if (state_ != TConnectionState::Open)
        return;
    Disconnect();
    paramsLoaded_ = false;
}

void TSQLConnection::StartTransaction() {
    Open();
    Check([&](DbxError* e) { return driver_->start_transaction(connection_.get(), e); });
}

void TSQLConnection::Commit() {
    if (!Connected())
        throw EDatabaseError("Connection is not open");
    Check([&](DbxError* e) { return driver_->commit(connection_.get(), e); });
}

void TSQLConnection::Rollback() {
    if (!Connected())
        throw EDatabaseError("Connection is not open");
    Check([&](DbxError* e) { return driver_->rollback(connection_.get(), e); });
}

void TSQLConnection::EndStatementTransaction() {
    if (Connected())
        Check(
            [&](DbxError* e) { return driver_->end_statement_transaction(connection_.get(), e); });
}

int TSQLConnection::SqlDialect() const {
    return Connected() ? driver_->sql_dialect(connection_.get()) : 0;
}

bool TSQLConnection::InTransaction() const {
    return Connected() && driver_->in_transaction(connection_.get()) != 0;
}

TSQLConnection::StatementId TSQLConnection::NewStatement(int rowsetSize) {
    OwnedStatement statement{nullptr, {driver_.get()}};
    Check([&](DbxError* e) {
        statement.reset(driver_->new_statement(connection_.get(), rowsetSize, e));
        return statement != nullptr;
    });
    const StatementId id = nextStatementId_++;
    statements_.emplace(id, std::move(statement));
    return id;
}

long long TSQLConnection::Execute(StatementId id, const std::string& sql) {
    DbxStatement* statement = statements_.at(id).get();
    long long rows = 0;
    Check([&](DbxError* e) { return driver_->prepare(statement, sql.c_str(), e); });
    Check([&](DbxError* e) { return driver_->execute(statement, e); });
    Check([&](DbxError* e) { return driver_->rows_affected(statement, &rows, e); });
    return rows;
}

void TSQLConnection::FreeStatement(StatementId id) {
    statements_.erase(id);
}
