/*
 * Small text routines for parameter values: trimming, ASCII comparison without regard to case,
 * strict integer parsing and flag reading, none of them depending on locale.
 */
#include "TextHelpers.h"

#include "DatabaseError.h"

namespace {

bool IsBlank(char c) {
    // The cast makes bytes above 0x7F, negative as plain char, count as text rather than blank.
    return static_cast<unsigned char>(c) <= 0x20;
}

char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string Trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

std::optional<int> ParseInteger(std::string_view text) {
    const std::string value = Trim(text);
    size_t i = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (!value.empty() && (value[0] == '-' || value[0] == '+'))
        i = 1;
    if (i == value.size())
        return std::nullopt;
    long long result = 0;
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9')
            return std::nullopt;
        result = result * 10 + (value[i] - '0');
        // Checking inside the loop keeps long digit runs from overflowing; 2147483648 itself
        // passes so that "-2147483648" can be read, and the check after the sign rejects it when
        // positive.
        if (result > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        result = -result;
    if (result > 2147483647LL)
        return std::nullopt;
    return static_cast<int>(result);
}

int StrToInt(std::string_view text) {
    const std::optional<int> value = ParseInteger(text);
    if (!value)
        throw EDatabaseError("'" + Trim(text) + "' is not a valid integer value");
    return *value;
}

bool IsTrue(std::string_view text) {
    std::string value = Trim(text);
    for (char& c : value)
        c = UpperAscii(c);
    // So "true" and " True " are on, while "1", "yes" and "TRUE1" are off.
    return value == "TRUE";
}
