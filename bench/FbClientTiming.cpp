// A stand-in for the Firebird client library that counts and times every call the driver makes,
// then hands it on to the real libfbclient.so.2. The benchmark names it as the connection's
// VendorLib for one extra run per case, to show where the time of a run goes.
#include <ibase.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace {

enum Call {
    Attach,
    Detach,
    DatabaseInfo,
    Start,
    Commit,
    CommitRetaining,
    Rollback,
    Allocate,
    Prepare,
    Execute,
    StatementInfo,
    Free,
    Interpret,
    CallCount
};

const char* const Names[CallCount] = {"isc_attach_database",
                                      "isc_detach_database",
                                      "isc_database_info",
                                      "isc_start_transaction",
                                      "isc_commit_transaction",
                                      "isc_commit_retaining",
                                      "isc_rollback_transaction",
                                      "isc_dsql_allocate_statement",
                                      "isc_dsql_prepare",
                                      "isc_dsql_execute",
                                      "isc_dsql_sql_info",
                                      "isc_dsql_free_statement",
                                      "fb_interpret"};

struct Total {
    long count = 0;
    std::chrono::steady_clock::duration time{};
} totals[CallCount];

void* RealFunction(Call call) {
    static void* library = [] {
        void* handle = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "fbclient_timing: %s\n", dlerror());
            std::abort();
        }
        return handle;
    }();
    static void* functions[CallCount] = {};
    if (!functions[call] && !(functions[call] = dlsym(library, Names[call]))) {
        std::fprintf(stderr, "fbclient_timing: %s\n", dlerror());
        std::abort();
    }
    return functions[call];
}

// Runs the real function of `call` with the arguments and adds its time to the call's total.
template <typename Function, typename... Args> auto Timed(Call call, Function*, Args... args) {
    const auto function = reinterpret_cast<Function*>(RealFunction(call));
    const auto start = std::chrono::steady_clock::now();
    const auto result = function(args...);
    totals[call].time += std::chrono::steady_clock::now() - start;
    ++totals[call].count;
    return result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void timing_reset() {
    for (Total& total : totals)
        total = Total{};
}

// One line per function called since the last reset: "NAME CALLS MILLISECONDS".
__attribute__((visibility("default"))) void timing_report(void (*line)(const char*)) {
    for (int call = 0; call < CallCount; ++call) {
        if (!totals[call].count)
            continue;
        char text[128];
        std::snprintf(text, sizeof text, "%s %ld %.3f", Names[call], totals[call].count,
                      std::chrono::duration<double, std::milli>(totals[call].time).count());
        line(text);
    }
}

ISC_STATUS isc_attach_database(ISC_STATUS* s, short l, const ISC_SCHAR* n, isc_db_handle* db,
                               short dl, const ISC_SCHAR* dpb) {
    return Timed(Attach, &isc_attach_database, s, l, n, db, dl, dpb);
}

ISC_STATUS isc_detach_database(ISC_STATUS* s, isc_db_handle* db) {
    return Timed(Detach, &isc_detach_database, s, db);
}

ISC_STATUS isc_database_info(ISC_STATUS* s, isc_db_handle* db, short il, const ISC_SCHAR* items,
                             short rl, ISC_SCHAR* reply) {
    return Timed(DatabaseInfo, &isc_database_info, s, db, il, items, rl, reply);
}

// The driver starts every transaction on its one database.
ISC_STATUS isc_start_transaction(ISC_STATUS* s, isc_tr_handle* tr, short count, ...) {
    if (count != 1) {
        std::fprintf(stderr, "fbclient_timing: transactions over %d databases\n", count);
        std::abort();
    }
    va_list args;
    va_start(args, count);
    isc_db_handle* db = va_arg(args, isc_db_handle*);
    const int length = va_arg(args, int);
    const char* tpb = va_arg(args, const char*);
    va_end(args);
    return Timed(Start, &isc_start_transaction, s, tr, count, db, length, tpb);
}

ISC_STATUS isc_commit_transaction(ISC_STATUS* s, isc_tr_handle* tr) {
    return Timed(Commit, &isc_commit_transaction, s, tr);
}

ISC_STATUS isc_commit_retaining(ISC_STATUS* s, isc_tr_handle* tr) {
    return Timed(CommitRetaining, &isc_commit_retaining, s, tr);
}

ISC_STATUS isc_rollback_transaction(ISC_STATUS* s, isc_tr_handle* tr) {
    return Timed(Rollback, &isc_rollback_transaction, s, tr);
}

ISC_STATUS isc_dsql_allocate_statement(ISC_STATUS* s, isc_db_handle* db, isc_stmt_handle* st) {
    return Timed(Allocate, &isc_dsql_allocate_statement, s, db, st);
}

ISC_STATUS isc_dsql_prepare(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st, unsigned short l,
                            const ISC_SCHAR* sql, unsigned short dialect, XSQLDA* out) {
    return Timed(Prepare, &isc_dsql_prepare, s, tr, st, l, sql, dialect, out);
}

ISC_STATUS isc_dsql_execute(ISC_STATUS* s, isc_tr_handle* tr, isc_stmt_handle* st,
                            unsigned short dialect, const XSQLDA* in) {
    return Timed(Execute, &isc_dsql_execute, s, tr, st, dialect, in);
}

ISC_STATUS isc_dsql_sql_info(ISC_STATUS* s, isc_stmt_handle* st, short il, const ISC_SCHAR* items,
                             short rl, ISC_SCHAR* reply) {
    return Timed(StatementInfo, &isc_dsql_sql_info, s, st, il, items, rl, reply);
}

ISC_STATUS isc_dsql_free_statement(ISC_STATUS* s, isc_stmt_handle* st, unsigned short option) {
    return Timed(Free, &isc_dsql_free_statement, s, st, option);
}

ISC_LONG fb_interpret(ISC_SCHAR* buffer, unsigned int size, const ISC_STATUS** vector) {
    return Timed(Interpret, &fb_interpret, buffer, size, vector);
}

} // extern "C"
