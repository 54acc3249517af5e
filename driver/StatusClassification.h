// What a failed call's status vector means to the driver's callers: its error codes, why the call
// failed, and, when the database refused to create a table or column that is already there, which
// one. Every server version's wording is recognised: 2.5, 3.0 to 5.0, and the next major version,
// which quotes names and qualifies them by schema.
#pragma once

#include "dbxdriver.h"

#include <ibase.h>

namespace fbdriver {

// Fills codes, code_count, category, present_table and present_column of `error` from a whole
// status vector, read up to its end or its warnings.
void classifyStatus(const ISC_STATUS* status, DbxError* error);

} // namespace fbdriver
