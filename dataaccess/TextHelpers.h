#pragma once

// Text as the connection's files and parameters hold it: single-byte text, compared and
// upper-cased by ASCII rules only.

#include <optional>
#include <string>
#include <string_view>

// Trimmed of leading and trailing bytes <= 0x20 (blanks and control characters, NUL included).
std::string Trim(std::string_view text);
// Equal without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

// A decimal integer with an optional sign that fits 32 bits, read from the trimmed text.
std::optional<int> ParseInteger(std::string_view text);
// As ParseInteger, failing with EDatabaseError "'<trimmed text>' is not a valid integer value".
int StrToInt(std::string_view text);
// A flag is on only when its value, trimmed and upper-cased, is "TRUE".
bool IsTrue(std::string_view text);
