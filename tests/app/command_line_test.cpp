/*
 * Pins down how the command line is read, from recognising a keyword to turning the export
 * arguments into normalised values. Most tests walk a table of inputs and expected results, with
 * the refused neighbours of each accepted form beside it. The argument list of the program is
 * shared by the whole process, so the tests that replace it hold a ProgramArgumentsScope. Error
 * texts are compared whole, which makes their wording part of the contract.
 */
#include "app/CommandLine.h"
#include "app/ProgramArgumentsScope.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qv {
namespace {

using Args = std::vector<std::string>;

// One slash or one or two dashes may precede the keyword, and blanks around it are ignored. A
// third dash, a backslash or any character after the word makes it something else.
TEST(CommandLineTest, KeywordsMatchWithPrefixesInAnyCaseAndOnlyThen) {
  struct Case {
    const char* arg;
    bool match;
  };
  const Case cases[] = {{"synchro", true},   {"SYNCHRO", true},    {"/Synchro", true},  {"-synchro", true},
                        {"--SyNcHrO", true}, {"  synchro \t", true}, {"---synchro", false}, {"synchro2", false},
                        {"\\synchro", false}, {"synchr", false},   {"", false},         {"/synchro/", false}};
  for (const Case& c : cases) EXPECT_EQ(ArgumentEstCommande(c.arg, "synchro"), c.match) << c.arg;
}

// Position 0 means "not found", which is unambiguous because argument 0 is the program itself and
// is never searched.
TEST(CommandLineTest, ThePositionIsThatOfTheFirstMatchAfterTheProgram) {
  EXPECT_EQ(PositionParametreCommande(Args{"synchro", "x"}, "synchro"), 0); // argument 0 never counts
  // Both index 2 and index 4 match; the first one wins.
  EXPECT_EQ(PositionParametreCommande(Args{"q", "a", "/SYNCHRO", "c", "synchro"}, "synchro"), 2);
  EXPECT_EQ(PositionParametreCommande(Args{"q", "export"}, "synchro"), 0);

  // Declared before the first change, so its destructor restores the list however the test ends.
  test::ProgramArgumentsScope restore;
  DefinirArgumentsProgramme(Args{"q", "--export", "CODE"});
  EXPECT_TRUE(ModeExportCommandeDemande());
  EXPECT_FALSE(ModeSynchroCommandeDemande());
  // Either command asks for silent mode: here export alone is enough, while the plain word below
  // is not.
  EXPECT_TRUE(ModeCommandeSilencieuseDemandee());
  DefinirArgumentsProgramme(Args{"q", "ouvrir"});
  EXPECT_FALSE(ModeCommandeSilencieuseDemandee());
}

TEST(CommandLineTest, TheConsoleCodeIsWipedFromTheProcessArgumentsOnceCopied) {
  // Writable arrays rather than literals, because the call overwrites the code inside argv.
  char a0[] = "quorvane", a1[] = "avant", a2[] = "SYNCHRO", a3[] = "AB12CD34", a4[] = "apres";
  char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  test::ProgramArgumentsScope restore;
  DefinirArgumentsProgramme(5, argv);
  // The argument after the keyword is masked in place, at its full length of eight characters,
  // while its neighbours keep their text.
  EXPECT_STREQ(argv[3], "********");
  EXPECT_STREQ(argv[2], "SYNCHRO");
  EXPECT_STREQ(argv[4], "apres");
  // The program's own copy still holds the code at this point, as it is needed for the check; a
  // separate call masks it afterwards.
  EXPECT_EQ(ArgumentsProgramme(), (Args{"quorvane", "avant", "SYNCHRO", "AB12CD34", "apres"}));
  EffacerCodeArgumentsProgramme();
  EXPECT_EQ(ArgumentsProgramme()[3], "********");
}

TEST(CommandLineTest, CodesAreEqualOnlyWithTheSameLengthAndCharacters) {
  EXPECT_TRUE(CodesSecuriteIdentiques("AB12CD34", "AB12CD34"));
  EXPECT_TRUE(CodesSecuriteIdentiques("", ""));
  EXPECT_FALSE(CodesSecuriteIdentiques("AB12CD34", "AB12CD35"));
  EXPECT_FALSE(CodesSecuriteIdentiques("AB12CD34", "ab12cd34"));
  EXPECT_FALSE(CodesSecuriteIdentiques("AB12CD34", "AB12CD3"));
  EXPECT_FALSE(CodesSecuriteIdentiques("AB12CD34", "AB12CD345"));
  // The two letters are é and è in UTF-8: same length, same first byte, different second byte.
  EXPECT_FALSE(CodesSecuriteIdentiques("\xC3\xA9", "\xC3\xA8"));
}

// An accepted input gives either dd/mm/yyyy or an empty string, which stands for no limit. A
// blank, a dash, a star and "tous" all mean no limit. The calendar is checked too: 29 February
// passes in 2024 and is refused in 2025.
TEST(CommandLineTest, DatesAreNormalisedOrRefused) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  };
  const Case cases[] = {
      {"", true, ""},           {" - ", true, ""},           {"*", true, ""},
      {"tous", true, ""},       {"2026-01-31", true, "31/01/2026"}, {" 05/02/2026 ", true, "05/02/2026"},
      {"2024-02-29", true, "29/02/2024"}, {"2025-02-29", false, ""}, {"31/02/2026", false, ""},
      {"2026-02-31", false, ""}, {"2026-13-01", false, ""},  {"2026/01/01", false, ""},
      {"1/2/2026", false, ""},  {"2026-1-01x", false, ""},   {"0000-01-01", false, ""},
      {"20260101", false, ""},  {"2026-01-+1", false, ""},   {"demain", false, ""},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that an accepted "no limit" has to clear it; after a refusal its content
    // is not checked.
    std::string out = "x";
    EXPECT_EQ(NormaliserDate(c.in, out), c.ok) << c.in;
    if (c.ok) { EXPECT_EQ(out, c.out) << c.in; }
  }
}

