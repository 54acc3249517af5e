#pragma once

#include "DatabaseError.h"
#include "dbxdriver.h"

#include <string>

// The error the driver reports, its text in UTF-8: the client's messages come in the connection's
// character set `charSet`, the driver's own quote values of this layer as they were handed over.
EDatabaseError DriverError(const DbxError& error, const std::string& charSet);
