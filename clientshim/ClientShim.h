// What a stand-in for the Firebird client library (libfbclient.so.2) needs in order to wrap
// chosen methods of the client's object interface and hand everything else to the real library.
//
// Firebird's objects are "cloop" objects: a dummy pointer, then a pointer to a table of plain
// functions (IdlFbInterfaces.h, `cloopVTable`), each taking the object as its first argument.
// Patch() gives one object a copy of its table in which an edit function has replaced some
// entries; a replacement calls the entry it replaced through Original(). The copy is made once
// per original table and edit, shared by every object of that class and never freed, so an
// object may be patched again (nothing changes) and may live as long as it likes. Objects that
// the real library hands out are patched in place: the master is the process's one, so every
// user of the real library in the process sees its patched methods. For the same reason a
// stand-in is never unloaded (it is linked with -z nodelete).
//
// A stand-in defines fb_get_master_interface(), patching RealMaster(); the library of this
// folder adds the plain functions listed in ClientShim.cpp, handed on to the real library.
#pragma once

#include <firebird/Interface.h>

#include <cstddef>

namespace clientshim {

// The real client library, loaded on first use and kept for the life of the process; the
// process ends with the loader's message when it cannot be loaded.
void* RealClient();
// A function of the real client library, looked up by name; ends the process when missing.
void* RealFunction(const char* name);
// The real library's master interface.
Firebird::IMaster* RealMaster();

// An edit function of any table type, and what applies it to a table of its own type.
using AnyEdit = void (*)();
using EditApplier = void (*)(AnyEdit edit, void* table);

// The copy of `original` (`size` bytes) that `apply` edited with `edit`, made on first use;
// `original` itself when it is already a copy made for `edit`.
const void* PatchedTable(const void* original, std::size_t size, AnyEdit edit, EditApplier apply);
// The table that the copy `table` was made from.
const void* OriginalTable(const void* table, std::size_t size);
// Ends the process with `message`: a stand-in that cannot do its work must not pass for one.
[[noreturn]] void Fail(const char* message);

// Replaces the table of `object` (none when null) with the copy of it that `edit` patched.
// Tables older than the headers' own version are refused: their copy would be cut short. A
// newer table's copy claims the headers' version, since it holds no more entries than that.
template <typename Interface>
Interface* Patch(Interface* object, void (*edit)(typename Interface::VTable&)) {
    using Table = typename Interface::VTable;
    if (!object)
        return object;
    if (object->cloopVTable->version < Interface::VERSION)
        Fail("an object of the client is older than the headers it was built with");
    const EditApplier apply = [](AnyEdit anyEdit, void* table) {
        static_cast<Table*>(table)->version = Interface::VERSION;
        reinterpret_cast<void (*)(Table&)>(anyEdit)(*static_cast<Table*>(table));
    };
    object->cloopVTable = static_cast<Table*>(const_cast<void*>(
        PatchedTable(object->cloopVTable, sizeof(Table), reinterpret_cast<AnyEdit>(edit), apply)));
    return object;
}

// The table that the patched `object` had before, for calling the entries it replaced.
template <typename Interface> const typename Interface::VTable& Original(Interface* object) {
    using Table = typename Interface::VTable;
    return *static_cast<const Table*>(OriginalTable(object->cloopVTable, sizeof(Table)));
}

} // namespace clientshim
