// Feeds arbitrary bytes to the INI reader as the text of a connection file, then looks values up
// the ways the connection does: sections and keys of its own, and names taken from the input;
// integers, flags, the parameters a connection loads and the checks its opening makes first.
//
// Every answer is compared with a small model of the file grammar (IniFile.h) written apart from
// the reader, so a wrong value is a finding just as a crash, a leak or a hang is.
#include "DatabaseError.h"
#include "IniFile.h"
#include "SQLConnection.h"
#include "TextHelpers.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// --- The model ---------------------------------------------------------------------------------

bool Blank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && Blank(text.back()))
        text.remove_suffix(1);
    return text;
}

char Fold(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// One meaningful line of the file: a section header (its name) or a line of a section (its key
// and value when it holds "=").
struct ModelLine {
    bool header;
    std::string name;
    bool hasEquals;
    std::string key, value;
};

std::vector<ModelLine> ModelParse(std::string_view text) {
    std::vector<ModelLine> lines;
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") // a UTF-8 byte-order mark opening the file
        rest.remove_prefix(3);
    for (;;) {
        size_t end = 0;
        while (end < rest.size() && rest[end] != '\r' && rest[end] != '\n')
            ++end;
        const std::string_view line = Trimmed(rest.substr(0, end));
        if (!line.empty() && line[0] != ';') {
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
                lines.push_back(
                    {true, std::string(Trimmed(line.substr(1, line.size() - 2))), false, {}, {}});
            else if (const size_t equals = line.find('='); equals != std::string_view::npos)
                lines.push_back({false,
                                 {},
                                 true,
                                 std::string(Trimmed(line.substr(0, equals))),
                                 std::string(Trimmed(line.substr(equals + 1)))});
            else
                lines.push_back({false, std::string(line), false, {}, {}});
        }
        if (end == rest.size())
            return lines;
        rest.remove_prefix(end + 1);
    }
}

std::string ModelValue(const std::vector<ModelLine>& lines, std::string_view section,
                       std::string_view name) {
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].header && Same(lines[i].name, section))
            start = i + 1;
    for (size_t i = start; i < lines.size() && !lines[i].header; ++i)
        if (lines[i].hasEquals && Same(lines[i].key, name))
            return lines[i].value;
    return {};
}

