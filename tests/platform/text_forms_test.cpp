/*
 * Checks small conversions against literal results: trimming and cutting UTF-8 text, French and
 * ISO dates, day numbers, amounts and Windows-1252, then a settings file written and read back.
 * The conversion tests share no state, so each can fail or change alone. The last test is the one
 * that touches the disk: it puts its process id in the file name, so two runs at once do not meet,
 * and it removes the file at its end.
 */
#include "platform/DateForms.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Windows1252.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <unistd.h>

namespace qv {
namespace {

TEST(Text, TrimCaseAndCharacterCuts) {
  EXPECT_EQ(Trim("\t  a b \r\n"), "a b");
  for (const char* t : {"", " ", "\t\r\n ", "a", " a", "a ", "\x01x\x1f", " a b "}) {
    EXPECT_EQ(std::string(TrimView(t)), Trim(t)) << t;
    EXPECT_EQ(Trim(t), TrimRight(TrimLeft(t))) << t;
  }
  EXPECT_EQ(UpperAscii("éa"), "éA");
  EXPECT_TRUE(SameTextAscii("Card", "CARD"));
  EXPECT_FALSE(SameTextAscii("é", "É"));
  // Counts are in characters, not bytes: this text takes five bytes in UTF-8 but has three
  // characters.
  EXPECT_EQ(CharCount("été"), 3u);
  EXPECT_EQ(LeftChars("été!", 2), "ét");
  EXPECT_EQ(MidChars("aébc", 1, 2), "éb");
  EXPECT_EQ(Split("a;;b", ';'), (std::vector<std::string>{"a", "", "b"}));
}

TEST(DateForms, FixedFrenchFormsDayNumbersAndCents) {
  const QDate d(2026, 1, 5);
  EXPECT_EQ(IsoDate(d), "2026-01-05");
  EXPECT_EQ(FrenchDate(d), "05/01/2026");
  EXPECT_EQ(ParseIsoDate("2026-01-05T10:00:00Z"), d);
  EXPECT_FALSE(ParseIsoDate("2026-1-5").isValid());
  EXPECT_EQ(ParseFrenchDate("05/01/2026"), d);
  EXPECT_EQ(ParseFrenchDate("5/1/2026"), d);
  for (const char* bad : {"", "05/01/26", "31/02/2026", "05-01-2026", "05/01/2026 ", "005/01/2026", "a5/01/2026"})
    EXPECT_FALSE(ParseFrenchDate(bad).isValid()) << bad;
  EXPECT_EQ(DayNumber(QDate(1899, 12, 30)), 0);
  EXPECT_EQ(DayNumber(QDate(2000, 1, 1)), 36526);
  EXPECT_EQ(DateFromDayNumber(36526), QDate(2000, 1, 1));
  // Noon is half a day, hence the .5 after day 36526.
  EXPECT_DOUBLE_EQ(DateTimeNumber(QDateTime(QDate(2000, 1, 1), QTime(12, 0))), 36526.5);
  EXPECT_EQ(DateTimeFromNumber(36526.5), QDateTime(QDate(2000, 1, 1), QTime(12, 0)));
  // A value that rounds to zero loses its minus sign.
  EXPECT_EQ(FormatFixed2(-0.001), "0.00");
  EXPECT_EQ(FormatFixed2(-12.5), "-12.50");
  EXPECT_EQ(FormatFixed2Cents(-5), "-0.05");
  EXPECT_EQ(FormatFrenchThousands2(-1234567.5), "-1 234 567,50");
  EXPECT_EQ(ToCents(0.125), 12);  // half to even
  EXPECT_EQ(ToCents(-10.10), -1010);
}

TEST(Windows1252, EncodesWhatItCanAndMarksTheRest) {
  EXPECT_EQ(ToWindows1252("é€ a"), std::string("\xE9\x80 a"));
  EXPECT_EQ(ToWindows1252("日x"), "?x");
  EXPECT_EQ(FromWindows1252(std::string("\xE9\x80")), "é€");
}

TEST(Windows1252, ABrokenSequenceBecomesOneMarkAndNeverTakesTheNextCharacter) {
  EXPECT_EQ(ToWindows1252("a\xF0\r\nb"), "a?\r\nb");
  EXPECT_EQ(ToWindows1252("\xC3\r\n"), "?\r\n");
  // E6 BC opens a three-byte character that x interrupts: its two bytes give one mark, x stays,
  // and the cut C3 gives another.
  EXPECT_EQ(ToWindows1252("\xE6\xBCx\xC3"), "?x?");
  EXPECT_EQ(ToWindows1252("\x80x é"), "?x \xE9");
  EXPECT_EQ(ToWindows1252("漢x"), "?x");
}

TEST(IniFile, ReadsWritesAndKeepsOtherLines) {
  const auto file = std::filesystem::temp_directory_path() / ("ini-" + std::to_string(::getpid()) + ".ini");
  IniFile ini;
  ini.Write("General", "FermetureInactiviteMinutes", "15");
  ini.Write("Auto", "Actif", "0");
  // The lower-case section name lands where General is read back, and only the first = splits key
  // from value.
  ini.Write("general", "Other", "x=y");
  ASSERT_TRUE(ini.Save(file));
  IniFile back;
  ASSERT_TRUE(back.Load(file));
  EXPECT_EQ(back.ReadInt("GENERAL", "fermetureinactiviteminutes", 0), 15);
  EXPECT_EQ(back.Read("General", "Other"), "x=y");
  EXPECT_FALSE(back.ReadBool("Auto", "Actif", true));
  EXPECT_EQ(back.ReadInt("Auto", "Missing", 7), 7);
  std::filesystem::remove(file);
}

} // namespace
} // namespace qv
