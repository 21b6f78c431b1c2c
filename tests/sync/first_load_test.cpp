// A load larger than what the lines table holds (the first synchronisation above all): the
// secondary line indexes are set aside and built again inside the storing transaction, the
// UNIQUE key kept; a kill at any step leaves the old rows or the new ones, with their indexes.
#include "store/DataModule.h"
#include "support/ChildProcess.h"
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/Persistence.h"
#include "sync/Twins.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>

namespace qv::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

void AjouterStockee(SQLite::Database& db, const std::string& AId, const std::string& ADate) {
  StoredLine l;
  l.id_bridge = AId;
  l.iban = "FR76A";
  l.account_id = "100";
  l.date = ADate;
  l.amount = -1;
  l.description = l.provider_description = "STOCKEE";
  AddStored(db, l);
}

// Name and SQL of each index, sorted by name, so that two snapshots compare equal even when
// indexes were dropped and created again in another order.
Table IndexesEcritures(SQLite::Database& db) {
  return Rows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'T_ECRITURES' "
                  "ORDER BY name");
}

// Indexes dropped while an authorizer watches the connection.
class CompteurSuppressions {
public:
  explicit CompteurSuppressions(SQLite::Database& ADb) : FDb(ADb) {
    sqlite3_set_authorizer(FDb.getHandle(), &Compter, this);
  }
  ~CompteurSuppressions() { sqlite3_set_authorizer(FDb.getHandle(), nullptr, nullptr); }
  int n = 0;

private:
  static int Compter(void* AMoi, int AAction, const char*, const char*, const char*, const char*) {
    if (AAction == SQLITE_DROP_INDEX) ++static_cast<CompteurSuppressions*>(AMoi)->n;
    // SQLITE_OK lets the statement go ahead; the callback only counts.
    return SQLITE_OK;
  }
  SQLite::Database& FDb;
};

class FirstLoadTest : public ::testing::Test {
protected:
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm = OpenStore(folder);
  SQLite::Database& db() { return dm->Db(); }
  void SetUp() override {
    dm->user_courant_login = "TESTEUR";
    AddCompte(db(), "FR76A");
    EnsureIndexesEcritures(db()); // every line index a file in use has
  }
  void Stocker(int ANb) {
    for (int i = 0; i < ANb; ++i)
      AjouterStockee(db(), "s" + std::to_string(i), "2024-02-01");
  }
  // Ids start with f where the stored lines start with s, so a received line is always new to the
  // table. Dates run from 2024-03-01 to 2024-03-09 and start over at the tenth line.
  static std::vector<TLigneBancaire> Recues(int ANb) {
    std::vector<TLigneBancaire> rows;
    for (int i = 0; i < ANb; ++i)
      rows.push_back(BufferRow("f" + std::to_string(i), "100", "FR76A", "2024-03-0" + std::to_string(1 + i % 9),
                               -2.0 - i, "RECUE " + std::to_string(i)));
    return rows;
  }
  int Process(std::vector<TLigneBancaire> rows, bool ARaz = false) {
    // assign replaces whatever an earlier call left in the buffer, so each call processes just the
    // rows it was given.
    dm->FDMemTable1.rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    TOptionsTraitement o;
    o.RazDemandee = ARaz;
    return Traiter_FDMemTable1(*dm, "", "", "", o);
  }
  long long Lignes() { return CountRows(db(), "SELECT COUNT(*) FROM T_ECRITURES"); }
  int Secondaires() {
    int n = 0;
    // The index SQLite makes by itself for a UNIQUE constraint has no SQL text, which Rows shows
    // as <NULL>. Counting the others gives the indexes that a load may set aside.
    for (const auto& r : IndexesEcritures(db())) n += r[1] != "<NULL>";
    return n;
  }
};

TEST_F(FirstLoadTest, OnlyALoadLargerThanTheStoredLinesSetsTheIndexesAside) {
  struct Cas {
    int stockees, recues;
    bool raz;
    bool differe;
    long long apres;
  };
  // The comparison is strict: 3 received against 2 stored sets the indexes aside and ends with 5
  // lines, 3 against 3 keeps them and ends with 6. With raz, the 5 stored lines go first, so 1
  // received line is compared with an empty table and is the only one left.
  const Cas cas[] = {
      {0, 3, false, true, 3}, {2, 3, false, true, 5}, {3, 3, false, false, 6}, {5, 1, false, false, 6},
      {5, 1, true, true, 1}, // emptied first: the whole table is loaded again
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::to_string(c.stockees) + " stockees, " + std::to_string(c.recues) + " recues");
    db().exec("DELETE FROM T_ECRITURES; DELETE FROM sqlite_sequence WHERE name = 'T_ECRITURES'");
    dm->FDMemTableHistoriqueBancaire.rows.clear(); // a new program run each time
    Stocker(c.stockees);
    const Table avant = IndexesEcritures(db());
    CompteurSuppressions suppressions(db());
    EXPECT_EQ(Process(Recues(c.recues), c.raz), c.raz ? c.recues : c.recues);
    // Either all the secondary indexes are dropped or none. They are counted after the load, when
    // they must be back.
    EXPECT_EQ(suppressions.n, c.differe ? Secondaires() : 0);
    EXPECT_EQ(IndexesEcritures(db()), avant);
    EXPECT_EQ(Lignes(), c.apres);
    // integrity_check also compares the indexes with the table's rows, so an index built again
    // with entries missing would show here even though its SQL is the same.
    EXPECT_EQ(Rows(db(), "PRAGMA integrity_check"), (Table{{"ok"}}));
  }
}

