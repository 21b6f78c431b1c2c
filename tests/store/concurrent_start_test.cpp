// Copies of the program starting together on one database file: child processes of this
// test executable, released at the same instant, many times over.
#include "store/DataModule.h"
#include "store/OxbSecurityUsers.h"
#include "support/ChildProcess.h"
#include "support/ReleasedTogether.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRole = "QUORVANE_TEST_ROLE";
constexpr const char* kGo = "QUORVANE_TEST_GO";

// What one copy does once released: a start, or a start then a first login's schema step.
TEST(ConcurrentStartChild, Role) {
  const char* role = std::getenv(kRole);
  const char* go = std::getenv(kGo);
  if (!role || !go) GTEST_SKIP() << "run by ConcurrentStart only";
  WaitForRelease(go);
  try {
    TDataModule1 dm;
    dm.DataModuleCreate();
    if (std::string(role) == "login") TOxbSecurityUsers::AdministrateurInitialRequis(&dm.Db());
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
}

class ConcurrentStart : public ::testing::Test {
protected:
  // ACopies children of the role on the folder, released together; each must succeed.
  void Round(const TempProgramFolder& AFolder, const std::string& ARole, int ACopies) {
    // Released once every copy waits, so they meet on the database.
    const ReleasedCopies copies = RunReleasedTogether(ACopies, "ConcurrentStartChild.Role", kGo, AFolder.path() / "go",
                                                      {{kRole, ARole}, {"QUORVANE_HOME", AFolder.path().string()}});
    ASSERT_TRUE(copies.allReady);
    for (const ChildResult& r : copies.results)
      EXPECT_TRUE(r.exited && r.exitStatus == 0) << ARole << "\n" << r.out << r.err;
  }
};

TEST_F(ConcurrentStart, CopiesStartingTogetherOnANewDatabaseAllStart) {
  for (int tour = 0; tour < 20 && !HasFailure(); ++tour) {
    TempProgramFolder folder;
    folder.WriteInstallation(TestInstallation());
    Round(folder, "start", 3);
    auto dm = OpenStore(folder);
    SQLite::Statement q(dm->Db(), "PRAGMA journal_mode");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "wal");
  }
}

TEST_F(ConcurrentStart, FirstLoginsTogetherOnAnOlderDatabaseAllAddTheSecurityColumnsOnce) {
  for (int tour = 0; tour < 20 && !HasFailure(); ++tour) {
    TempProgramFolder folder;
    OpenStore(folder).reset(); // a database without the security columns yet
    Round(folder, "login", 3);
    auto dm = OpenStore(folder);
    SQLite::Statement q(dm->Db(), "SELECT COUNT(*) FROM pragma_table_info('T_USERS') WHERE name = 'password_hash'");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getInt(), 1);
  }
}

} // namespace
} // namespace qv::test
