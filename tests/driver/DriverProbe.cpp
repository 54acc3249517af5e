// A process of its own for what a test process that has used the Firebird client already cannot
// show: what the driver leaves behind in a process where it loads the client for the first time.
//
//   driver_probe DRIVER DATABASE...
//
// Installs its own actions for SIGINT, SIGTERM and SIGHUP, then opens each database in turn the
// way the data-access layer does: the driver library loaded anew, a connection made and freed,
// the driver freed and its library closed. The login is SYSDBA and the password in
// $KVT_PROBE_PASSWORD. For each opening it prints
//   opening=N connected=0|1 descriptors=D actions=kept|changed
// (D: the process's open descriptors afterwards; "kept" when all three actions are still the
// probe's), and at the end raises the three signals and prints signals=HANDLED.
#include "dbxdriver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>

namespace {

const int Signals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t handled = 0;

void note(int) {
    handled = handled + 1;
}

bool actionsKept() {
    for (int signal : Signals) {
        struct sigaction action {};
        sigaction(signal, nullptr, &action);
        if (action.sa_handler != note)
            return false;
    }
    return true;
}

int openDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(folder))
            count += entry->d_name[0] != '.';
        closedir(folder);
    }
    return count - 1; // the folder's own
}

// Whether the database could be opened; false also when the driver could not be loaded.
bool open(const char* driverPath, const char* database, const char* password) {
    void* library = dlopen(driverPath, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    auto entry = reinterpret_cast<DbxGetDriverFunc>(dlsym(library, "getSQLDriverINTERBASE"));
    static DbxError error;
    DbxDriver* driver = nullptr;
    bool connected = false;
    if (entry && entry("libfbclient.so.2", "", &driver, &error)) {
        if (DbxConnection* connection = driver->new_connection(driver, &error)) {
            connected = driver->connect(connection, database, "SYSDBA", password, &error);
            driver->free_connection(connection);
        }
        driver->free_driver(driver);
    }
    dlclose(library);
    return connected;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: driver_probe DRIVER DATABASE...\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    for (int signal : Signals)
        sigaction(signal, &action, nullptr);
    const char* password = std::getenv("KVT_PROBE_PASSWORD");
    for (int i = 2; i < argc; ++i) {
        const bool connected = open(argv[1], argv[i], password ? password : "");
        std::printf("opening=%d connected=%d descriptors=%d actions=%s\n", i - 1, connected,
                    openDescriptors(), actionsKept() ? "kept" : "changed");
    }
    for (int signal : Signals)
        std::raise(signal);
    std::printf("signals=%d\n", int(handled));
    return 0;
}
