// Which file the store takes as its own, what it leaves untouched, and what it says when its
// log cannot be written.
#include "store/DataModule.h"
#include "store/TexteErreur.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sqlite3.h>
#include <sys/stat.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Compared with the application_id field of the SQLite header, which stays 0 until something sets
// it.
constexpr int kApplicationId = 0x51564E45;

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. When stat
// fails, st keeps its zeros, so a missing path reads as mode 0 and matches none of the modes
// expected below.
mode_t Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

long long Pragma(SQLite::Database& ADb, const std::string& ANom) {
  SQLite::Statement q(ADb, "PRAGMA " + ANom);
  return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

TEST(DatabaseFile, ANewFileIsStampedAndAnOlderFileOfTheProgramIsStampedAndOpened) {
  {
    TempProgramFolder folder;
    auto dm = OpenStore(folder);
    EXPECT_EQ(Pragma(dm->Db(), "application_id"), kApplicationId);
  }
  // Made before the stamp: known by its tables and their columns, whatever other table it holds.
  TempProgramFolder folder;
  // SQLite creates a missing database file but not its parent folder.
  fs::create_directories(folder.datas());
  {
    // The inner block closes this connection before the store opens the same file.
    SQLite::Database old((folder.datas() / "VARIDAZ.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec("CREATE TABLE T_USERS (user_id INTEGER PRIMARY KEY AUTOINCREMENT, user_login TEXT(50) UNIQUE NOT NULL, "
             "user_nom TEXT(120), niveau_acces INTEGER DEFAULT 6, user_droits TEXT(20), user_actif INTEGER DEFAULT 1)");
    old.exec("INSERT INTO T_USERS (user_login, niveau_acces) VALUES ('MARIE', 9)");
    // Lower-case table name and upper-case column, as SQLite compares both without regard to case.
    // The table also lacks type_export.
    old.exec("CREATE TABLE t_exports (EXPORT_ID INTEGER PRIMARY KEY, compte_id INTEGER)");
    old.exec("CREATE TABLE notes_comptable (id INTEGER PRIMARY KEY, texte TEXT)");
  }
  auto dm = OpenStore(folder);
  EXPECT_EQ(Pragma(dm->Db(), "application_id"), kApplicationId);
  EXPECT_EQ(Rows(dm->Db(), "SELECT user_login FROM T_USERS"), (std::vector<std::vector<std::string>>{{"MARIE"}}));
  // The hand-made table had no such column, so finding it shows that opening completed the old
  // schema as well as stamping the file.
  EXPECT_TRUE(dm->dossier_champsexists("T_EXPORTS", "type_export"));
}

TEST(DatabaseFile, AnotherApplicationsFileIsRefusedWithItsNameAndLeftByteForByte) {
  struct Cas {
    std::string nom;
    std::vector<std::string> sql;
    // Number of tables the refusal must announce. It counts the homonyms too: clients, factures
    // and T_EXPORTS give 3, even though the last name is also used by the program.
    int tables;
  };
  // The cases separate the grounds for refusal: shared names without the expected columns, a
  // foreign application_id with or without tables, and a file whose header already says WAL, where
  // a mere read could create side files.
  const Cas cas[] = {
      {"un nom de table en commun",
       {"CREATE TABLE clients (id INTEGER PRIMARY KEY, nom TEXT)", "CREATE TABLE factures (id INTEGER PRIMARY KEY, "
        "client_id INTEGER, montant REAL)", "CREATE TABLE T_EXPORTS (id INTEGER PRIMARY KEY, quoi TEXT)",
        "INSERT INTO clients (nom) VALUES ('Dupont')", "INSERT INTO T_EXPORTS (quoi) VALUES ('factures')"},
       3},
      {"une table du programme et une autre homonyme sans ses colonnes",
       {"CREATE TABLE T_USERS (user_id INTEGER PRIMARY KEY, user_login TEXT)",
        "CREATE TABLE T_LOG_OPERATIONS (id INTEGER PRIMARY KEY, texte TEXT)"},
       2},
      {"le numero d'une autre application",
       {"PRAGMA application_id = 1234", "CREATE TABLE T_USERS (user_id INTEGER PRIMARY KEY, user_login TEXT)"},
       1},
      {"le numero d'une autre application sans table", {"PRAGMA application_id = 1234", "PRAGMA user_version = 3"}, 0},
      {"une base en WAL",
       {"PRAGMA journal_mode = WAL", "CREATE TABLE clients (id INTEGER PRIMARY KEY, nom TEXT)",
        "INSERT INTO clients (nom) VALUES ('Durand')"},
       1},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    TempProgramFolder folder;
    fs::create_directories(folder.datas());
    const fs::path base = folder.datas() / "VARIDAZ.db";
    {
      // Closed before the snapshot. Closing the last connection to a WAL database folds the log
      // into the main file and removes -wal and -shm, so any found later come from the refused
      // start.
      SQLite::Database autre(base.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      for (const std::string& s : c.sql) autre.exec(s);
    }
    // Set explicitly so the result does not depend on the umask. An accepted start would reduce
    // 0644 to 0600, so finding it unchanged shows that the refusal leaves rights alone.
    ASSERT_EQ(::chmod(base.c_str(), 0644), 0);
    const std::string avant = ReadFile(base);
    try {
      OpenStore(folder);
      // Non-fatal, so the checks on the file still run and the loop goes on to the next case.
      ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()),
                "Le fichier " + base.string() + " est la base d'une autre application (" + std::to_string(c.tables) +
                    " table(s), aucune de Quorvane) : Quorvane ne l'a pas modifié. Déplacez-le, puis relancez "
                    "Quorvane pour créer sa base ou remettez à sa place une copie de la base de Quorvane.");
    }
    // Not a byte, not a journal file, not a mode changed.
    EXPECT_TRUE(ReadFile(base) == avant);
    EXPECT_FALSE(fs::exists(base.string() + "-wal"));
    EXPECT_FALSE(fs::exists(base.string() + "-shm"));
    EXPECT_FALSE(fs::exists(base.string() + "-journal"));
    EXPECT_EQ(Mode(base), mode_t(0644));
  }
}

// The owner's bits are kept and the others cleared: 0755 becomes 0700 and 0640 becomes 0600, while
// 0500 stays 0500 because the missing owner write bit is not restored.
TEST(DatabaseFile, AStartTakesAwayGroupAndOtherRightsAndNeverGivesARightBack) {
  TempProgramFolder folder;
  // The first start creates the folders and the database, and reset closes it, so the second start
  // meets existing paths with the rights set below.
  OpenStore(folder).reset();
  const fs::path base = folder.datas() / "VARIDAZ.db";
  ASSERT_EQ(::chmod(folder.datas().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder.datas() / "releves").c_str(), 0500), 0);
  ASSERT_EQ(::chmod(base.c_str(), 0640), 0);
  OpenStore(folder).reset();
  EXPECT_EQ(Mode(folder.datas()), mode_t(0700));
  EXPECT_EQ(Mode(folder.datas() / "releves"), mode_t(0500));
  EXPECT_EQ(Mode(base), mode_t(0600));
  ::chmod((folder.datas() / "releves").c_str(), 0700);
}

TEST(DatabaseFile, ALogLineThatCannotBeWrittenIsSaidOnceOnStandardError) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  EXPECT_EQ(dm->JournalPerdu(), "");
  // From here each insert into the log fails, while the connection itself stays usable.
  dm->Db().exec("DROP TABLE T_LOG_OPERATIONS");
  ::testing::internal::CaptureStderr();
  dm->LogOperation("SYNCHRO", "premiere ligne perdue", "OK", "Test");
  dm->LogOperation("SYNCHRO", "seconde ligne perdue", "OK", "Test");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string phrase = "Le journal des opérations de " + (folder.datas() / "VARIDAZ.db").string() +
                             " ne peut pas être écrit (no such table: T_LOG_OPERATIONS) : des lignes du journal de "
                             "cette exécution sont perdues.";
  // Equality on the whole captured text, after two lost lines, is what proves the message is
  // printed once.
  EXPECT_EQ(err, "Quorvane : " + phrase + "\n");
  // JournalPerdu keeps the sentence without the prefix and the newline written to standard error.
  EXPECT_EQ(dm->JournalPerdu(), phrase);
}