// Checks run from left to right, and each case is valid up to the argument it is about, so its
// message shows which check stopped it.
TEST(CommandLineTest, ExportArgumentsAreCheckedInOrder) {
  const std::string syntax = kSyntaxeExport;
  struct Case {
    Args args;
    std::string error;
  };
  // Supplies program, keyword and code; a complete command then needs six more values, nine
  // arguments in all.
  const auto E = [](Args tail) {
    Args a{"quorvane", "export", "AB12CD34"};
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };
  // Ten characters are one short of the minimum account number. The reversed period mixes both
  // date forms, 2026-02-02 against 01/02/2026, so the comparison must be made on dates and not on
  // the typed text.
  const Case cases[] = {
      {Args{"quorvane", "synchro", "AB12CD34"}, syntax},
      {E({"FR76", "-", "-", "CSV", "/tmp"}), syntax}, // six after the keyword
      {E({"FR76 1111-é", "-", "-", "CSV", "/tmp", "NON"}),
       "IBAN ou numero de compte invalide : utilisez uniquement lettres et chiffres"},
      {E({"FR76_111111111", "-", "-", "CSV", "/tmp", "NON"}),
       "IBAN ou numero de compte invalide : utilisez uniquement lettres et chiffres"},
      {E({"1234567890", "-", "-", "CSV", "/tmp", "NON"}),
       "IBAN incomplet : indiquez au minimum les 11 caracteres du numero de compte"},
      {E({"", "-", "-", "CSV", "/tmp", "NON"}),
       "IBAN incomplet : indiquez au minimum les 11 caracteres du numero de compte"},
      {E({"TOUS", "31/02/2026", "-", "CSV", "/tmp", "NON"}),
       "Date de debut invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -"},
      {E({"TOUS", "-", "2026-02-31", "CSV", "/tmp", "NON"}),
       "Date de fin invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -"},
      {E({"TOUS", "2026-02-02", "01/02/2026", "CSV", "/tmp", "NON"}),
       "La date de debut est posterieure a la date de fin"},
      {E({"TOUS", "-", "-", "XLS", "/tmp", "NON"}), "Format invalide : utilisez CSV ou OFX"},
      {E({"TOUS", "-", "-", "ofx", "  ", "NON"}), "Le repertoire de destination est obligatoire"},
      {E({"TOUS", "-", "-", "ofx", "/tmp", "PEUT-ETRE"}), "Option reexport invalide : utilisez OUI ou NON"},
  };
  for (const Case& c : cases) {
    TParametresExportCommande p;
    std::string err;
    EXPECT_FALSE(LireParametresExportCommande(c.args, p, err));
    EXPECT_EQ(err, c.error);
  }
}

TEST(CommandLineTest, ExportArgumentsGiveTheirNormalisedValues) {
  struct Case {
    Args tail;
    TParametresExportCommande expected;
  };
  // Separators leave the IBAN and letters become capitals. A period of one day is valid, and
  // eleven characters are just enough for an account. Both "0" and "no" give EXPORT, while "oui"
  // and "reexport" give REEXPORT.
  const Case cases[] = {
      {{"fr76 1111-1111 1111", "2026-01-01", "2026-01-01", " csv ", " /tmp/sortie ", "oui"},
       {"FR76111111111111", "01/01/2026", "01/01/2026", "CSV", "/tmp/sortie", "REEXPORT"}},
      {{"*", "-", "TOUS", "OFX", "out", "0"}, {"", "", "", "OFX", "out", "EXPORT"}},
      {{"tous", "01/01/2026", "*", "Ofx", "out", "reexport"}, {"", "01/01/2026", "", "OFX", "out", "REEXPORT"}},
      {{"12345678901", "", "", "CSV", "out", "no"}, {"12345678901", "", "", "CSV", "out", "EXPORT"}},
  };
  for (const Case& c : cases) {
    // A word before the keyword shifts everything by one, so values must be counted from the
    // keyword and not from the start.
    Args a{"quorvane", "ignored", "/EXPORT", "CODE"};
    a.insert(a.end(), c.tail.begin(), c.tail.end());
    TParametresExportCommande p;
    std::string err;
    ASSERT_TRUE(LireParametresExportCommande(a, p, err)) << err;
    EXPECT_EQ(p.AIban, c.expected.AIban);
    EXPECT_EQ(p.ADateDebutFR, c.expected.ADateDebutFR);
    EXPECT_EQ(p.ADateFinFR, c.expected.ADateFinFR);
    EXPECT_EQ(p.AFormat, c.expected.AFormat);
    EXPECT_EQ(p.ARepertoire, c.expected.ARepertoire);
    EXPECT_EQ(p.ATypeExport, c.expected.ATypeExport);
  }
}

} // namespace
} // namespace qv
