// Errors of the libraries reach the user after a French sentence that says what failed.
#include "store/TexteErreur.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qv {
namespace {

TEST(TexteErreur, SQLitesTextFollowsASentenceNamingTheDatabaseAndWhatToDo) {
  DefinirFichierBase("/srv/q/datas/VARIDAZ.db");
  struct Cas {
    int code;
    std::string texte, debut;
  };
  const Cas cas[] = {
      {SQLITE_FULL, "database or disk is full",
       "Disque plein : la base de données /srv/q/datas/VARIDAZ.db ne peut plus être écrite ; libérez de la place "
       "sur ce disque, puis relancez l'opération"},
      {SQLITE_IOERR | (4 << 8), "disk I/O error",
       "Lecture ou écriture impossible sur le disque de la base de données /srv/q/datas/VARIDAZ.db"},
      {SQLITE_CORRUPT, "database disk image is malformed",
       "La base de données /srv/q/datas/VARIDAZ.db est endommagée : fermez Quorvane et remettez à sa place une copie "
       "de sauvegarde de ce fichier"},
      {SQLITE_NOTADB, "file is not a database", "La base de données /srv/q/datas/VARIDAZ.db est endommagée"},
      {SQLITE_CANTOPEN, "unable to open database file",
       "La base de données /srv/q/datas/VARIDAZ.db ne peut pas être ouverte"},
      {SQLITE_READONLY, "attempt to write a readonly database",
       "La base de données /srv/q/datas/VARIDAZ.db est en lecture seule"},
      {SQLITE_ERROR, "LIKE or GLOB pattern too complex",
       "Recherche refusée par la base de données /srv/q/datas/VARIDAZ.db : le texte cherché est trop long"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.texte);
    const std::string t = TexteErreur(SQLite::Exception(c.texte, c.code));
    EXPECT_EQ(t.rfind(c.debut, 0), 0u) << t;
    // The library's own text comes last, after the sentence.
    EXPECT_EQ(t.substr(t.size() - c.texte.size() - 3), " : " + c.texte);
  }
  // Texts that already say it, and the program's own, pass unchanged.
  EXPECT_EQ(TexteErreur(SQLite::Exception("base verrouillee", SQLITE_CONSTRAINT)), "base verrouillee");
  EXPECT_EQ(TexteErreur(SQLite::Exception("no such table: T_X")), "no such table: T_X");
  EXPECT_EQ(TexteErreur(std::runtime_error("Repertoire inaccessible : /x/")), "Repertoire inaccessible : /x/");
  DefinirFichierBase(std::filesystem::path("datas") / "VARIDAZ.db");
}

// A real engine error: the search pattern of 100,000 characters that SQLite refuses.
TEST(TexteErreur, ARealEngineErrorIsConvertedFromTheException) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE t (iban TEXT)");
  db.exec("INSERT INTO t VALUES ('FR7612345000011111111111111')");
  SQLite::Statement q(db, "SELECT COUNT(*) FROM t WHERE iban LIKE :f");
  q.bind(":f", "%" + std::string(100000, '7') + "%");
  try {
    q.executeStep();
    FAIL() << "pattern accepted";
  } catch (const std::exception& e) {
    const std::string t = TexteErreur(e);
    EXPECT_EQ(t.rfind("Recherche refusée par la base de données ", 0), 0u) << t;
    EXPECT_NE(t.find(" : LIKE or GLOB pattern too complex"), std::string::npos) << t;
  }
}

// A database that cannot grow any more, as on a full disk: the engine's own error.
TEST(TexteErreur, ADatabaseThatCannotGrowSaysTheDiskIsFull) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  db.exec("CREATE TABLE t (x BLOB)");
  db.exec("PRAGMA max_page_count = 3");
  try {
    for (int i = 0; i < 100; ++i) db.exec("INSERT INTO t VALUES (zeroblob(2000))");
    FAIL() << "the database kept growing";
  } catch (const std::exception& e) {
    EXPECT_EQ(TexteErreur(e),
              "Disque plein : la base de données " + FichierBase().string() +
                  " ne peut plus être écrite ; libérez de la place sur ce disque, puis relancez l'opération : "
                  "database or disk is full");
  }
}

// A database that cannot be opened, at the data module's creation: the file and what to do.
TEST(TexteErreur, ADataModuleOverAFolderInPlaceOfTheFileSaysItCannotBeOpened) {
  test::TempProgramFolder folder;
  std::filesystem::create_directories(folder.datas() / "VARIDAZ.db");
  folder.WriteInstallation(test::TestInstallation());
  TDataModule1 dm;
  try {
    dm.DataModuleCreate();
    FAIL() << "opened";
  } catch (const std::exception& e) {
    const std::string t = e.what();
    EXPECT_EQ(t.rfind("La base de données " + (folder.datas() / "VARIDAZ.db").string(), 0), 0u) << t;
    EXPECT_NE(t.find("copie de sauvegarde"), std::string::npos) << t;
  }
}

} // namespace
} // namespace qv
