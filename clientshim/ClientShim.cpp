#include "ClientShim.h"

#include <ibase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

namespace clientshim {
namespace {

// What follows each copied table: where it came from and what edited it.
struct Trailer {
    const void* original;
    AnyEdit edit;
};

// Every copy, by the table and edit it was made from, and the set of copies itself. Never
// freed, so that the copies outlive every object that uses them.
struct Tables {
    std::mutex mutex;
    std::map<std::pair<const void*, AnyEdit>, const void*> byOriginal;
    std::set<const void*> copies;
};

Tables& AllTables() {
    static auto* tables = new Tables;
    return *tables;
}

const Trailer& TrailerOf(const void* table, std::size_t size) {
    return *reinterpret_cast<const Trailer*>(static_cast<const char*>(table) + size);
}

template <typename Function> Function Real(const char* name) {
    return reinterpret_cast<Function>(RealFunction(name));
}

} // namespace

void Fail(const char* message) {
    std::fprintf(stderr, "client stand-in: %s\n", message);
    std::abort();
}

void* RealClient() {
    static void* const library = [] {
        void* handle = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            Fail(dlerror());
        return handle;
    }();
    return library;
}

void* RealFunction(const char* name) {
    void* function = dlsym(RealClient(), name);
    if (!function)
        Fail(dlerror());
    return function;
}

Firebird::IMaster* RealMaster() {
    static Firebird::IMaster* const master =
        Real<Firebird::IMaster* (*)()>("fb_get_master_interface")();
    return master;
}

const void* PatchedTable(const void* original, std::size_t size, AnyEdit edit, EditApplier apply) {
    Tables& tables = AllTables();
    const std::lock_guard lock(tables.mutex);
    if (tables.copies.contains(original) && TrailerOf(original, size).edit == edit)
        return original;
    const void*& copy = tables.byOriginal[{original, edit}];
    if (!copy) {
        auto* bytes = static_cast<char*>(::operator new(size + sizeof(Trailer)));
        std::memcpy(bytes, original, size);
        new (bytes + size) Trailer{original, edit};
        apply(edit, bytes);
        copy = bytes;
        tables.copies.insert(copy);
    }
    return copy;
}

const void* OriginalTable(const void* table, std::size_t size) {
    return TrailerOf(table, size).original;
}

} // namespace clientshim

// The plain functions that a user of the object interface may still look up in the client
// library, handed on to the real one.
#define CLIENTSHIM_HAND_ON(result, name, parameters, arguments)                                    \
    extern "C" __attribute__((visibility("default"))) result name parameters {                     \
        static const auto real = clientshim::Real<decltype(&name)>(#name);                         \
        return real arguments;                                                                     \
    }

CLIENTSHIM_HAND_ON(ISC_LONG, fb_interpret, (ISC_SCHAR * text, unsigned size, const ISC_STATUS** v),
                   (text, size, v))
CLIENTSHIM_HAND_ON(void, fb_sqlstate, (char* state, const ISC_STATUS* v), (state, v))
CLIENTSHIM_HAND_ON(ISC_LONG, isc_sqlcode, (const ISC_STATUS* v), (v))
CLIENTSHIM_HAND_ON(ISC_LONG, isc_vax_integer, (const ISC_SCHAR* bytes, short length),
                   (bytes, length))
CLIENTSHIM_HAND_ON(ISC_INT64, isc_portable_integer, (const ISC_UCHAR* bytes, short length),
                   (bytes, length))
