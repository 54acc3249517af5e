#include "ClientText.h"

#include "TextHelpers.h"

#include <QStringDecoder>
#include <QUtf8StringView>

#include <algorithm>

namespace {

// Firebird's character sets, each with every name it accepts (RDB$TYPES), and the name under
// which Qt's converter (ICU) decodes the same encoding. NEXT (NeXTSTEP) has no converter.
struct CharSetRow {
    const char* firebirdNames; // separated by blanks
    const char* converter;
};

const CharSetRow CharSets[] = {
    {"ASCII ASCII7 USASCII", "US-ASCII"},
    {"UNICODE_FSS UTF_FSS SQL_TEXT", "UTF-8"},
    {"UTF8 UTF-8", "UTF-8"},
    {"SJIS_0208 SJIS", "Shift_JIS"},
    {"EUCJ_0208 EUCJ", "EUC-JP"},
    {"DOS437 DOS_437", "cp437"},
    {"DOS737 DOS_737", "cp737"},
    {"DOS775 DOS_775", "cp775"},
    {"DOS850 DOS_850", "cp850"},
    {"DOS852 DOS_852", "cp852"},
    {"DOS857 DOS_857", "cp857"},
    {"DOS858 DOS_858", "cp858"},
    {"DOS860 DOS_860", "cp860"},
    {"DOS861 DOS_861", "cp861"},
    {"DOS862 DOS_862", "cp862"},
    {"DOS863 DOS_863", "cp863"},
    {"DOS864 DOS_864", "cp864"},
    {"DOS865 DOS_865", "cp865"},
    {"DOS866 DOS_866", "cp866"},
    {"DOS869 DOS_869", "cp869"},
    {"ISO8859_1 ISO88591 LATIN1 ANSI", "ISO-8859-1"},
    {"ISO8859_2 ISO88592 ISO-8859-2 LATIN2", "ISO-8859-2"},
    {"ISO8859_3 ISO88593 ISO-8859-3 LATIN3", "ISO-8859-3"},
    {"ISO8859_4 ISO88594 ISO-8859-4 LATIN4", "ISO-8859-4"},
    {"ISO8859_5 ISO88595 ISO-8859-5", "ISO-8859-5"},
    {"ISO8859_6 ISO88596 ISO-8859-6", "ISO-8859-6"},
    {"ISO8859_7 ISO88597 ISO-8859-7", "ISO-8859-7"},
    {"ISO8859_8 ISO88598 ISO-8859-8", "ISO-8859-8"},
    {"ISO8859_9 ISO88599 ISO-8859-9 LATIN5", "ISO-8859-9"},
    {"ISO8859_13 ISO885913 ISO-8859-13 LATIN7", "ISO-8859-13"},
    {"WIN1250 WIN_1250", "windows-1250"},
    {"WIN1251 WIN_1251", "windows-1251"},
    {"WIN1252 WIN_1252", "windows-1252"},
    {"WIN1253 WIN_1253", "windows-1253"},
    {"WIN1254 WIN_1254", "windows-1254"},
    {"WIN1255 WIN_1255", "windows-1255"},
    {"WIN1256 WIN_1256", "windows-1256"},
    {"WIN1257 WIN_1257", "windows-1257"},
    {"WIN1258 WIN_1258", "windows-1258"},
    {"CYRL", "windows-1251"}, // dBASE Russian: the same table as WIN1251
    {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},
    {"TIS620", "TIS-620"},
    {"KSC_5601 KSC5601 DOS_949 WIN_949", "windows-949"},
    {"BIG_5 BIG5 DOS_950 WIN_950", "Big5"},
    {"GB_2312 GB2312 DOS_936 WIN_936", "GB2312"},
    {"GBK", "GBK"},
    {"CP943C", "cp943c"},
    {"GB18030", "GB18030"},
};

// Text without an encoding of its own is mostly UTF-8 (this system's own encoding, and what
// Firebird 3 sends for its metadata), else the single-byte Windows text of Korvanta's databases.
const char* const FallbackConverter = "windows-1252";

bool NamesCharSet(std::string_view names, std::string_view charSet) {
    for (size_t begin = 0; begin < names.size();) {
        const size_t end = std::min(names.find(' ', begin), names.size());
        if (SameText(names.substr(begin, end - begin), charSet))
            return true;
        begin = end + 1;
    }
    return false;
}

// A converter that this Qt build lacks leaves the line as it is.
std::string Decode(std::string_view line, const std::string& converter) {
    QStringDecoder decoder(converter.c_str());
    if (!decoder.isValid())
        return std::string(line);
    const QString decoded = decoder(QByteArrayView(line.data(), qsizetype(line.size())));
    return decoded.toStdString();
}

} // namespace

std::optional<std::string> ConverterName(std::string_view charSet) {
    for (const CharSetRow& row : CharSets)
        if (NamesCharSet(row.firebirdNames, charSet))
            return row.converter;
    return std::nullopt;
}

std::string ClientTextToUtf8(std::string_view text, std::string_view charSet) {
    const std::string converter = ConverterName(charSet).value_or(FallbackConverter);
    std::string result;
    for (size_t begin = 0; begin <= text.size();) {
        const size_t end = std::min(text.find('\n', begin), text.size());
        const std::string_view line = text.substr(begin, end - begin);
        result += QUtf8StringView(line.data(), qsizetype(line.size())).isValidUtf8()
                      ? std::string(line)
                      : Decode(line, converter);
        if (end < text.size())
            result += '\n';
        begin = end + 1;
    }
    return result;
}
