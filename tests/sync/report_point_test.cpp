// The point of the last report sent is kept in a row of its own: the log can be purged or
// reworded without changing the count of lines since that report.
#include "store/DataModule.h"
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/SyncDriver.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

void AjouterImport(SQLite::Database& db, int ALignes) {
  SQLite::Statement q(db, "INSERT INTO T_HISTORIQUE_IMPORTS (compte_id, iban, nb_ecritures_inserees) VALUES "
                          "(1, 'FR76', :n)");
  q.bind(":n", ALignes);
  q.exec();
}

std::string Point(SQLite::Database& db) {
  const auto rows = Rows(db, "SELECT dernier_import_id FROM T_RAPPORT_SYNC");
  return rows.size() == 1 ? rows[0][0] : "<" + std::to_string(rows.size()) + " rows>";
}

TEST(ReportPoint, ThePointLivesInItsOwnRowWhateverBecomesOfTheLog) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  SQLite::Database& db = dm->Db();
  AjouterImport(db, 5);
  // The first call only sets the point.
  EXPECT_EQ(EcrituresSansRapport(*dm), 0);
  EXPECT_EQ(Point(db), "1");
  AjouterImport(db, 2);
  AjouterImport(db, 3);
  EXPECT_EQ(EcrituresSansRapport(*dm), 5);
  // A purged log changes nothing.
  db.exec("DELETE FROM T_LOG_OPERATIONS");
  EXPECT_EQ(EcrituresSansRapport(*dm), 5);
  MarquerRapportEnvoye(*dm);
  EXPECT_EQ(Point(db), "3");
  EXPECT_EQ(EcrituresSansRapport(*dm), 0);
  // The report's log line is still written for whoever reads the log.
  EXPECT_EQ(LogMessages(db, "imports rapportes jusqu'a import_id=3").size(), 1u);
  // Nor does a reworded or forged log line.
  db.exec("UPDATE T_LOG_OPERATIONS SET message = 'Rapport envoye : imports rapportes jusqu''a import_id=0' "
          "WHERE operation = 'RAPPORT_SYNC'");
  AjouterImport(db, 4);
  EXPECT_EQ(EcrituresSansRapport(*dm), 4);
}

TEST(ReportPoint, AnOlderDatabaseTakesItOnceFromItsNewestReportLine) {
  TempProgramFolder folder;
  {
    auto dm = OpenStore(folder);
    SQLite::Database& db = dm->Db();
    db.exec("DROP TABLE T_RAPPORT_SYNC");
    for (int k = 0; k < 4; ++k) AjouterImport(db, 10 + k);
    for (const char* fin : {"1", "2"})
      db.exec(std::string("INSERT INTO T_LOG_OPERATIONS (operation, message, resultat, source) VALUES "
                          "('RAPPORT_SYNC', 'Rapport envoye : imports rapportes jusqu''a import_id=") +
              fin + "', 'INFO', 'Form2')");
    // A line of another source does not count.
    db.exec("INSERT INTO T_LOG_OPERATIONS (operation, message, resultat, source) VALUES ('RAPPORT_SYNC', "
            "'Rapport envoye : imports rapportes jusqu''a import_id=4', 'INFO', 'Autre')");
  }
  {
    auto dm = OpenStore(folder);
    EXPECT_EQ(Point(dm->Db()), "2");
    EXPECT_EQ(EcrituresSansRapport(*dm), 12 + 13);
    dm->Db().exec("DELETE FROM T_LOG_OPERATIONS");
  }
  // Once taken, it stays where it is.
  auto dm = OpenStore(folder);
  EXPECT_EQ(Point(dm->Db()), "2");
  EXPECT_EQ(EcrituresSansRapport(*dm), 25);

  // Without any such line the first run sets it, as on a new database.
  TempProgramFolder other;
  {
    auto dm2 = OpenStore(other);
    dm2->Db().exec("DROP TABLE T_RAPPORT_SYNC");
    AjouterImport(dm2->Db(), 7);
  }
  auto dm2 = OpenStore(other);
  EXPECT_EQ(Point(dm2->Db()), "<0 rows>");
  EXPECT_EQ(EcrituresSansRapport(*dm2), 0);
  EXPECT_EQ(Point(dm2->Db()), "1");
}

} // namespace
} // namespace qv::test
