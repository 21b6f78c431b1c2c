// Another connection writing all the time (a review window, another command's log lines):
// synchronisations, the banks cache and exports wait for its lock and never fail on it.
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "fakes/BridgeFixture.h"
#include "fakes/FakeBridgeService.h"
#include "store/DataModule.h"
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/BridgeClient.h"
#include "sync/Providers.h"
#include "sync/SyncDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv::test {
namespace {

FakeJson Account(const std::string& id, const std::string& iban) {
  return {{"id", std::stoll(id)}, {"name", "Compte " + id}, {"type", "checking"}, {"item_id", 10},
          {"provider_id", 7},     {"balance", 1.0},         {"currency_code", "EUR"}, {"iban", iban},
          {"last_refresh_status", "successful"}};
}

// Commits a log row about every half millisecond on its own connection until stopped.
class AutreEcrivain {
public:
  explicit AutreEcrivain(const std::string& AFichier)
      : FThread([this, AFichier] {
          SQLite::Database db(AFichier, SQLite::OPEN_READWRITE);
          // A lock held by the other connection is waited for up to 5 seconds. A failure counted
          // below therefore means more than a passing collision.
          db.exec("PRAGMA busy_timeout = 5000");
          SQLite::Statement q(db, "INSERT INTO T_LOG_OPERATIONS (operation, message, resultat, source) VALUES "
                                  "('INFO', 'autre connexion', 'OK', 'Test')");
          while (!FStop) {
            try {
              // IMMEDIATE takes the write lock at BEGIN, so the waiting happens here and not at
              // the INSERT. If anything throws before commit, the destructor of tx rolls back.
              SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
              // The statement is prepared once and has to be reset before each new run, also after
              // a pass that failed halfway.
              q.reset();
              q.exec();
              tx.commit();
              ++FCommits;
            } catch (const std::exception&) {
              ++FEchecs;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
        }) {}
  ~AutreEcrivain() { Arreter(); }
  // Can be called twice: the test calls it to freeze the counters, then the destructor calls it
  // again and finds the thread no longer joinable. The join matters, as destroying a std::thread
  // that is still joinable ends the program.
  void Arreter() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }
  int Commits() const { return FCommits; }
  int Echecs() const { return FEchecs; }

private:
  std::atomic<bool> FStop{false};
  std::atomic<int> FCommits{0}, FEchecs{0};
  // Declared last because members are built in declaration order: the thread starts running as
  // soon as it is built, and it reads FStop and the counters at once.
  std::thread FThread;
};

TEST(BusyDatabase, ASecondWriterNeverFailsASynchronisationNorAnExport) {
  FakeBridgeService fake;
  TempProgramFolder folder;
  auto dm = OpenSilentStoreOnFake(fake, folder);
  fake.SetProviders(FakeJson::array({FakeJson{{"id", 7}, {"name", "Banque Sept"}, {"country_code", "FR"}}}));
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001"),
                                    Account("200", "FR7620000000000000000000002")}));
  TListeBanques banques;
  AttacherListeBanques(&banques);
  const std::string token = ObtenirTokenBridge(*dm, "", "societe-test");
  ASSERT_FALSE(token.empty());
  const std::string sortie = (folder.path() / "exports").string() + "/";
  std::filesystem::create_directories(sortie);

  int echecs = 0;
  {
    AutreEcrivain autre(dm->Db().getFilename());
    for (int run = 1; run <= 20; ++run) {
      SCOPED_TRACE(run);
      // Two new lines a run, one for each account. Run 3 gives ids 30 and 31 on 2024-03-03, run 20
      // gives 200 and 201, so no id comes back in a later run.
      FakeJson tx = FakeJson::array();
      for (int k = 0; k < 2; ++k) {
        const std::string acc = k == 0 ? "100" : "200";
        const std::string jour = "2024-03-" + std::string(run < 10 ? "0" : "") + std::to_string(run);
        tx.push_back({{"id", run * 10 + k}, {"account_id", std::stoll(acc)}, {"clean_description", "ACHAT"},
                      {"amount", -1.0 - k}, {"currency_code", "EUR"}, {"date", jour},
                      {"updated_at", jour + "T10:00:00.000Z"}});
      }
      fake.SetTransactions(tx);
      try {
        // The cache's save counts its rows before it writes.
        ASSERT_EQ(ChargerTousLesProviders(*dm), 1);
        EnregistrerProvidersDansCache(*dm);
        const TBilanSynchro b = synchroniser_tout(*dm, token, kLignesMaxSynchro);
        EXPECT_TRUE(b.Succes) << b.Detail;
        EXPECT_EQ(b.NbNouvellesEcritures, 2);
        // The lines just stored, then none: the second export writes only its refusal lines.
        for (int pass = 0; pass < 2; ++pass) {
          ChargerExportEnMemTable(*dm, "", "", "", "", false, "NOCARD");
          ExporterCSVCompte(*dm, "", sortie, "", "", "EXPORT", false);
        }
      } catch (const std::exception& e) {
        ++echecs;
        ADD_FAILURE() << e.what();
      }
    }
    // Stopped before the counters are read, so they can no longer move. The first check shows that
    // there really was competition, the second that the program did not keep the lock beyond the
    // other writer's 5 seconds.
    autre.Arreter();
    EXPECT_GT(autre.Commits(), 0);
    EXPECT_EQ(autre.Echecs(), 0);
  }
  AttacherListeBanques(nullptr);
  EXPECT_EQ(echecs, 0);
  // 20 runs of 2 lines each; the next check wants an export date on all 40.
  EXPECT_EQ(CountRows(dm->Db(), "SELECT COUNT(*) FROM T_ECRITURES"), 40);
  EXPECT_EQ(CountRows(dm->Db(), "SELECT COUNT(*) FROM T_ECRITURES WHERE date_export IS NULL"), 0);
  // A lock error may end up in the log without reaching the catch above, so the log is searched as
  // well.
  EXPECT_TRUE(LogMessages(dm->Db(), "database is locked").empty());
  EXPECT_TRUE(LogMessages(dm->Db(), "Echec MAJ cache banques").empty());
}

} // namespace
} // namespace qv::test