TEST_F(FirstLoadTest, TheUniqueKeyStillGuardsTheLoadAndAFailureBringsTheIndexesBack) {
  const Table avant = IndexesEcritures(db());
  // The same id twice, the second one the bank's later word: one line, with the later values.
  std::vector<TLigneBancaire> rows = Recues(3);
  // A copy of f0 with another amount and a later updated_at. Four rows go in and three are stored,
  // with f0 at -42 instead of -2: the duplicate is resolved although the secondary indexes are
  // away.
  TLigneBancaire plusTard = rows[0];
  plusTard.amount = -42;
  plusTard.amount_txt = "-42.00";
  plusTard.updated_at = "2024-03-05T10:00:00.000Z";
  rows.push_back(plusTard);
  EXPECT_EQ(Process(rows), 3);
  EXPECT_EQ(Rows(db(), "SELECT id_bridge, amount FROM T_ECRITURES WHERE id_bridge = 'f0'"), (Table{{"f0", "-42.0"}}));
  EXPECT_EQ(IndexesEcritures(db()), avant);

  db().exec("DELETE FROM T_ECRITURES");
  dm->FDMemTableHistoriqueBancaire.rows.clear();
  // RAISE(ABORT) undoes only the failing INSERT and leaves the transaction open. Finding no line
  // and all the indexes afterwards therefore depends on the storing code rolling back the whole
  // load.
  db().exec("CREATE TRIGGER test_panne BEFORE INSERT ON T_ECRITURES WHEN NEW.id_bridge = 'f2' "
            "BEGIN SELECT RAISE(ABORT, 'panne simulee'); END");
  EXPECT_THROW(Process(Recues(3)), SQLite::Exception);
  EXPECT_EQ(Lignes(), 0);
  EXPECT_EQ(IndexesEcritures(db()), avant);
  EXPECT_EQ(Rows(db(), "PRAGMA integrity_check"), (Table{{"ok"}}));
  db().exec("DROP TRIGGER test_panne");
  // The same lines again, now without the trigger: the failed attempt must leave nothing behind
  // that makes them look already stored.
  EXPECT_EQ(Process(Recues(3)), 3);
  EXPECT_EQ(IndexesEcritures(db()), avant);
}

TEST_F(FirstLoadTest, AKillAtAnyStepLeavesTheOldLinesOrTheNewOnesWithTheirIndexes) {
  // Enough lines for the page cache to spill into the log before the commit.
  constexpr int kRecues = 5000;
  const Table avant = IndexesEcritures(db());
  const int secondaires = Secondaires();
  // With at least three, index#1, index#2 and the last index are three different moments of the
  // rebuilding.
  ASSERT_GE(secondaires, 3);
  // Closes the fixture's store, since the child process and the blocks below open the file
  // themselves. db() and the helpers that use it cannot be called after this.
  dm.reset();
  struct Cas {
    int stockees;
    std::string etape;
  };
  // Deaths spread over the load: among the inserts, at the first, second and last index, and at
  // the commit. The cases with 10 stored lines show that rows from before the load survive too.
  const Cas cas[] = {{0, "ligne#4000"}, {0, "index#1"}, {0, "index#" + std::to_string(secondaires)},
                     {0, "commit"},     {10, "ligne#2500"}, {10, "index#2"}};
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::to_string(c.stockees) + " " + c.etape);
    {
      auto s = OpenStore(folder);
      s->Db().exec("DELETE FROM T_ECRITURES");
      for (int i = 0; i < c.stockees; ++i)
        AjouterStockee(s->Db(), "s" + std::to_string(i), "2023-12-01");
    }
    const ChildResult tue = RunChild(QUORVANE_PERSISTENCE_CHILD, {std::to_string(kRecues), c.etape});
    // The child must have died by the signal. A normal exit would mean that the chosen step was
    // never reached and the case proved nothing.
    ASSERT_TRUE(tue.signaled && tue.signal == SIGKILL) << tue.exitStatus << " " << tue.err;
    {
      auto s = OpenStore(folder);
      // Each of these deaths comes before the commit is complete, so it is the old rows that must
      // be found: 0 or 10, with none of the 5000.
      EXPECT_EQ(CountRows(s->Db(), "SELECT COUNT(*) FROM T_ECRITURES"), c.stockees);
      EXPECT_EQ(IndexesEcritures(s->Db()), avant);
      EXPECT_EQ(Rows(s->Db(), "PRAGMA integrity_check"), (Table{{"ok"}}));
    }
    // The same load without a step to die at, on the file the killed child left: it must go
    // through in full, giving 5000 or 5010 lines.
    const ChildResult fini = RunChild(QUORVANE_PERSISTENCE_CHILD, {std::to_string(kRecues)});
    ASSERT_TRUE(fini.exited && fini.exitStatus == 0) << fini.err;
    auto s = OpenStore(folder);
    EXPECT_EQ(CountRows(s->Db(), "SELECT COUNT(*) FROM T_ECRITURES"), c.stockees + kRecues);
    EXPECT_EQ(IndexesEcritures(s->Db()), avant);
    EXPECT_EQ(Rows(s->Db(), "PRAGMA integrity_check"), (Table{{"ok"}}));
  }
}

} // namespace
} // namespace qv::test
