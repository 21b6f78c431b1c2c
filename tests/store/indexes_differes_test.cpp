/*
 * Checks that the secondary indexes of T_ECRITURES can be set aside during inserts and come back
 * identical. Constructing TIndexesDifferes inside a transaction drops them, rows are then
 * inserted, and Reconstruire recreates them before the commit; without that call, the rollback
 * restores them. The tests compare listings of the schema taken before and after.
 */
#include "store/IndexesDifferes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Sorted by name so that recreated indexes compare equal whatever their new position in
// sqlite_master. The automatic index behind a UNIQUE constraint has a null sql.
Table IndexesEcritures(SQLite::Database& db) {
  return Rows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'T_ECRITURES' "
                  "ORDER BY name");
}

class IndexesDifferesTest : public ::testing::Test {
protected:
  // Declared before dm, so it is destroyed after it and the database closes before its folder
  // goes.
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm = OpenStore(folder);
  SQLite::Database& db() { return dm->Db(); }
  // OR IGNORE skips a duplicate id_bridge silently, which works only while the unique key is in
  // place.
  void Inserer(const std::string& id) {
    SQLite::Statement q(db(), "INSERT OR IGNORE INTO T_ECRITURES (compte_id, import_id, id_bridge, iban, "
                              "date_ecriture, amount) VALUES (1, 1, :id, 'FR76', '2024-03-01', -1)");
    q.bind(":id", id);
    q.exec();
  }
};

TEST_F(IndexesDifferesTest, OnlyInsideATransaction) {
  const Table avant = IndexesEcritures(db());
  EXPECT_THROW(TIndexesDifferes(db(), "T_ECRITURES"), SQLite::Exception);
  EXPECT_EQ(IndexesEcritures(db()), avant);
}

TEST_F(IndexesDifferesTest, SecondaryIndexesGoAndComeBackWithTheirTextsWhileTheUniqueKeyStays) {
  const Table avant = IndexesEcritures(db());
  ASSERT_GE(avant.size(), 4u); // the UNIQUE key on id_bridge and the schema's line indexes
  {
    SQLite::Transaction tx(db());
    TIndexesDifferes differes(db(), "T_ECRITURES");
    std::vector<std::string> noms;
    // avant is already in name order, so only the names from Noms need sorting.
    for (const auto& r : avant)
      if (r[1] != "<NULL>") noms.push_back(r[0]);
    std::vector<std::string> pris = differes.Noms();
    std::sort(pris.begin(), pris.end());
    EXPECT_EQ(pris, noms);
    // Left: the key the table declares itself, which still refuses a second id.
    EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'T_ECRITURES' "
                         "AND sql IS NOT NULL")[0][0], "0");
    Inserer("a");
    // Ignored as a duplicate: a, a, b leave 2 rows.
    Inserer("a");
    Inserer("b");
    EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES")[0][0], "2");
    differes.Reconstruire();
    // A repeated CREATE INDEX would fail on the existing name.
    differes.Reconstruire(); // once only
    tx.commit();
  }
  EXPECT_EQ(IndexesEcritures(db()), avant);
  EXPECT_EQ(Rows(db(), "PRAGMA integrity_check"), (Table{{"ok"}}));
  // INDEXED BY makes the query fail if that index is missing or unusable.
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_ECRITURES INDEXED BY idx_ecritures_compte_date WHERE compte_id = 1"),
            (Table{{"2"}}));
}

TEST_F(IndexesDifferesTest, ARollbackBringsTheIndexesBackAsTheyWere) {
  // Committed on its own before the transaction, so it outlives the rollback.
  Inserer("a");
  const Table avant = IndexesEcritures(db());
  {
    SQLite::Transaction tx(db());
    TIndexesDifferes differes(db(), "T_ECRITURES");
    Inserer("b");
  } // rolled back, never rebuilt
  EXPECT_EQ(IndexesEcritures(db()), avant);
  EXPECT_EQ(Rows(db(), "SELECT id_bridge FROM T_ECRITURES"), (Table{{"a"}}));
  EXPECT_EQ(Rows(db(), "PRAGMA integrity_check"), (Table{{"ok"}}));
}

} // namespace
} // namespace qv::test
