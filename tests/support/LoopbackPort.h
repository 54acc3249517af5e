// A loopback port for a test, without anything of the Firebird client.
#pragma once

namespace testsupport {

// A port on 127.0.0.1 where nothing listens: bound by the system's choice and released again.
int UnusedLoopbackPort();

} // namespace testsupport