TEST(DatabaseFile, ALogLineBehindAnotherProgramsLockNamesTheLock) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  SQLite::Database autre((folder.datas() / "VARIDAZ.db").string(), SQLite::OPEN_READWRITE);
  // IMMEDIATE takes the write lock at once, without waiting for a first write, so the store's
  // insert finds the database busy.
  autre.exec("BEGIN IMMEDIATE");
  ::testing::internal::CaptureStderr();
  dm->LogOperation("SYNCHRO", "ligne derriere le verrou", "OK", "Test");
  ::testing::internal::GetCapturedStderr();
  autre.exec("ROLLBACK");
  // Looks for a fragment only, since the sentence also holds the temporary folder's path.
  EXPECT_NE(dm->JournalPerdu().find(" est verrouillée par un autre programme qui l'utilise"), std::string::npos)
      << dm->JournalPerdu();
}

TEST(DatabaseFile, ALockHeldByAnotherProgramIsNotBlamedOnAnotherCopyAlone) {
  // Gives the path that the error text quotes; the file need not exist, as only the wording is
  // tested.
  DefinirFichierBase("/srv/quorvane/datas/VARIDAZ.db");
  // SQLite reports BUSY for a conflict with another connection and LOCKED for one inside the same
  // connection or a shared cache; both must give the same sentence.
  for (int code : {SQLITE_BUSY, SQLITE_LOCKED}) {
    EXPECT_EQ(TexteErreurSQLite(code, "database is locked"),
              "La base de données /srv/quorvane/datas/VARIDAZ.db est verrouillée par un autre programme qui "
              "l'utilise (une autre instance de Quorvane, un outil de sauvegarde ou de consultation de la base) ; "
              "réessayez quand il aura terminé ou fermez-le : database is locked");
  }
}

} // namespace
} // namespace qv::test
