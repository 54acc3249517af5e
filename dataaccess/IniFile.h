#pragma once

// Reading INI files: the connection file, the driver file and the layer's per-user settings.
//
// Grammar, byte by byte (the file is single-byte text; nothing is decoded):
//   file    = [ BOM ] line *( eol line )
//   BOM     = EF BB BF, the UTF-8 byte-order mark that editors write; skipped, and only here at
//             the very start of the file (anywhere else its bytes are text like any other)
//   eol     = CR LF | LF | CR
//   Each line is trimmed of leading and trailing bytes <= 0x20 (blanks and control characters,
//   NUL included). After trimming:
//   - an empty line, or one that begins with ";", is skipped;
//   - a line of two or more bytes that begins with "[" and ends with "]" opens a section; its
//     name is the text between the brackets, trimmed ("[]" opens the section named "");
//   - any other line belongs to the current section, and lines before the first section are
//     ignored. A line that holds "=" is stored as trimmed(text before the first "=") + "=" +
//     trimmed(text after it); a line without "=" (a lone "[" included) is stored unchanged.
//   Section names match without regard to ASCII case; when a name occurs more than once, only
//   the lines under its last occurrence count.
//   A value is looked up by name: the first line whose text before its first "=" equals the name
//   without regard to ASCII case gives the text after that "="; lines without "=" never match.
//   An empty value reads the same as an absent one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stored lines of one section, in file order.
using TIniLines = std::vector<std::string>;

class TIniFile {
public:
    // Parses text already in memory (the grammar above).
    static TIniFile Parse(std::string_view text);
    // Reads the file at path whole. Returns nothing when no file is there (the caller decides
    // what that means); a file that is there but cannot be read fails with EDatabaseError
    // "Cannot open file "<path>". <system's reason>".
    static std::optional<TIniFile> Read(const std::string& path);

    // The lines of the section's last occurrence; none when the section is absent.
    TIniLines SectionLines(std::string_view section) const;
    // The value of name in the section; empty when absent.
    std::string ReadString(std::string_view section, std::string_view name) const;

private:
    struct Section {
        std::string name;
        TIniLines lines;
    };
    // The section's last occurrence, or nullptr.
    const Section* LastSection(std::string_view name) const;
    std::vector<Section> sections_;
};

// The value of the first "name=value" line whose name equals name without regard to ASCII case;
// empty when there is none.
std::string LineValue(const TIniLines& lines, std::string_view name);
