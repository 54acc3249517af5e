// The client's text as UTF-8: the decoding rule, and every character set Firebird names decoded
// as Firebird itself transliterates it.
#include "ClientText.h"
#include "FirebirdTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

struct DecodeCase {
    const char* name;
    std::string text;
    const char* charSet;
    std::string utf8;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientTextTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(ClientTextTest, DecodesWhatIsNotUtf8FromTheConnectionsCharacterSet) {
    EXPECT_EQ(ClientTextToUtf8(GetParam().text, GetParam().charSet), GetParam().utf8);
}

const std::string Win1252Code = "C\xF3"
                                "digo n\xE3o permitido";
const std::string Utf8Code = "Código não permitido";
// A file name as the client quotes it: in the system's encoding, whatever the connection's.
const std::string MissingFile = "I/O error during \"open\" operation for file \"/srv/ação.fdb\"";

INSTANTIATE_TEST_SUITE_P(
    Rule, ClientTextTest,
    testing::Values(
        DecodeCase{"Win1252", Win1252Code, "WIN1252", Utf8Code},
        DecodeCase{"AliasInLowerCase", Win1252Code, "win_1252", Utf8Code},
        DecodeCase{"Latin1", Win1252Code, "ISO8859_1", Utf8Code},
        DecodeCase{"Dos850",
                   "C\xA2"
                   "digo",
                   "DOS850", "Código"},
        DecodeCase{"Koi8r", "\xF0\xD2\xC9\xD7\xC5\xD4", "KOI8R", "Привет"},
        DecodeCase{"Utf8", Utf8Code, "UTF8", Utf8Code},
        DecodeCase{"BrokenUtf8", Win1252Code, "UTF8", "C\uFFFDdigo n\uFFFDo permitido"},
        DecodeCase{"NoneWithUtf8", Utf8Code, "NONE", Utf8Code},
        DecodeCase{"NoneWithWindowsText", Win1252Code, "NONE", Utf8Code},
        DecodeCase{"NotGivenWithUtf8", Utf8Code, "", Utf8Code},
        DecodeCase{"NotGivenWithWindowsText", "\x80 5, " + Win1252Code, "", "€ 5, " + Utf8Code},
        DecodeCase{"UnknownName", Win1252Code, "WIN1252X", Utf8Code},
        DecodeCase{"Octets", Win1252Code, "OCTETS", Utf8Code},
        DecodeCase{"LinesDecidedOneByOne",
                   MissingFile + "\nexception 2\nE_X\n" + Win1252Code + "\nAt trigger 'T'",
                   "WIN1252", MissingFile + "\nexception 2\nE_X\n" + Utf8Code + "\nAt trigger 'T'"},
        DecodeCase{"EmptyLinesKept", "\n\xE3\n", "WIN1252", "\nã\n"},
        DecodeCase{"Empty", "", "WIN1252", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A unique key's refusal as the engine words it: the column's name in UTF-8 (its metadata), the
// row's value in the connection's character set.
const std::string KeyValue = "Problematic key value is (\"DESCRI\xC3\x87\xC3\x83O\" = "
                             "'Comunica\xE7\xE3o TCP/IP')";
const std::string Utf8KeyValue = "Problematic key value is (\"DESCRIÇÃO\" = 'Comunicação TCP/IP')";

// In a single-byte character set each character is UTF-8 or else the set's own; in a multi-byte
// set, whose characters may end in ASCII or in bytes that continue UTF-8, a line is one or the
// other as a whole.
INSTANTIATE_TEST_SUITE_P(
    MixedLine, ClientTextTest,
    testing::Values(
        DecodeCase{"KeyValueWin1252", KeyValue, "WIN1252", Utf8KeyValue},
        DecodeCase{"KeyValueNotGiven", KeyValue, "", Utf8KeyValue},
        DecodeCase{"KeyValueNone", KeyValue, "NONE", Utf8KeyValue},
        DecodeCase{"KeyValueAmongOtherLines",
                   "violation of PRIMARY or UNIQUE KEY constraint \"UQ_DESCRI\xC3\x87\xC3\x83O\" "
                   "on table \"HIST\"\n" +
                       KeyValue + "\nAt trigger 'TRG_COM' line: 1, col: 5",
                   "WIN1252",
                   "violation of PRIMARY or UNIQUE KEY constraint \"UQ_DESCRIÇÃO\" on table "
                   "\"HIST\"\n" +
                       Utf8KeyValue + "\nAt trigger 'TRG_COM' line: 1, col: 5"},
        DecodeCase{"Dos850", "\"A\xC3\x87\xC3\x83O\" = 'A\x87\xC6o'", "DOS850",
                   "\"AÇÃO\" = 'Ação'"},
        DecodeCase{"Koi8r", "\"\xD0\x98\xD0\x9C\xD0\xAF\" = '\xE9\xCD\xD1'", "KOI8R",
                   "\"ИМЯ\" = 'Имя'"},
        DecodeCase{"FourByteCharacter", "\xF0\x9F\x98\x80 \xE9", "WIN1252", "😀 é"},
        // Bytes that start a UTF-8 character and are not followed by its rest.
        DecodeCase{"LeadBeforeLead", "a\xE7\xE3o", "WIN1252", "ação"},
        DecodeCase{"LeadAtTheEnd", "a\xC3", "WIN1252", "aÃ"},
        DecodeCase{"CutThreeByteCharacter", "\xE2\x82x \xE2\x82\xAC", "WIN1252", "â‚x €"},
        // Byte runs that UTF-8 forbids: an overlong form and a surrogate.
        DecodeCase{"Overlong", "\xC0\xAF", "WIN1252", "À¯"},
        DecodeCase{"Surrogate", "\xED\xA0\x80", "WIN1252", "í\u00A0€"},
        DecodeCase{"ShiftJisEndingInAscii", "\x95\x5C", "SJIS_0208", "表"},
        DecodeCase{"GbkEndingInUtf8Continuation", "\xD6\xD0\xC4\xA3", "GBK", "中模"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Against Firebird's own tables ------------------------------------------------------------

class CharacterSetTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        fbtest::CreateDatabase(Database());
    }
    static void TearDownTestSuite() { delete dir_; }
    static std::string Database() { return dir_->file("charsets.fdb"); }

    static std::vector<std::vector<std::string>> Select(const std::string& sql) {
        return fbtest::Select(Database(), sql);
    }

    // Each byte from 0x80 on in a single-byte character set, with the UTF-8 of the character
    // Firebird maps it to (NUL for a byte that stands for none); a byte it refuses is left out.
    static std::map<int, std::string> SingleByteTable(const std::string& charSet) {
        const auto rows = Select(
            "EXECUTE BLOCK RETURNS (B INTEGER, T VARCHAR(1) CHARACTER SET UTF8) AS BEGIN "
            "B = 128; WHILE (B < 256) DO BEGIN "
            "BEGIN T = CAST(CAST(ASCII_CHAR(B) AS VARCHAR(1) CHARACTER SET OCTETS) AS VARCHAR(1) "
            "CHARACTER SET " +
            charSet + "); SUSPEND; WHEN ANY DO BEGIN END END B = B + 1; END END");
        std::map<int, std::string> table;
        for (const auto& row : rows)
            table[std::stoi(row.at(0))] = row.at(1);
        return table;
    }

    // A sample text in a character set's own bytes, as Firebird writes it.
    static std::string Encoded(const std::string& utf8, const std::string& charSet) {
        return Select("SELECT CAST(CAST(_UTF8 '" + utf8 + "' AS VARCHAR(40) CHARACTER SET " +
                      charSet + ") AS VARCHAR(160) CHARACTER SET OCTETS) FROM RDB$DATABASE")
            .at(0)
            .at(0);
    }

    static testsupport::TempDir* dir_;
};

testsupport::TempDir* CharacterSetTest::dir_ = nullptr;

// Character sets whose bytes name no characters, or that no converter here decodes.
const std::set<std::string> WithoutConverter = {"NONE", "OCTETS", "NEXT"};

// Bytes that the converter's tables (IBM's) and Firebird's map to two forms of the same sign, or
// that only Firebird maps.
const std::set<std::pair<std::string, int>> VariantBytes = {
    {"DOS437", 0xE6},    {"DOS860", 0xE6},    {"DOS861", 0xE6},    {"DOS862", 0xE6},
    {"DOS863", 0xE6},    {"DOS865", 0xE6},    {"DOS852", 0xAA},    {"DOS864", 0xD7},
    {"DOS864", 0xD8},    {"DOS864", 0xF1},    {"DOS869", 0x88},    {"DOS869", 0xEF},
    {"ISO8859_7", 0xA1}, {"ISO8859_7", 0xA2}, {"ISO8859_8", 0xAF}, {"KOI8U", 0xAE},
    {"KOI8U", 0xBE},
};

TEST_F(CharacterSetTest, EveryNameFirebirdAcceptsFindsTheConverterOfItsCharacterSet) {
    const auto rows = Select("SELECT TRIM(T.RDB$TYPE_NAME), TRIM(C.RDB$CHARACTER_SET_NAME) "
                             "FROM RDB$TYPES T JOIN RDB$CHARACTER_SETS C "
                             "ON C.RDB$CHARACTER_SET_ID = T.RDB$TYPE "
                             "WHERE T.RDB$FIELD_NAME = 'RDB$CHARACTER_SET_NAME'");
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        const std::string& name = row.at(0);
        const std::string& charSet = row.at(1);
        if (WithoutConverter.contains(charSet))
            EXPECT_EQ(ConverterName(name), std::nullopt) << name;
        else
            EXPECT_EQ(ConverterName(name), ConverterName(charSet)) << name;
    }
}

TEST_F(CharacterSetTest, DecodesEverySingleByteCharacterSetAsFirebirdTransliteratesIt) {
    const auto charSets = Select("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS "
                                 "WHERE RDB$BYTES_PER_CHARACTER = 1");
    ASSERT_GT(charSets.size(), 40u);
    for (const auto& row : charSets) {
        const std::string& charSet = row.at(0);
        if (WithoutConverter.contains(charSet))
            continue;
        ASSERT_TRUE(ConverterName(charSet).has_value()) << charSet;
        for (const auto& [byte, utf8] : SingleByteTable(charSet)) {
            if (utf8 == std::string(1, '\0') || VariantBytes.contains({charSet, byte}))
                continue;
            EXPECT_EQ(ClientTextToUtf8(std::string(1, char(byte)), charSet), utf8)
                << charSet << " byte " << byte;
        }
    }
}

TEST_F(CharacterSetTest, DecodesEveryMultiByteCharacterSetAsFirebirdWritesIt) {
    const std::map<std::string, std::string> samples = {
        {"UTF8", "Código não permitido"},
        {"UNICODE_FSS", "Conexão recusada"},
        {"SJIS_0208", "日本語のテキスト"},
        {"EUCJ_0208", "日本語のテキスト"},
        {"CP943C", "日本語のテキスト"},
        {"GB_2312", "中文文本"},
        {"GBK", "中文文本"},
        {"GB18030", "中文文本"},
        {"BIG_5", "中文文字"},
        {"KSC_5601", "한국어 텍스트"},
    };
    const auto charSets = Select("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$CHARACTER_SETS "
                                 "WHERE RDB$BYTES_PER_CHARACTER > 1");
    ASSERT_EQ(charSets.size(), samples.size());
    for (const auto& row : charSets) {
        const std::string& charSet = row.at(0);
        ASSERT_TRUE(samples.contains(charSet)) << charSet;
        const std::string& sample = samples.at(charSet);
        EXPECT_EQ(ClientTextToUtf8(Encoded(sample, charSet), charSet), sample) << charSet;
    }
}

} // namespace
