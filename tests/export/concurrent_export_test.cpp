// Two instances exporting the same lines: the second marking finds a line of its EXPORT
// selection exported meanwhile (through another connection) and records nothing of its file.
#include "export/CardJournal.h"
#include "export/CsvExport.h"
#include "export/ExportFiles.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"

#include "export/ExportFixture.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

class ConcurrentExportTest : public ExportFixture {};

TEST_F(ConcurrentExportTest, ALineExportedMeanwhileByAnotherInstanceRefusesItsFileOnly) {
  for (const std::string format : {"csv", "ofx", "journal"}) {
    SCOPED_TRACE(format);
    // The formats take turns on one database and one folder, so the previous turn's rows and files
    // must go or the counts below would include them.
    db().exec("DELETE FROM T_ECRITURES; DELETE FROM T_EXPORTS");
    fs::remove_all(out("exports"));
    const bool cartes = format == "journal";
    std::vector<long long> ids;
    for (int k = 1; k <= 4; ++k) {
      Ligne l;
      l.compte_id = k <= 2 ? 1 : 2;
      l.iban = std::string(cartes ? "FR76CARTE" : "FR76COMPTE") + (k <= 2 ? "1" : "2");
      l.amount = -10.0 - k;
      l.date = "2024-03-0" + std::to_string(k);
      if (cartes) {
        l.account_type = "card";
        l.bank_name = "Banque Test / CARTE";
      }
      ids.push_back(Ajouter(l));
    }
    // This instance loads its selection, waits (a confirmation box), then writes.
    ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", false, cartes ? "CARD" : "NOCARD"), 4);

    // Meanwhile another instance, on its own connection, exports a line of the second file.
    {
      // A separate connection sees only committed data, as another process would. The timeout
      // makes it wait up to five seconds on a lock instead of failing at once, and the block
      // closes it before the main export starts.
      SQLite::Database autre(db().getFilename(), SQLite::OPEN_READWRITE);
      autre.exec("PRAGMA busy_timeout = 5000");
      const std::string dossierAutre = out("autre").string() + "/";
      // The other export writes to its own folder, so its file is not counted among those of
      // "exports".
      EnregistrerFichierMarque(autre, {"ligne"}, dossierAutre, "autre", ".txt", {std::to_string(ids[2])}, 2, "X",
                               "OFX", "EXPORT", "", "", "bob", 0, 0);
    }

    std::string erreur;
    int fichiers = 0;
    const std::string dossier = out("exports").string() + "/";
    // CSV and journal report the refusal by throwing, OFX by returning -1 and filling the text.
    // Both ways end in erreur, so one comparison covers the three formats.
    try {
      if (format == "csv") {
        ExporterCSVCompte(dm(), "", dossier, "", "", "EXPORT", false);
      } else if (format == "ofx") {
        EXPECT_EQ(ExporterRelevesOFXSilencieux(&db(), &dm().FDMemTableExport, dossier, "EXPORT", "alice", fichiers,
                                               erreur),
                  -1);
      } else {
        ExporterComptableCartes(dm(), "CB", "5112", dossier, "EXPORT", fichiers);
      }
    } catch (const std::exception& e) {
      erreur = e.what();
    }
    EXPECT_EQ(erreur, "Des écritures ont été exportées entre-temps par une autre instance ; relancez l'export.");

    // The first file stands with its records; of the second, nothing: no file, no mark.
    const auto files = Files(out("exports"));
    ASSERT_EQ(files.size(), 1u);
    // The first account's IBAN ends in 1 and is followed by an underscore in the name, which
    // identifies the file that was kept.
    EXPECT_NE(files[0].filename().string().find("1_"), std::string::npos) << files[0];
    EXPECT_EQ(Rows(db(), "SELECT fichier_genere FROM T_EXPORTS WHERE user_export = 'alice'"),
              (std::vector<std::vector<std::string>>{{files[0].string()}}));
    EXPECT_EQ(Rows(db(), "SELECT nb_exports, COALESCE(user_export, '') FROM T_ECRITURES ORDER BY ecriture_id"),
              (std::vector<std::vector<std::string>>{{"1", "alice"}, {"1", "alice"}, {"1", "bob"}, {"0", ""}}));
    EXPECT_TRUE(Files(folder_->datas() / "exports_en_cours").empty());
  }
}

// With a REEXPORT selection, a mark added after the load is no conflict. The count goes from 0 to
// 1 through "bob", then to 2 through this export.
TEST_F(ConcurrentExportTest, AReexportSelectionTakesLinesExportedMeanwhile) {
  const long long a = Ajouter({.iban = "FR76A"});
  ASSERT_EQ(ChargerExportEnMemTable(dm(), "", "", "", "", true, "NOCARD"), 1);
  ASSERT_EQ(MarquerEcrituresExportees(&db(), {std::to_string(a)}, 1, "FR76A", "OFX", "EXPORT", "/x/f.ofx", "", "",
                                      "bob", 0, 0),
            1);
  int fichiers = 0;
  std::string erreur;
  EXPECT_EQ(ExporterRelevesOFXSilencieux(&db(), &dm().FDMemTableExport, out("exports").string(), "REEXPORT", "alice",
                                         fichiers, erreur),
            1)
      << erreur;
  EXPECT_EQ(Rows(db(), "SELECT nb_exports FROM T_ECRITURES")[0][0], "2");
}

} // namespace
} // namespace qv::test
