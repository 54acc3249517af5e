/*
 * Tests the INI reader by writing bytes to a temporary file and reading them back with
 * TIniFile::Read, or by handing text straight to TIniFile::Parse. Each case then compares the
 * lines of one section, or the value of one key, with what the grammar should give. The
 * parameterized cases cover line ends, trimming, comments, byte-order marks and which occurrence
 * of a section counts. The other tests cover value lookup, a missing or unreadable file, an empty
 * file, a FIFO in the file's place and large or random input.
 */
#include "IniFile.h"
#include "DatabaseError.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>

namespace {

// Binary mode writes the bytes unchanged, so CR, CRLF, NUL and byte-order marks reach the file as
// given. The stream is a temporary, so the file is closed and flushed before the path is returned.
std::string WriteFile(const testsupport::TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("test.ini");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The temporary folder and its file are deleted when this returns, yet the tests go on reading the
// result, so they rely on the returned TIniFile holding the parsed content in memory. A failed
// read marks the test as failed and gives back an empty TIniFile, so the caller's checks still
// run.
TIniFile ReadText(const std::string& bytes) {
    testsupport::TempDir dir;
    const auto ini = TIniFile::Read(WriteFile(dir, bytes));
    EXPECT_TRUE(ini.has_value());
    return ini.value_or(TIniFile());
}

struct SectionCase {
    const char* name;
    std::string text;
    const char* section;
    TIniLines lines;
};

class SectionLinesTest : public testing::TestWithParam<SectionCase> {};

// The whole list is compared, so the order and count of the lines matter as much as their text.
TEST_P(SectionLinesTest, ReadsTheSectionAsStored) {
    EXPECT_EQ(ReadText(GetParam().text).SectionLines(GetParam().section), GetParam().lines);
}

using namespace std::string_literals;

// A few traced results: "  [ S ]  " names section S; "\t a  =  b c \t" becomes "a=b c", because
// blanks are trimmed around the name and the value but kept inside the value; "a = b = c" becomes
// "a=b = c", since only the first '=' splits. Control bytes below 0x20 are trimmed from the ends,
// but 0x7f is kept. The s suffix keeps embedded NUL bytes in the strings.
INSTANTIATE_TEST_SUITE_P(
    Grammar, SectionLinesTest,
    testing::Values(
        SectionCase{"LfLineEnds", "[S]\na=1\nb=2\n", "S", {"a=1", "b=2"}},
        SectionCase{"CrLfLineEnds", "[S]\r\na=1\r\nb=2\r\n", "S", {"a=1", "b=2"}},
        SectionCase{"CrLineEnds", "[S]\ra=1\rb=2", "S", {"a=1", "b=2"}},
        SectionCase{
            "MixedLineEndsAndNoFinalEnd", "[S]\r\na=1\rb=2\nc=3", "S", {"a=1", "b=2", "c=3"}},
        SectionCase{"BlanksAroundEqualsAndLines", "  [ S ]  \n\t a  =  b c \t\n", "S", {"a=b c"}},
        SectionCase{"ControlCharactersTrimmed",
                    "[S]\n\x01\x1f"
                    "a=1\x7f\x02\n",
                    "S",
                    {"a=1\x7f"}},
        SectionCase{"CommentsAndEmptyLinesSkipped",
                    "[S]\n; a=1\n\n   ;b=2\nc=3 ; not a comment\n",
                    "S",
                    {"c=3 ; not a comment"}},
        SectionCase{"LinesBeforeFirstSectionIgnored", "a=1\nloose\n[S]\nb=2\n", "S", {"b=2"}},
        SectionCase{"LineWithoutEqualsKeptUnchanged", "[S]\n  just  text  \n", "S", {"just  text"}},
        SectionCase{"OnlyFirstEqualsSplits", "[S]\na = b = c\n", "S", {"a=b = c"}},
        SectionCase{"EqualsAlone", "[S]\n=\n", "S", {"="}},
        SectionCase{"EmptyValueKept", "[S]\na=\n", "S", {"a="}},
        SectionCase{"SectionNameWithoutRegardToCase",
                    "[dravoconnection]\na=1\n",
                    "DravoConnection",
                    {"a=1"}},
        SectionCase{
            "LastOccurrenceOfASectionCounts", "[S]\na=1\n[T]\nx=0\n[s]\nb=2\n", "S", {"b=2"}},
        SectionCase{"EmptySectionLastHidesEarlier", "[S]\na=1\n[S]\n", "S", {}},
        SectionCase{"AbsentSection", "[S]\na=1\n", "T", {}},
        SectionCase{"OpenBracketAloneIsALine", "[S]\n[\n[x\n", "S", {"[", "[x"}},
        SectionCase{"ClosingBracketOnlyIsALine", "[S]\nx]\n", "S", {"x]"}},
        SectionCase{"EmptySectionName", "[]\na=1\n", "", {"a=1"}},
        SectionCase{"NulBytesInsideALineKept",
                    "[S]\na=1\0"
                    "2\n\0\0\n"s,
                    "S",
                    {"a=1\0"
                     "2"s}},
        // The UTF-8 byte-order mark is skipped at the very start of the file only.
        SectionCase{"ByteOrderMarkAtTheStartSkipped", "\xEF\xBB\xBF[S]\na=1\n", "S", {"a=1"}},
        SectionCase{"SecondByteOrderMarkIsText", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\na=1\n", "S", {}},
        SectionCase{"PartOfAByteOrderMarkIsText", "\xEF\xBB[S]\na=1\n", "S", {}},
        SectionCase{"ByteOrderMarkInsideTheFileIsText",
                    "[S]\n\xEF\xBB\xBF"
                    "a=1\n\xEF\xBB\xBF[T]\n",
                    "S",
                    {"\xEF\xBB\xBF"
                     "a=1",
                     "\xEF\xBB\xBF[T]"}},
        SectionCase{"HighBytesUnchanged",
                    "[S]\nMessage=Tabela j\xe1 existe\n",
                    "S",
                    {"Message=Tabela j\xe1 existe"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two keys differ only in case, and the first one wins. A line with no '=' has no value. A missing
// key or section gives an empty string, not an error.
TEST(IniValueTest, FirstMatchingNameWinsWithoutRegardToCase) {
    const TIniFile ini = ReadText("[S]\nloose\nKEY=first\nkey=second\n");
    EXPECT_EQ(ini.ReadString("s", "Key"), "first");
    EXPECT_EQ(ini.ReadString("S", "loose"), "");
    EXPECT_EQ(ini.ReadString("S", "missing"), "");
    EXPECT_EQ(ini.ReadString("T", "key"), "");
}

TEST(IniValueTest, LineValueNeedsAnEqualsSign) {
    // "Password" has no '=' and is passed over. The search then matches "password=x=y" without
    // regard to case and returns everything after the first '='.
    EXPECT_EQ(LineValue({"Password", "password=x=y"}, "PASSWORD"), "x=y");
    EXPECT_EQ(LineValue({"name"}, "name"), "");
}

// Neither a missing file nor a missing folder on the path raises an error. Both come back as an
// empty optional, so the caller decides what absence means.
TEST(IniFileTest, MissingFileIsLeftToTheCaller) {
    testsupport::TempDir dir;
    EXPECT_FALSE(TIniFile::Read(dir.file("absent.ini")).has_value());
    EXPECT_FALSE(TIniFile::Read(dir.file("absent/inner.ini")).has_value());
}

TEST(IniFileTest, FileThatCannotBeReadGivesTheSystemsReason) {
    // A folder in the file's place cannot be read even by root, whom no file mode stops.
    testsupport::TempDir dir;
    const std::string path = dir.file("dbxconnections.ini");
    // A folder is used in place of the file. Opening it then fails with EISDIR, and the system's
    // text for that error is appended to the message.
    std::filesystem::create_directory(path);
    try {
        TIniFile::Read(path);
        FAIL() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), ("Cannot open file \"" + path + "\". Is a directory").c_str());
    }
}

TEST(IniFileTest, EmptyFileHasNoSections) {
    EXPECT_EQ(ReadText("").SectionLines(""), TIniLines{});
}

TEST(IniFileTest, HostileInputNeitherCrashesNorHangs) {
    // A single 8 MiB value must come back at full length, so no line or value length limit may cut
    // it.
    const std::string longLine = "[S]\nkey=" + std::string(8 * 1024 * 1024, 'x') + "\n";
    EXPECT_EQ(ReadText(longLine).ReadString("S", "key").size(), 8u * 1024 * 1024);

    std::string manySections;
    // Section names cycle through "0" to "6", so section "3" occurs about 14,286 times. Only the
    // last occurrence counts, and each occurrence holds the lines "=" and "[" (a lone '[' is a
    // line, not a header), so the expected result is {"=", "["}.
    for (int i = 0; i < 100000; ++i)
        manySections += "[" + std::to_string(i % 7) + "]\n=\n[\n";
    EXPECT_EQ(TIniFile::Parse(manySections).SectionLines("3"), (TIniLines{"=", "["}));

    // The fixed seed makes the 2000 random texts the same on every run, so a failure can be
    // reproduced. Each text is 0 to 199 bytes drawn from the grammar's special characters, NUL and
    // a high byte. Only the absence of a crash or hang is checked.
    std::mt19937 random(12345);
    const std::string alphabet = "[]=; \t\r\n\0ab\x01\xff"s;
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 200, ' ');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        const TIniFile ini = TIniFile::Parse(text);
        ini.SectionLines("a");
        ini.ReadString("", "a");
    }
}

TEST(IniFileTest, FifoInTheFilesPlaceDoesNotBlock) {
    testsupport::TempDir dir;
    const std::string path = dir.file("fifo.ini");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The test
    // therefore only finishes if Read does not wait on it; the result reads as an empty file.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const auto ini = TIniFile::Read(path);
    ASSERT_TRUE(ini.has_value());
    EXPECT_EQ(ini->SectionLines(""), TIniLines{});
}

} // namespace