std::optional<int> ModelInteger(std::string_view text) {
    text = Trimmed(text);
    // from_chars takes a "-" but no "+"; a "+" followed by another sign is no number.
    if (text.size() >= 2 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// --- Checking ----------------------------------------------------------------------------------

[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

void Expect(bool holds, const std::string& what) {
    if (!holds)
        Finding(what);
}

std::string Thrown(void (*call)(const std::string&), const std::string& argument) {
    try {
        call(argument);
    } catch (const EDatabaseError& error) {
        return error.what();
    }
    return {};
}

// A NUL byte of a message is shown as the symbol for NUL.
std::string Shown(std::string_view text) {
    std::string shown;
    for (char c : text)
        shown += c ? std::string(1, c) : "\xe2\x90\x80";
    return shown;
}

void CheckValue(const std::string& value) {
    const std::optional<int> integer = ParseInteger(value);
    Expect(integer == ModelInteger(value), "integer of '" + value + "'");
    const std::string message = Thrown([](const std::string& text) { StrToInt(text); }, value);
    Expect(integer ? message.empty()
                   : message == "'" + Shown(Trimmed(value)) + "' is not a valid integer value",
           "conversion message of '" + value + "': " + message);

    std::string upper(Trimmed(value));
    for (char& c : upper)
        c = Fold(c);
    Expect(IsTrue(value) == (upper == "TRUE"), "flag of '" + value + "'");
}

// --- The files of a connection -----------------------------------------------------------------

std::string folder;
std::string connectionFile;
const char* const MissingDriver = "no-such-driver.so";

void WriteText(const std::string& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file.flush())
        Finding("cannot write " + path);
}

void RemoveFolder() {
    for (const char* name : {"dbxconnections.ini", "dbxdrivers.ini", "korvanta-dataaccess.ini"})
        std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// The layer's per-user settings point it at a connection file holding the input, and at a driver
// file whose one driver names a library that is not there: an opening goes through every check
// on the input and stops at loading the library, so nothing the input names is ever loaded.
void PrepareFolder() {
    const char* temp = std::getenv("TMPDIR");
    std::string pattern = std::string(temp && temp[0] ? temp : "/tmp") + "/ini-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        Finding("cannot create a folder for the files");
    folder = pattern;
    std::atexit(RemoveFolder);
    connectionFile = folder + "/dbxconnections.ini";
    WriteText(folder + "/korvanta-dataaccess.ini",
              "[DataAccess]\nConnectionFile=" + connectionFile + "\nDriverFile=" + folder +
                  "/dbxdrivers.ini\n");
    WriteText(folder + "/dbxdrivers.ini",
              "[Interbase]\nLibraryName=" + folder + "/" + MissingDriver +
                  "\nVendorLib=libfbclient.so.2\nGetDriverFunc=getSQLDriverINTERBASE\n");
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

const char* const Keys[] = {
    "Database",  "DriverName",    "User_Name",    "Password",           "SQLDialect",
    "BlobSize",  "WaitOnLocks",   "CommitRetain", "Trim Char",          "LibraryName",
    "VendorLib", "GetDriverFunc", "HostName",     "Connection Timeout", "Interbase TransIsolation",
    ""};

// Loads the parameters of the section the way the program does at start-up, then opens the
// connection: the first failing check must give its message, and none may be skipped.
void CheckConnection(const std::vector<ModelLine>& model, const std::string& section) {
    TSQLConnection connection;
    connection.setObjectName("SQLConnection1");
    connection.LoadParamsOnConnect = true;
    connection.SetConnectionName(section);
    Expect(connection.ConnectionFilePath() == connectionFile, "connection file from settings");
    try {
        connection.LoadParamsFromIniFile(connectionFile);
    } catch (const EDatabaseError& error) {
        Expect(section.empty() && std::string(error.what()) == "Connection name missing",
               std::string("loading parameters: ") + error.what());
        return;
    }
    Expect(!section.empty(), "parameters loaded without a connection name");
    for (const char* key : Keys)
        Expect(connection.ParamValue(key) == ModelValue(model, section, key),
               "parameter " + std::string(key) + " of [" + section + "]");

    const std::string driver = ModelValue(model, section, "DriverName");
    const std::string expected = driver.empty() ? "Missing DriverName property"
                                 : !Same(driver, "Interbase")
                                     ? "SQLConnection1: DLL/Shared Library Name not Set"
                                 : ModelValue(model, section, "Database").empty()
                                     ? "Missing Database property"
                                     : "Unable to Load " + folder + "/" + MissingDriver;
    try {
        connection.Open();
        Finding("opened a connection to a missing driver library");
    } catch (const EDatabaseError& error) {
        Expect(error.what() == expected,
               "opening [" + section + "]: '" + error.what() + "', not '" + expected + "'");
    }
    Expect(connection.State() == TConnectionState::Closed, "closed after a failed opening");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    PrepareFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<ModelLine> model = ModelParse(text);
    const TIniFile ini = TIniFile::Parse(text);
    WriteText(connectionFile, text);
    const std::optional<TIniFile> read = TIniFile::Read(connectionFile);
    Expect(read.has_value(), "the connection file is there");

    // The connection's own names, then names the input itself uses (a bounded number of them).
    std::vector<std::string> sections = {"DravoConnection", "Interbase", ""};
    std::vector<std::string> keys(std::begin(Keys), std::end(Keys));
    for (size_t i = 0; i < model.size() && i < 16; ++i) {
        if (model[i].header)
            sections.push_back(model[i].name);
        else if (model[i].hasEquals)
            keys.push_back(model[i].key);
    }

    std::set<std::string> values = {std::string(text)};
    for (const std::string& section : sections) {
        const TIniLines lines = ini.SectionLines(section);
        for (const std::string& key : keys) {
            const std::string value = ini.ReadString(section, key);
            Expect(value == ModelValue(model, section, key), "[" + section + "] " + key);
            Expect(read->ReadString(section, key) == value, "read and parsed differ: " + key);
            Expect(LineValue(lines, key) == value, "line value of " + key);
            values.insert(value);
        }
    }
    // Each value once: a failed conversion throws, which is slow under the sanitizers.
    for (const std::string& value : values)
        CheckValue(value);

    CheckConnection(model, "DravoConnection");
    CheckConnection(model, sections.size() > 3 ? sections[3] : std::string());
    return 0;
}
