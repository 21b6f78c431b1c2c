// Lines stored without a readable entry date: every load for an export leaves them out and
// names them, no file gives them a date of its own, and they stay to export until the bank
// sends their date; the loads of the review windows still show them.
#include "export/CardJournal.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"

#include "export/ExportFixture.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using Table = std::vector<std::vector<std::string>>;

// Seeds one dated line and two undated ones, then loads, writes and counts for either kind of
// account. The three ids kept below are refilled at each seeding, so a test may empty the tables
// and seed again.
class UndatedLinesTest : public ExportFixture {
protected:
  // One dated line and two without a readable date (none, and a day that does not exist).
  void Semer(bool cartes) {
    // The account type set here must agree with the CARD or NOCARD filter given to the load: card
    // lines get a card account of their own, the others a plain account.
    auto ligne = [&](const std::string& idb, const std::string& date, double amount, const std::string& libelle) {
      Ligne l;
      l.iban = cartes ? "FR76CB01" : "FR76COMPTE";
      l.compte_id = 3;
      l.id_bridge = idb;
      l.date = date;
      l.amount = amount;
      l.description = libelle;
      if (cartes) {
        l.account_type = "card";
        l.bank_name = "Banque Test / CARTE";
      }
      return Ajouter(l);
    };
    date_ = ligne("7001", "2024-03-05", -12.5, "Datee");
    sansDate_ = ligne("7002", "", -30, "Sans date");
    illisible_ = ligne("7003", "", 45.9, "Date\tillisible");
    // 30 February has the shape of a date but names no day, so it tests the reading of the date
    // and not just its absence. It is put in by an UPDATE once the line is stored.
    db().exec("UPDATE T_ECRITURES SET date_ecriture = '2024-02-30' WHERE ecriture_id = " + std::to_string(illisible_));
  }
  int ChargerPourExport(bool cartes) {
    // The final true makes this a load for an export: undated lines go to EcrituresSansDate
    // instead of the rows. The review load in the tests leaves that argument out and gets all
    // three lines.
    return ChargerExportEnMemTable(dm(), "", "", "", "", false, cartes ? "CARD" : "NOCARD", true);
  }
  // Writes the loaded rows in one format, each format in a folder of its own so that the files of
  // one pass are not found by the next. The result is compared with the number of lines exported.
  int Ecrire(const std::string& format) {
    int fichiers = 0;
    const std::string dossier = out(format).string() + "/";
    if (format == "csv") return ExporterCSVCompte(dm(), "", dossier, "", "", "EXPORT", false);
    if (format == "ofx") return EcrireRelevesOFX(db(), dm().FDMemTableExport.rows, dossier, "EXPORT", "alice", fichiers);
    return ExporterComptableCartes(dm(), "CB", "5112", dossier, "EXPORT", fichiers);
  }
  long long Marques() { return std::stoll(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports > 0")[0][0]); }

  long long date_ = 0, sansDate_ = 0, illisible_ = 0;
};

TEST_F(UndatedLinesTest, EveryExportLeavesThemOutNamesThemAndTakesThemOnceTheyHaveTheirDate) {
  // Amounts are shown with two decimals and a comma, so -30 reads -30,00, and the tab stored
  // inside the third description comes out as a space, which keeps the message on one line.
  const std::string nommees = "2 ecriture(s) sans date lisible non exportee(s), toujours a exporter : "
                              "id=7002 montant -30,00 'Sans date' ; id=7003 montant 45,90 'Date illisible'";
  for (const std::string format : {"csv", "ofx", "journal"}) {
    SCOPED_TRACE(format);
    const bool cartes = format == "journal";
    // Each format starts from empty tables, otherwise the lines marked by the previous format
    // would change the counts below.
    db().exec("DELETE FROM T_ECRITURES; DELETE FROM T_EXPORTS");
    Semer(cartes);

    // The review shows them.
    EXPECT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, cartes ? "CARD" : "NOCARD"), 3);
    EXPECT_TRUE(dm().EcrituresSansDate.empty());

    // Log rows above this id were written after the seeding and the review load, so the query
    // below sees what the export load logged.
    const long long avant = LastLogId();
    ASSERT_EQ(ChargerPourExport(cartes), 1);
    ASSERT_EQ(dm().FDMemTableExport.rows.size(), 1u);
    EXPECT_EQ(dm().FDMemTableExport.rows[0].ecriture_id, date_);
    ASSERT_EQ(dm().EcrituresSansDate.size(), 2u);
    EXPECT_EQ(dm().EcrituresSansDate[0].ecriture_id, sansDate_);
    EXPECT_EQ(dm().EcrituresSansDate[1].ecriture_id, illisible_);
    EXPECT_EQ(TexteEcrituresSansDate(dm()), nommees);
    EXPECT_EQ(Rows(db(), "SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS WHERE log_id > " +
                             std::to_string(avant) + " AND operation = 'SANS_DATE'"),
              (Table{{"SANS_DATE", nommees, "INFO", "Export"}}));

    // No file holds them, nor today's date for them; they stay to export.
    EXPECT_EQ(Ecrire(format), 1);
    // One mark for one exported line: the two undated lines were not counted as exported.
    EXPECT_EQ(Marques(), 1);
    const auto fichiers = Files(out(format));
    ASSERT_EQ(fichiers.size(), 1u);
    const std::string texte = ReadFile(fichiers[0]);
    for (const char* absent : {"7002", "7003", "Sans date", "illisible", "<DTPOSTED>20240520", "20/05/2024"})
      EXPECT_EQ(texte.find(absent), std::string::npos) << absent;

    // The dated line is now marked and no longer selected, while the two undated ones are named
    // again.
    ASSERT_EQ(ChargerPourExport(cartes), 0);
    EXPECT_EQ(dm().EcrituresSansDate.size(), 2u);

    // The bank sends their dates: the next export takes them.
    db().exec("UPDATE T_ECRITURES SET date_ecriture = '2024-03-07' WHERE ecriture_id IN (" +
              std::to_string(sansDate_) + ", " + std::to_string(illisible_) + ")");
    ASSERT_EQ(ChargerPourExport(cartes), 2);
    EXPECT_TRUE(dm().EcrituresSansDate.empty());
    EXPECT_EQ(TexteEcrituresSansDate(dm()), "");
    EXPECT_EQ(Ecrire(format), 2);
    // One line from the first export and two from this one make three marked lines.
    EXPECT_EQ(Marques(), 3);
  }
}

// Ids run from 8000 to 8024: the first twenty end at 8019, and the five from 8020 on are only
// counted.
TEST_F(UndatedLinesTest, ALongListNamesTheFirstTwentyAndCountsTheRest) {
  for (int i = 0; i < 25; ++i) {
    Ligne l;
    l.iban = "FR76COMPTE";
    l.id_bridge = std::to_string(8000 + i);
    l.date = "";
    Ajouter(l);
  }
  EXPECT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, "NOCARD", true), 0);
  const std::string t = TexteEcrituresSansDate(dm());
  // rfind with position 0 can match only at the very start, so this checks how the text begins.
  EXPECT_EQ(t.rfind("25 ecriture(s) sans date lisible non exportee(s), toujours a exporter : id=8000 montant -12,50 "
                    "'Achat' ; id=8001 ",
                    0),
            0u)
      << t;
  EXPECT_NE(t.find("id=8019 montant -12,50 'Achat' ; et 5 autre(s)"), std::string::npos) << t;
  EXPECT_EQ(t.find("id=8020"), std::string::npos) << t;
}

} // namespace
} // namespace qv::test
