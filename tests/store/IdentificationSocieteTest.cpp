// The company record: rules, migration, readers, console code, load and save of the window.
#include "store/IdentificationSociete.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qv {
namespace {

using Societe = TIdentificationSociete;

// The address is trimmed first. It then needs exactly one @ with text before it, no inner space,
// and a dot in the domain with something on each side: x@.fr and x@y. fail, and the dot in x.y@fr
// does not count because it stands before the @. Letters outside ASCII are accepted.
TEST(IdentificationSocieteRules, EmailRule) {
  struct Case {
    const char* email;
    bool valid;
  } cases[] = {
      {"a@b.c", true},           {"  compta@acme.fr  ", true}, {"a.b@c.d.e", true},   {"x@y.", false},
      {"x@.fr", false},          {"x.y@fr", false},            {"@acme.fr", false},   {"a b@acme.fr", false},
      {"a@b@acme.fr", false},    {"", false},                  {"   ", false},       {"a@bc", false},
      {"é@b.c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Societe::EmailValide(c.email), c.valid) << c.email;
}

// The placeholder "A renseigner" counts as no name, in any case, with outer spaces or a final dot.
// It must be the whole name: with SARL after it the name is valid.
TEST(IdentificationSocieteRules, CompanyNameAndConsoleCodeRules) {
  struct Name {
    const char* name;
    bool valid;
  } names[] = {{"ACME", true}, {"  A RENSEIGNER.  ", false}, {"a renseigner", false}, {" ", false},
               {"A renseigner SARL", true}};
  for (const Name& c : names) EXPECT_EQ(Societe::RaisonSocialeValide(c.name), c.valid) << c.name;

  struct Code {
    const char* code;
    bool valid;
    const char* normalised;
  } codes[] = {{" ab12cd34 ", true, "AB12CD34"}, {"AB12CD3", false, "AB12CD3"},  {"AB12-D34", false, "AB12-D34"},
               {"AB12CD345", false, "AB12CD345"}, {"ZZZZ9999", true, "ZZZZ9999"}, {"AB12CDé4", false, "AB12CDé4"}};
  for (const Code& c : codes) {
    EXPECT_EQ(Societe::CodeSecuriteConsoleValide(c.code), c.valid) << c.code;
    // Normalising trims and upper-cases but does not judge: a code that is too short or holds a
    // hyphen comes back just as invalid. Callers have to check validity separately.
    EXPECT_EQ(Societe::NormaliserCodeSecuriteConsole(c.code), c.normalised);
  }
}

TEST(IdentificationSocieteRules, GeneratedCodesAreUniformHexadecimal) {
  std::map<char, int> counts;
  std::set<std::string> distinct;
  constexpr int kCodes = 4000;
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = GenererCodeSecuriteConsole();
    ASSERT_EQ(code.size(), 8u);
    ASSERT_TRUE(Societe::CodeSecuriteConsoleValide(code)) << code;
    for (char c : code) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << code;
      ++counts[c];
    }
    distinct.insert(code);
  }
  // Among 16^8, about 4.3 billion, possible codes, 4000 draws are expected to give far less than
  // one duplicate, so losing more than five would point to a poor generator and not to bad luck.
  EXPECT_GE(distinct.size(), std::size_t(kCodes - 5));
  // 32000 digits over 16 values: 2000 expected each; the bounds are far beyond chance.
  EXPECT_EQ(counts.size(), 16u);
  // The standard deviation of each count is about 43, so the margin of 300 is roughly seven
  // deviations wide and a sound generator will practically never fail here.
  for (const auto& [c, n] : counts) {
    EXPECT_GT(n, 1700) << c;
    EXPECT_LT(n, 2300) << c;
  }
}

// Gives each test a fresh store in a temporary folder. dm_ owns the store and db_ is a plain
// pointer to its connection, valid only as long as dm_ lives. folder_ is declared first and so
// destroyed last, after the store has closed its files.
class IdentificationSocieteTest : public ::testing::Test {
protected:
  void SetUp() override {
    dm_ = test::OpenStore(folder_);
    db_ = ConnectionOf(*dm_);
  }
  std::vector<std::vector<std::string>> Rows(const std::string& sql) { return test::Rows(*db_, sql); }
  // There is no WHERE clause, so the value goes into every row; the tests call it while the table
  // has a single one.
  void Set(const std::string& column, const std::string& value) {
    // Column names are the test's own constants.
    SQLite::Statement q(*db_, "UPDATE T_IDENTIFICATION_SOCIETE SET " + column + " = :v");
    q.bind(":v", value);
    q.exec();
  }

