// A stand-in for the Firebird client library that counts and times the methods of its object
// interface that the driver calls, each handed on to the real libfbclient.so.2 (through
// clientshim). The benchmark names it as the connection's VendorLib for one extra run per case,
// to show where the time of a run goes.
#include "ClientShim.h"

#include <chrono>
#include <cstdio>

namespace {

using namespace Firebird;
using clientshim::Original;
using clientshim::Patch;

enum Row {
    Attach,
    Detach,
    DatabaseInfo,
    StartTransaction,
    Commit,
    CommitRetaining,
    Rollback,
    Prepare,
    ExecuteImmediate,
    Execute,
    StatementInfo,
    StatementType,
    AffectedRecords,
    Free,
    RowCount
};

const char* const Names[RowCount] = {"IProvider::attachDatabase",
                                     "IAttachment::detach",
                                     "IAttachment::getInfo",
                                     "IAttachment::startTransaction",
                                     "ITransaction::commit",
                                     "ITransaction::commitRetaining",
                                     "ITransaction::rollback",
                                     "IAttachment::prepare",
                                     "IAttachment::execute",
                                     "IStatement::execute",
                                     "IStatement::getInfo",
                                     "IStatement::getType",
                                     "IStatement::getAffectedRecords",
                                     "IStatement::free"};

struct Total {
    long count = 0;
    std::chrono::steady_clock::duration time{};
} totals[RowCount];

// Adds the time from its making to its end to the row's total.
class Timer {
public:
    explicit Timer(Row row) : row_(row) {}
    ~Timer() {
        totals[row_].time += std::chrono::steady_clock::now() - start_;
        ++totals[row_].count;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    Row row_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The replacement of the table entry `Entry`: the original entry, timed in row `row`. With an
// `Edit`, the object that the entry returns is patched with it, outside the time, so that its
// own methods are timed too.
template <Row row, auto Entry, auto... Edit> struct Timed;
template <Row row, typename Table, typename Result, typename Self, typename... Args,
          Result (*Table::*Entry)(Self*, Args...) noexcept, auto... Edit>
struct Timed<row, Entry, Edit...> {
    static Result Call(Self* self, Args... args) noexcept {
        if constexpr (sizeof...(Edit) == 0) {
            const Timer timer(row);
            return (Original(self).*Entry)(self, args...);
        } else {
            Result result = [&] {
                const Timer timer(row);
                return (Original(self).*Entry)(self, args...);
            }();
            return Patch(result, Edit...);
        }
    }
};

void EditTransaction(ITransaction::VTable& table) {
    table.commit = Timed<Commit, &ITransaction::VTable::commit>::Call;
    table.commitRetaining = Timed<CommitRetaining, &ITransaction::VTable::commitRetaining>::Call;
    table.rollback = Timed<Rollback, &ITransaction::VTable::rollback>::Call;
}

void EditStatement(IStatement::VTable& table) {
    table.execute = Timed<Execute, &IStatement::VTable::execute, EditTransaction>::Call;
    table.getInfo = Timed<StatementInfo, &IStatement::VTable::getInfo>::Call;
    table.getType = Timed<StatementType, &IStatement::VTable::getType>::Call;
    table.getAffectedRecords =
        Timed<AffectedRecords, &IStatement::VTable::getAffectedRecords>::Call;
    table.free = Timed<Free, &IStatement::VTable::free>::Call;
}

void EditAttachment(IAttachment::VTable& table) {
    table.detach = Timed<Detach, &IAttachment::VTable::detach>::Call;
    table.getInfo = Timed<DatabaseInfo, &IAttachment::VTable::getInfo>::Call;
    table.startTransaction =
        Timed<StartTransaction, &IAttachment::VTable::startTransaction, EditTransaction>::Call;
    table.prepare = Timed<Prepare, &IAttachment::VTable::prepare, EditStatement>::Call;
    table.execute = Timed<ExecuteImmediate, &IAttachment::VTable::execute, EditTransaction>::Call;
}

void EditProvider(IProvider::VTable& table) {
    table.attachDatabase = Timed<Attach, &IProvider::VTable::attachDatabase, EditAttachment>::Call;
}

IProvider* MasterDispatcher(IMaster* self) noexcept {
    return Patch(Original(self).getDispatcher(self), EditProvider);
}

void EditMaster(IMaster::VTable& table) {
    table.getDispatcher = MasterDispatcher;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) IMaster* fb_get_master_interface() {
    return Patch(clientshim::RealMaster(), EditMaster);
}

__attribute__((visibility("default"))) void timing_reset() {
    for (Total& total : totals)
        total = Total{};
}

// One line per method called since the last reset: "NAME CALLS MILLISECONDS".
__attribute__((visibility("default"))) void timing_report(void (*line)(const char*)) {
    for (int row = 0; row < RowCount; ++row) {
        if (!totals[row].count)
            continue;
        char text[128];
        std::snprintf(text, sizeof text, "%s %ld %.3f", Names[row], totals[row].count,
                      std::chrono::duration<double, std::milli>(totals[row].time).count());
        line(text);
    }
}

} // extern "C"
