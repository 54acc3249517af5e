#include "FbClient.h"

#include <dlfcn.h>

namespace {

template <typename Function>
bool bind(void* library, const char* symbol, Function& function, std::string& error) {
    dlerror();
    function = reinterpret_cast<Function>(dlsym(library, symbol));
    if (function)
        return true;
    const char* reason = dlerror();
    error = reason ? reason : std::string("undefined symbol: ") + symbol;
    return false;
}

} // namespace

bool FbClient::load(const char* name, std::string& error) {
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        error = reason ? reason : std::string("cannot load ") + name;
        return false;
    }
#define FBCLIENT_BIND(function) bind(library, #function, function, error)&&
    bool ok = FBCLIENT_FUNCTIONS(FBCLIENT_BIND) true;
#undef FBCLIENT_BIND
    if (!ok)
        unload();
    return ok;
}

void FbClient::unload() {
    if (library)
        dlclose(library);
    library = nullptr;
#define FBCLIENT_FORGET(function) function = nullptr;
    FBCLIENT_FUNCTIONS(FBCLIENT_FORGET)
#undef FBCLIENT_FORGET
}