  test::TempProgramFolder folder_;
  std::unique_ptr<TDataModule1> dm_;
  SQLite::Database* db_ = nullptr;
};

TEST_F(IdentificationSocieteTest, ReadersRefuseInvalidValuesAndNeverGenerateACode) {
  // The old text in v shows that a failing reader empties its output instead of leaving a former
  // value for the caller to use.
  std::string v = "stale", err;
  EXPECT_FALSE(Societe::LireRaisonSociale(db_, v, err));
  EXPECT_EQ(v, "");
  EXPECT_EQ(err, "Raison sociale de la societe emettrice non renseignee");
  EXPECT_FALSE(Societe::LireEmailRapport(db_, v, err));
  EXPECT_EQ(err, "Email des rapports de synchronisation absent ou invalide");
  EXPECT_FALSE(Societe::LireCodeSecuriteConsole(db_, v, err));
  EXPECT_EQ(err, "Code de securite console absent ou invalide");
  // Reading must not repair: the missing code is still NULL after the refusal. Storing a new one
  // is left to AssurerCodeSecuriteConsolePersistant.
  EXPECT_EQ(Rows("SELECT code_securite_console FROM T_IDENTIFICATION_SOCIETE"),
            (std::vector<std::vector<std::string>>{{"<NULL>"}}));

  // The stored values keep their outer spaces and lower case; the readers return them trimmed, and
  // the code in upper case. A success also clears the error text left by the refusals above.
  Set("raison_sociale", "  ACME Conseil ");
  Set("email", " rapports@acme.test ");
  Set("code_securite_console", " ab12cd34 ");
  EXPECT_TRUE(Societe::LireRaisonSociale(db_, v, err));
  EXPECT_EQ(v, "ACME Conseil");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(Societe::LireEmailRapport(db_, v, err));
  EXPECT_EQ(v, "rapports@acme.test");
  EXPECT_TRUE(Societe::LireCodeSecuriteConsole(db_, v, err));
  EXPECT_EQ(v, "AB12CD34");

  // Without a connection every reader says so.
  EXPECT_FALSE(Societe::LireCodeSecuriteConsole(nullptr, v, err));
  EXPECT_EQ(v, "");
  EXPECT_EQ(err, "Base SQLite non connectee");
  EXPECT_FALSE(Societe::LireRaisonSociale(nullptr, v, err));
  EXPECT_EQ(err, "Base SQLite non connectee");
  EXPECT_FALSE(Societe::AssurerCodeSecuriteConsolePersistant(nullptr, v, err));
  EXPECT_EQ(err, "Base SQLite non connectee");

  // An empty table is an invalid value.
  db_->exec("DELETE FROM T_IDENTIFICATION_SOCIETE");
  EXPECT_FALSE(Societe::LireRaisonSociale(db_, v, err));
  EXPECT_EQ(err, "Raison sociale de la societe emettrice non renseignee");
}

TEST_F(IdentificationSocieteTest, ConsoleCodeIsMadePersistentOnce) {
  std::string code, err;
  ASSERT_TRUE(Societe::AssurerCodeSecuriteConsolePersistant(db_, code, err)) << err;
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF"), std::string::npos) << code;
  // The modification date stays NULL, so filling in a missing code does not pass for an edit of
  // the record.
  EXPECT_EQ(Rows("SELECT code_securite_console, date_modification FROM T_IDENTIFICATION_SOCIETE"),
            (std::vector<std::vector<std::string>>{{code, "<NULL>"}}));
  std::string read;
  EXPECT_TRUE(Societe::LireCodeSecuriteConsole(db_, read, err));
  EXPECT_EQ(read, code);

  // A valid code stays as stored.
  std::string again;
  ASSERT_TRUE(Societe::AssurerCodeSecuriteConsolePersistant(db_, again, err));
  EXPECT_EQ(again, code);
  // This code is valid once normalised, so the caller gets ZZ99ZZ99 while the row keeps its
  // original spelling: nothing is written when nothing has to be replaced.
  Set("code_securite_console", " zz99zz99 ");
  ASSERT_TRUE(Societe::AssurerCodeSecuriteConsolePersistant(db_, again, err));
  EXPECT_EQ(again, "ZZ99ZZ99");
  EXPECT_EQ(Rows("SELECT code_securite_console FROM T_IDENTIFICATION_SOCIETE"),
            (std::vector<std::vector<std::string>>{{" zz99zz99 "}}));

  // Only the first row is touched; an empty table gets a row with the defaults.
  Set("code_securite_console", "AB-12");
  db_->exec("INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale, code_securite_console) VALUES ('Autre', 'X')");
  ASSERT_TRUE(Societe::AssurerCodeSecuriteConsolePersistant(db_, again, err));
  EXPECT_NE(again, "AB-12");
  EXPECT_EQ(Rows("SELECT code_securite_console FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id"),
            (std::vector<std::vector<std::string>>{{again}, {"X"}}));

  db_->exec("DELETE FROM T_IDENTIFICATION_SOCIETE");
  // The clock is fixed while this object lives, which makes the creation date and time of the
  // inserted row predictable. No user is involved, so the creator is SYSTEM.
  test::FixedClock clock(QDateTime(QDate(2025, 6, 7), QTime(8, 9, 10)));
  ASSERT_TRUE(Societe::AssurerCodeSecuriteConsolePersistant(db_, code, err)) << err;
  EXPECT_EQ(Rows("SELECT code_securite_console, mode_recup_default, mode_persistance_default, date_creation, "
                 "heure_creation, user_creation FROM T_IDENTIFICATION_SOCIETE"),
            (std::vector<std::vector<std::string>>{
                {code, "COMPTABLE_PERIODE", "RAZ", "2025-06-07", "08:09:10", "SYSTEM"}}));
}

TEST_F(IdentificationSocieteTest, EnsureTableAddsMissingColumnsAndLeavesAFullTableAlone) {
  const auto schemaOf = [](SQLite::Database& db) {
    return test::Rows(db, "SELECT sql FROM sqlite_master WHERE name = 'T_IDENTIFICATION_SOCIETE'");
  };
  // The stored CREATE statement is compared as text, so even a harmless rewrite of a complete
  // table would show.
  const auto before = schemaOf(*db_);
  Societe::EnsureTable(db_);
  EXPECT_EQ(schemaOf(*db_), before);

  SQLite::Database old(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // An older table with three of the columns, one of them spelt in capitals. SQLite compares
  // column names without regard to case, so adding raison_sociale beside RAISON_SOCIALE would fail
  // as a duplicate; the migration has to compare names the same way.
  old.exec("CREATE TABLE T_IDENTIFICATION_SOCIETE (societe_id INTEGER PRIMARY KEY AUTOINCREMENT, "
           "RAISON_SOCIALE TEXT(200), email TEXT(100))");
  old.exec("INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale, email) VALUES ('Ancienne', 'a@b.fr')");
  Societe::EnsureTable(&old);
  const auto columns = test::Rows(old, "SELECT name, type FROM pragma_table_info('T_IDENTIFICATION_SOCIETE')");
  std::map<std::string, std::string> types;
  for (const auto& c : columns) types[c[0]] = c[1];
  // Three columns were there, so 19 have been added. The size is checked before the lookups below,
  // as reading a missing key with [] would insert it. The map does distinguish case, which is why
  // the lower-case name must count 0.
  EXPECT_EQ(types.size(), 22u);
  EXPECT_EQ(types["RAISON_SOCIALE"], "TEXT(200)");
  EXPECT_EQ(types.count("raison_sociale"), 0u);
  EXPECT_EQ(types["code_securite_console"], "TEXT(8)");
  EXPECT_EQ(types["user_modification"], "TEXT(50)");
  EXPECT_EQ(types["date_creation"], "DATE");
  std::string v, err;
  EXPECT_TRUE(Societe::LireRaisonSociale(&old, v, err));
  EXPECT_EQ(v, "Ancienne");
}

TEST_F(IdentificationSocieteTest, ConfigurerSocieteEmettriceGoesThroughTheRegisteredWindow) {
  std::string v, err;
  // With neither a valid name nor a registered window, there is no way to obtain the name and the
  // check fails.
  EXPECT_FALSE(Societe::VerifierSocieteEmettrice(db_, v, err));
  EXPECT_EQ(err, "Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)");

  // The destructor removes the window even when an assertion leaves the test early. Without it the
  // callback would stay registered for later tests, with a reference to the local counter shown.
  struct Reset {
    ~Reset() { Societe::SetFenetreSociete(nullptr); }
  } reset;
  // A window that returns false stands for a user who gave up, and the result is the same message
  // as without a window.
  Societe::SetFenetreSociete([](SQLite::Database&) { return false; });
  EXPECT_FALSE(Societe::ConfigurerSocieteEmettrice(db_, v, err));
  EXPECT_EQ(err, "Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)");

  int shown = 0;
  // The window writes to the database itself and only reports true. The name comes from reading
  // the record again afterwards, hence "Saisie" without its spaces.
  Societe::SetFenetreSociete([&shown](SQLite::Database& db) {
    ++shown;
    db.exec("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = ' Saisie '");
    return true;
  });
  EXPECT_TRUE(Societe::VerifierSocieteEmettrice(db_, v, err)) << err;
  EXPECT_EQ(v, "Saisie");
  EXPECT_TRUE(Societe::VerifierSocieteEmettrice(db_, v, err));
  // The second check found a valid name in the record and had no reason to open the window again.
  EXPECT_EQ(shown, 1);
}

TEST_F(IdentificationSocieteTest, WindowLoadAndSave) {
  // The login serves the log: its messages end with "par MDUPONT", while the user columns of the
  // record receive SYSTEM.
  dm_->user_courant_login = "MDUPONT";
  Set("raison_sociale", " a RENSEIGNER. ");
  TSocieteEcran ecran;
  std::string err;
  ASSERT_TRUE(Societe::ChargerEcran(*dm_, ecran, err)) << err;
  // The placeholder is shown as an empty field, so that the user has to enter a real name and
  // cannot save the placeholder back.
  EXPECT_EQ(ecran.raison_sociale, "");
  // The test sets no export folder; the screen offers datas/releves under the program folder.
  EXPECT_EQ(ecran.repertoire_export, (folder_.path() / "datas" / "releves").string());
  // A record without a valid code gets one stored at once.
  ASSERT_TRUE(Societe::CodeSecuriteConsoleValide(ecran.code_securite_console));
  EXPECT_EQ(Rows("SELECT code_securite_console FROM T_IDENTIFICATION_SOCIETE"),
            (std::vector<std::vector<std::string>>{{ecran.code_securite_console}}));

  // Each entry spoils one field of an otherwise valid screen, so the message can come only from
  // that field's rule. The lambdas capture nothing, which lets them convert to plain function
  // pointers. ABC-1234 has the right length of 8 and fails on its hyphen alone.
  struct Refusal {
    void (*change)(TSocieteEcran&);
    const char* error;
  } refusals[] = {
      {[](TSocieteEcran& e) { e.raison_sociale = " A renseigner "; },
       "La raison sociale de la societe emettrice est obligatoire."},
      {[](TSocieteEcran& e) { e.email = "compta@acme"; },
       "L'email des rapports de synchronisation est obligatoire et doit etre valide."},
      {[](TSocieteEcran& e) { e.code_securite_console = "ABC-1234"; },
       "Le code de securite console doit contenir exactement 8 lettres ou chiffres."},
  };
  TSocieteEcran valid = ecran;
  // Name, email and code carry outer spaces, and the code is in lower case, so that the rows below
  // prove the cleaning done on saving.
  valid.raison_sociale = " ACME Conseil ";
  valid.siret = "12345678900011";
  valid.email = " compta@acme.fr ";
  valid.code_securite_console = " k9l8m7n6 ";
  for (const Refusal& r : refusals) {
    TSocieteEcran e = valid;
    r.change(e);
    EXPECT_FALSE(Societe::EnregistrerEcran(*dm_, e, err));
    EXPECT_EQ(err, r.error);
  }

  // First save on an empty table inserts, the second updates that row only.
  db_->exec("DELETE FROM T_IDENTIFICATION_SOCIETE");
  // The log is emptied so that it ends up with exactly the two entries of the saves below, one for
  // the creation and one for the change.
  db_->exec("DELETE FROM T_LOG_OPERATIONS");
  {
    test::FixedClock clock(QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6)));
    ASSERT_TRUE(Societe::EnregistrerEcran(*dm_, valid, err)) << err;
  }
  // Added after the first save, this row lets the test see that the update is limited to the first
  // one: its other columns must all stay NULL.
  db_->exec("INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale) VALUES ('Seconde')");
  valid.ville = " Lyon ";
  {
    test::FixedClock clock(QDateTime(QDate(2025, 2, 4), QTime(7, 8, 9)));
    ASSERT_TRUE(Societe::EnregistrerEcran(*dm_, valid, err)) << err;
  }
  const std::string folder = (folder_.path() / "datas" / "releves").string();
  // The creation stamp keeps the first clock's time, 04:05:06 on 3 February, and the modification
  // stamp takes the second's, 07:08:09 on the 4th. Saving again must not touch who created the
  // record or when.
  EXPECT_EQ(Rows("SELECT raison_sociale, siret, email, ville, repertoire_export, code_securite_console, "
                 "mode_recup_default, mode_persistance_default, date_creation, heure_creation, user_creation, "
                 "date_modification, heure_modification, user_modification FROM T_IDENTIFICATION_SOCIETE "
                 "ORDER BY societe_id"),
            (std::vector<std::vector<std::string>>{
                {"ACME Conseil", "12345678900011", "compta@acme.fr", "Lyon", folder, "K9L8M7N6", "COMPTABLE_PERIODE",
                 "RAZ", "2025-02-03", "04:05:06", "SYSTEM", "2025-02-04", "07:08:09", "SYSTEM"},
                {"Seconde", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>",
                 "<NULL>", "<NULL>", "<NULL>", "<NULL>"}}));
  // Both messages share this ending, built from the cleaned values. The code appears only as
  // "configure", and the loop below makes sure that the code itself is in no message.
  const std::string tail = " : ACME Conseil | SIRET 12345678900011 | email compta@acme.fr | repertoire export " +
                           folder + " | code console configure | par MDUPONT";
  EXPECT_EQ(Rows("SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS ORDER BY log_id"),
            (std::vector<std::vector<std::string>>{{"SOCIETE", "Identification societe creee" + tail, "OK", "Societe"},
                                                   {"SOCIETE", "Identification societe modifiee" + tail, "OK",
                                                    "Societe"}}));
  for (const auto& row : Rows("SELECT message FROM T_LOG_OPERATIONS"))
    EXPECT_EQ(row[0].find("K9L8M7N6"), std::string::npos);

  // Loading again closes the circle: the screen shows the trimmed and normalised values from the
  // table, not the text that was typed.
  TSocieteEcran reloaded;
  ASSERT_TRUE(Societe::ChargerEcran(*dm_, reloaded, err));
  EXPECT_EQ(reloaded.raison_sociale, "ACME Conseil");
  EXPECT_EQ(reloaded.code_securite_console, "K9L8M7N6");
  EXPECT_EQ(reloaded.ville, "Lyon");
}

} // namespace
} // namespace qv
