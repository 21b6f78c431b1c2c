/*
 * Checks what OpenStore builds on disk: a fresh program folder, a second start on the same file,
 * and files written with an older schema. The tests pair a temporary folder with a data module,
 * then read the database back through Rows, often as whole result sets so that an extra row fails
 * as well as a wrong value. Tests about a restart close the first module in an inner block before
 * opening the store again on the same folder. CardTriggers shares a store with two corrections in
 * place and drives the triggers on T_ECRITURES through plain inserts.
 */
#include "support/TestSupport.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Sorting by type and name makes the text independent of the order in which objects were created.
// SQLite's own objects, such as the automatic indexes behind UNIQUE, are left out; those indexes
// have a NULL sql anyway.
std::string SchemaDump(SQLite::Database& db) {
  std::string out;
  for (const auto& r : Rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"))
    out += r[0] + " " + r[1] + " " + r[2] + "\n" + r[3] + "\n";
  return out;
}

// The mask keeps the nine permission bits and drops the file type, so a directory open to its
// owner alone gives 0700 and not 040700.
int Mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Schema, NewFileMatchesGoldenDumpWithSeedsFoldersAndModes) {
  TempProgramFolder folder;
  // The clock is fixed before the store opens because the seed rows are stamped during opening.
  // Single-digit parts are useful here: 9, 8, 7 must come out padded as 09:08:07.
  FixedClock clock(QDateTime(QDate(2026, 3, 4), QTime(9, 8, 7)));
  auto dm = OpenStore(folder);
  for (const char* sub : {"datas", "datas/releves", "datas/dossiers", "datas/commun"})
    EXPECT_TRUE(fs::is_directory(folder.path() / sub)) << sub;
  EXPECT_FALSE(fs::exists(folder.path() / "sql"));
  EXPECT_EQ(Mode(folder.datas()), 0700);
  EXPECT_EQ(Mode(folder.datas() / "VARIDAZ.db"), 0600);

  // The whole dump is compared as one text, so an intended change to a table, index or trigger
  // needs the golden file changed with it.
  const std::string golden = ReadFile(fs::path(QUORVANE_TEST_DATA) / "schema.golden");
  EXPECT_EQ(SchemaDump(dm->Db()), golden);

  EXPECT_EQ(Rows(dm->Db(), "SELECT user_login, user_nom, cv, niveau_acces, user_droits, user_actif, date_creation, "
                           "heure_creation, user_creation FROM T_USERS"),
            (std::vector<std::vector<std::string>>{
                {"ADMIN", "Administrateur", "", "9", "ADMIN", "1", "2026-03-04", "09:08:07", "SYSTEM"}}));
  // Rows shows SQL NULL as "<NULL>", which keeps it apart from an empty string such as the cv
  // column of the seed user above.
  EXPECT_EQ(Rows(dm->Db(), "SELECT raison_sociale, mode_recup_default, mode_persistance_default, user_creation "
                           "FROM T_IDENTIFICATION_SOCIETE"),
            (std::vector<std::vector<std::string>>{{"<NULL>", "COMPTABLE_PERIODE", "RAZ", "SYSTEM"}}));
  EXPECT_EQ(Rows(dm->Db(), "SELECT journal_mode FROM pragma_journal_mode"),
            (std::vector<std::vector<std::string>>{{"wal"}}));
}

TEST(Schema, SecondStartChangesNothing) {
  TempProgramFolder folder;
  std::string first;
  {
    // This module must be gone before the next OpenStore, so that the second start works from the
    // file and not beside a live connection.
    auto dm = OpenStore(folder);
    first = SchemaDump(dm->Db());
  }
  auto dm = OpenStore(folder);
  EXPECT_EQ(SchemaDump(dm->Db()), first);
  // The dump covers definitions only, so the seed rows are counted separately: a start that seeded
  // again would give 2 here.
  EXPECT_EQ(Rows(dm->Db(), "SELECT COUNT(*) FROM T_USERS")[0][0], "1");
  EXPECT_EQ(Rows(dm->Db(), "SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE")[0][0], "1");
}

