#pragma once

// The Firebird client library hands its messages over in the connection's character set, the
// one named at the attach ("ServerCharSet", the client's lc_ctype): the database's exception
// texts, names of tables and columns, values. What it takes from the system itself (file names,
// the system's own error texts) stays in the system's encoding, UTF-8, whatever that setting is.

#include <optional>
#include <string>
#include <string_view>

// The client's text as UTF-8. In a single-byte character set each valid UTF-8 character stays as
// it is and every other byte is decoded from charSet, or from Windows-1252 when charSet names no
// text encoding (empty, NONE, OCTETS) or one without a converter here. In a multi-byte set the
// text goes line by line ('\n' between lines): a line that is valid UTF-8 stays as it is, any
// other is decoded from charSet.
std::string ClientTextToUtf8(std::string_view text, std::string_view charSet);

// The converter's name of a Firebird character set, given by any name Firebird accepts for it
// (without regard to case); nothing for NONE, OCTETS, NEXT and unknown names.
std::optional<std::string> ConverterName(std::string_view charSet);
