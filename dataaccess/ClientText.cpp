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
    bool multiByte = false; // a character may take more than one byte
};

const CharSetRow CharSets[] = {
    {"ASCII ASCII7 USASCII", "US-ASCII"},
    {"UNICODE_FSS UTF_FSS SQL_TEXT", "UTF-8", true},
    {"UTF8 UTF-8", "UTF-8", true},
    {"SJIS_0208 SJIS", "Shift_JIS", true},
    {"EUCJ_0208 EUCJ", "EUC-JP", true},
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
    {"KSC_5601 KSC5601 DOS_949 WIN_949", "windows-949", true},
    {"BIG_5 BIG5 DOS_950 WIN_950", "Big5", true},
    {"GB_2312 GB2312 DOS_936 WIN_936", "GB2312", true},
    {"GBK", "GBK", true},
    {"CP943C", "cp943c", true},
    {"GB18030", "GB18030", true},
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

const CharSetRow* FindCharSet(std::string_view charSet) {
    for (const CharSetRow& row : CharSets)
        if (NamesCharSet(row.firebirdNames, charSet))
            return &row;
    return nullptr;
}

// A converter that this Qt build lacks leaves the bytes as they are.
std::string Decode(std::string_view bytes, QStringDecoder& decoder) {
    if (bytes.empty() || !decoder.isValid())
        return std::string(bytes);
    return QString(decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())))).toStdString();
}

bool IsUtf8(std::string_view bytes) {
    return QUtf8StringView(bytes.data(), qsizetype(bytes.size())).isValidUtf8();
}

// The length of the valid UTF-8 character (ASCII included) that bytes start with, or 0.
size_t Utf8CharacterLength(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes.front());
    const size_t length = lead < 0x80   ? 1
                          : lead < 0xC2 ? 0
                          : lead < 0xE0 ? 2
                          : lead < 0xF0 ? 3
                          : lead < 0xF5 ? 4
                                        : 0;
    return length && length <= bytes.size() && IsUtf8(bytes.substr(0, length)) ? length : 0;
}

// Text of a single-byte character set that may also carry UTF-8, even within a line (the engine
// writes its metadata names in UTF-8 and a row's values in the connection's set): each valid
// UTF-8 character stays, and every other byte is decoded from the set.
std::string DecodeMixed(std::string_view text, QStringDecoder& decoder) {
    std::string result;
    size_t run = 0; // where the bytes still to be decoded from the set begin
    for (size_t at = 0; at < text.size();) {
        const size_t length = Utf8CharacterLength(text.substr(at));
        if (!length) {
            ++at;
            continue;
        }
        result += Decode(text.substr(run, at - run), decoder);
        result += text.substr(at, length);
        at += length;
        run = at;
    }
    return result + Decode(text.substr(run), decoder);
}

} // namespace

std::optional<std::string> ConverterName(std::string_view charSet) {
    if (const CharSetRow* row = FindCharSet(charSet))
        return row->converter;
    return std::nullopt;
}

// In a multi-byte set a character's second byte may be ASCII or a byte that UTF-8 continues
// with, so its bytes cannot be told from UTF-8 one by one without misreading its own text: there
// a line is either UTF-8 as a whole or else wholly in the set.
std::string ClientTextToUtf8(std::string_view text, std::string_view charSet) {
    const CharSetRow* row = FindCharSet(charSet);
    QStringDecoder decoder(row ? row->converter : FallbackConverter,
                           QStringDecoder::Flag::Stateless);
    if (!row || !row->multiByte)
        return DecodeMixed(text, decoder);
    std::string result;
    for (size_t begin = 0; begin <= text.size();) {
        const size_t end = std::min(text.find('\n', begin), text.size());
        const std::string_view line = text.substr(begin, end - begin);
        result += IsUtf8(line) ? std::string(line) : Decode(line, decoder);
        if (end < text.size())
            result += '\n';
        begin = end + 1;
    }
    return result;
}