TEST(Schema, OldFileGetsMissingColumnsWithDefaultsButNotMissingIndexes) {
  TempProgramFolder folder;
  fs::create_directories(folder.datas());
  {
    // The old file is written over a raw connection before the store ever sees it. The tables lack
    // the newer columns, and the block closes the connection before the migration starts.
    SQLite::Database old((folder.datas() / "VARIDAZ.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec("CREATE TABLE T_ECRITURES (ecriture_id INTEGER PRIMARY KEY AUTOINCREMENT, compte_id INTEGER NOT NULL, "
             "import_id INTEGER NOT NULL, id_bridge TEXT(80) UNIQUE, account_type TEXT(30), bank_name TEXT(120), "
             "amount REAL)");
    // A row must exist before the migration, otherwise the values given to old rows by the added
    // columns could not be seen.
    old.exec("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, amount) VALUES (1, 1, 'a', -5)");
    old.exec("CREATE TABLE T_LOG_OPERATIONS (log_id INTEGER PRIMARY KEY AUTOINCREMENT, date_log DATE, heure_log TIME, "
             "user_login TEXT(50), user_niveau INTEGER, operation TEXT(80), message TEXT)");
    old.exec("CREATE TABLE T_COMPTES (compte_id INTEGER PRIMARY KEY AUTOINCREMENT, iban TEXT(80) UNIQUE NOT NULL)");
    old.exec("INSERT INTO T_COMPTES (iban) VALUES ('FR76')");
  }
  auto dm = OpenStore(folder);
  EXPECT_EQ(Rows(dm->Db(), "SELECT supprimee, deleted_date FROM T_ECRITURES"),
            (std::vector<std::vector<std::string>>{{"0", "<NULL>"}}));
  // A migrated table fills existing accounts with 0.0, whereas a newly created T_COMPTES leaves
  // the balance NULL, as NewComptesDeclaresInitialBalanceWithoutDefault checks. The two cases
  // differ on purpose in these tests.
  EXPECT_EQ(Rows(dm->Db(), "SELECT solde_initial FROM T_COMPTES")[0][0], "0.0");
  EXPECT_TRUE(dm->dossier_champsexists("T_LOG_OPERATIONS", "resultat"));
  // The lookup ignores letter case and the spaces around the column name.
  EXPECT_TRUE(dm->dossier_champsexists("t_log_operations", "  source "));
  EXPECT_TRUE(dm->dossier_champsexists("T_COMPTES", "date_fin_consentement"));
  // The tables existed, so their indexes are not created afterwards.
  EXPECT_EQ(Rows(dm->Db(), "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                           "('idx_ecritures_compte_date','idx_logs_date')")[0][0], "0");
  // The start line is written in the migrated log table.
  EXPECT_EQ(Rows(dm->Db(), "SELECT operation, resultat, source FROM T_LOG_OPERATIONS"),
            (std::vector<std::vector<std::string>>{{"PROGRAMME", "OK", "Application"}}));
}

TEST(Schema, OwnersSharingAnAddressInAnotherCaseStillOpenAndAreNamedUntilMerged) {
  TempProgramFolder folder;
  const char* const regle = "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_proprietaires_email_nocase'";
  {
    auto dm = OpenStore(folder);
    // A file written before the rule: two owners of one address.
    dm->Db().exec("DROP INDEX idx_proprietaires_email_nocase");
    // The index has to be dropped first, or the second Alice would be refused. The rows get ids 1,
    // 2 and 3; the log line below names #1 and #2, and leaves Bob out because nobody shares his
    // address.
    dm->Db().exec("INSERT INTO T_PROPRIETAIRES_COMPTES (nom, email) VALUES ('Alice', 'alice@client.test'), "
                  "('Alice SA', 'Alice@CLIENT.test'), ('Bob', 'bob@client.test')");
  }
  {
    auto dm = OpenStore(folder);
    // The duplicates do not stop the store from opening: the index is left out and an INFO line
    // names the owners to merge.
    EXPECT_EQ(Rows(dm->Db(), regle)[0][0], "0");
    EXPECT_EQ(Rows(dm->Db(), "SELECT operation, message, resultat FROM T_LOG_OPERATIONS WHERE operation = "
                             "'PROPRIETAIRES'"),
              (std::vector<std::vector<std::string>>{
                  {"PROPRIETAIRES",
                   "Proprietaires a fusionner (meme email sans regard a la casse) : #1 <alice@client.test> et #2 "
                   "<Alice@CLIENT.test> ; l'unicite sans casse sera posee apres la fusion",
                   "INFO"}}));
    // Giving owner 2 another address ends the clash, so the next start can create the index.
    dm->Db().exec("UPDATE T_PROPRIETAIRES_COMPTES SET email = 'compta@client.test' WHERE proprietaire_id = 2");
  }
  auto dm = OpenStore(folder);
  EXPECT_EQ(Rows(dm->Db(), regle)[0][0], "1");
  // The new address differs from Bob's in case and by a trailing space, and is still refused: the
  // rule ignores both.
  EXPECT_THROW(dm->Db().exec("INSERT INTO T_PROPRIETAIRES_COMPTES (nom, email) VALUES ('B', 'BOB@client.test ')"),
               SQLite::Exception);
}

TEST(Schema, NewComptesDeclaresInitialBalanceWithoutDefault) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  dm->Db().exec("INSERT INTO T_COMPTES (iban) VALUES ('FR1')");
  EXPECT_EQ(Rows(dm->Db(), "SELECT solde_initial FROM T_COMPTES")[0][0], "<NULL>");
}

TEST(Schema, StoreRoutinesBindNamesAndRunOneStatement) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  EXPECT_TRUE(dm->dossier_TableExists("t_ecritures"));
  // A name pasted into the SQL text would close the quote and make the condition true. Bound as a
  // value, it is just the name of a table that does not exist.
  EXPECT_FALSE(dm->dossier_TableExists("T_ECRITURES') OR ('1'='1"));
  // An unknown table is an error, not a false answer, so a caller can tell it from a missing
  // column.
  EXPECT_THROW(dm->dossier_champsexists("T_NOPE", "x"), SQLite::Exception);
  // The text is refused before its first statement takes effect: afterwards the table is still
  // there and so is its one seed user.
  EXPECT_THROW(dm->dossier_execsql("DELETE FROM T_USERS; DROP TABLE T_USERS"), SQLite::Exception);
  EXPECT_TRUE(dm->dossier_TableExists("T_USERS"));
  EXPECT_EQ(Rows(dm->Db(), "SELECT COUNT(*) FROM T_USERS")[0][0], "1");
}

// Opens a store holding one deletion and one modification, keyed by id_bridge. The folder is
// declared before dm, so members are destroyed in the reverse order and the store closes while its
// folder object still exists.
class CardTriggers : public ::testing::Test {
protected:
  void SetUp() override {
    dm = OpenStore(folder);
    dm->Db().exec("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action) VALUES ('del', 'SUPPRESSION')");
    dm->Db().exec("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action, nouvelle_date_ecriture, nouvelle_date_valeur, "
                  "nouveau_libelle_original, nouveau_libelle_bridgeio, nouveau_montant) VALUES "
                  "('mod', 'MODIFICATION', '2026-01-05', '2026-01-06', 'ORIG', 'SERVICE', -12.5)");
  }
  // Only the id, account type and bank name vary. The fixed values 'X', -3 and '-3' let a test
  // tell an untouched row from a corrected one.
  void Insert(const std::string& id, const std::string& type, const std::string& bank) {
    SQLite::Statement q(dm->Db(), "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_type, bank_name, "
                                  "date_ecriture, description, amount, amount_txt) VALUES "
                                  "(1, 1, :id, :t, :b, '2026-01-01', 'X', -3, '-3')");
    q.bind(":id", id);
    q.bind(":t", type);
    q.bind(":b", bank);
    q.exec();
  }
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm;
};

TEST_F(CardTriggers, DeletedCardLineIsSilentlyNotInsertedButNonCardIs) {
  // The insert succeeds yet leaves no row, so an import is not interrupted by a line the user has
  // deleted.
  EXPECT_NO_THROW(Insert("del", "CARD", "BANQUE"));
  EXPECT_EQ(Rows(dm->Db(), "SELECT COUNT(*) FROM T_ECRITURES")[0][0], "0");
  // The same id passes once neither the account type nor the bank name marks a card, so a matching
  // correction is not enough by itself.
  EXPECT_NO_THROW(Insert("del", "checking", "BANQUE"));
  EXPECT_EQ(Rows(dm->Db(), "SELECT COUNT(*) FROM T_ECRITURES")[0][0], "1");
}

TEST_F(CardTriggers, ModifiedCardLineIsStoredWithItsCorrections) {
  // The type is not a card type here; CARTE in the bank name is what makes the line count as one.
  Insert("mod", "checking", "MA BANQUE / CARTE");
  // The number stays -12.5 while its text form gets two decimals, -12.50, so both amount columns
  // follow the correction.
  EXPECT_EQ(Rows(dm->Db(), "SELECT date_ecriture, value_date, provider_description, description, amount, amount_txt "
                           "FROM T_ECRITURES"),
            (std::vector<std::vector<std::string>>{{"2026-01-05", "2026-01-06", "ORIG", "SERVICE", "-12.5", "-12.50"}}));
}

TEST_F(CardTriggers, ModifiedNonCardLineIsUntouchedAndTriggerIsNotRenewedNeedlessly) {
  Insert("mod", "checking", "MA BANQUE");
  EXPECT_EQ(Rows(dm->Db(), "SELECT description, amount_txt FROM T_ECRITURES"),
            (std::vector<std::vector<std::string>>{{"X", "-3"}}));
  // The rowid is read with the text because a trigger dropped and created again with the same text
  // can land on another row of sqlite_master.
  const auto before = Rows(dm->Db(), "SELECT rowid, sql FROM sqlite_master WHERE name='trg_cartes_appliquer_modification'");
  dm->CreerTablesSiInexistantes();
  EXPECT_EQ(Rows(dm->Db(), "SELECT rowid, sql FROM sqlite_master WHERE name='trg_cartes_appliquer_modification'"), before);
  // An outdated text is replaced.
  dm->Db().exec("DROP TRIGGER trg_cartes_appliquer_modification");
  // This trigger has the right name but does nothing. Checking for the name alone would keep it,
  // so the stored text has to be compared too.
  dm->Db().exec("CREATE TRIGGER trg_cartes_appliquer_modification AFTER INSERT ON T_ECRITURES BEGIN SELECT 1; END");
  dm->CreerTablesSiInexistantes();
  Insert("mod2", "card", "B");
  // The line 'mod' is already stored, so the correction moves to an id not yet used. The -12.50
  // below then comes from the restored trigger applying the fixture's -12.5.
  dm->Db().exec("UPDATE T_CORRECTIONS_CARTES SET id_bridge='mod3' WHERE id_bridge='mod'");
  Insert("mod3", "card", "B");
  EXPECT_EQ(Rows(dm->Db(), "SELECT amount_txt FROM T_ECRITURES WHERE id_bridge='mod3'")[0][0], "-12.50");
}

} // namespace
} // namespace qv::test
