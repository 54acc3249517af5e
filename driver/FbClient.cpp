/*
 * Loads the client library at run time, binds its two entries, and wraps the attach so that the
 * process's signal actions outlast the client's first call. load opens the library, binds
 * fb_get_master_interface and fb_interpret, then asks the master for the dispatcher that attach
 * uses and the destructor releases.
 */
#include "FbClient.h"

#include <csignal>
#include <dlfcn.h>

namespace {

template <typename Function>
bool bind(void* library, const char* symbol, Function& function, std::string& error) {
    // Clears any earlier loader error, so the text read after a failed lookup belongs to this
    // symbol.
    dlerror();
    function = reinterpret_cast<Function>(dlsym(library, symbol));
    if (function)
        return true;
    const char* reason = dlerror();
    // A null symbol value with no loader error still counts as failure, since a null entry cannot
    // be called.
    error = reason ? reason : std::string("undefined symbol: ") + symbol;
    return false;
}

// Puts the actions for the signals that end a program back as they were when it was made.
class SignalActionsKept {
public:
    // Saves each signal's current action; the destructor puts them back, undoing any action
    // installed while the object lives.
    SignalActionsKept() {
        for (int i = 0; i < Count; ++i)
            sigaction(Signals[i], nullptr, &saved_[i]);
    }
    ~SignalActionsKept() {
        for (int i = 0; i < Count; ++i)
            sigaction(Signals[i], &saved_[i], nullptr);
    }
    SignalActionsKept(const SignalActionsKept&) = delete;
    SignalActionsKept& operator=(const SignalActionsKept&) = delete;

private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
    static constexpr int Count = sizeof Signals / sizeof Signals[0];
    struct sigaction saved_[Count];
};

} // namespace

bool FbClient::load(const char* name, std::string& error) {
    // The loader keeps a library opened with RTLD_NODELETE however often it is closed; the
    // handle is closed at once, the library and its entries stay.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        const char* reason = dlerror();
        error = reason ? reason : std::string("cannot load ") + name;
        return false;
    }
    Firebird::IMaster* (*masterInterface)() = nullptr;
    const bool bound = bind(library, "fb_get_master_interface", masterInterface, error) &&
                       bind(library, "fb_interpret", fb_interpret, error);
    // Closed on both paths; with RTLD_NODELETE the entries already bound stay mapped.
    dlclose(library);
    if (!bound)
        return false;
    // Reached only when both bindings succeeded; otherwise provider stays null, which the
    // destructor checks before releasing.
    master = masterInterface();
    provider = master->getDispatcher();
    return true;
}

FbClient::~FbClient() {
    if (provider)
        provider->release();
}

Firebird::IAttachment* FbClient::attach(Firebird::CheckStatusWrapper* status,
                                        const std::string& database,
                                        const std::string& parameters) const {
    // The saved actions come back when `kept` goes out of scope, after attachDatabase has
    // returned, whether or not it failed.
    SignalActionsKept kept;
    return provider->attachDatabase(status, database.c_str(),
                                    static_cast<unsigned>(parameters.size()),
                                    reinterpret_cast<const unsigned char*>(parameters.data()));
}
