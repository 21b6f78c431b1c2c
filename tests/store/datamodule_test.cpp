/*
 * Exercises the data module's operation log and the loading of the current user and company
 * against a real SQLite file in a temporary program folder. A test opens a store, sets the
 * module's session fields or table rows, calls one routine and reads the outcome back through SQL.
 * Opening a store already writes a start line to T_LOG_OPERATIONS, so tests that compare log rows
 * empty that table first. The session test does the reverse and checks that very line.
 */
#include "support/TestSupport.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <cstdlib>

namespace qv::test {
namespace {

// The first four strings go into LogOperation, the four want fields are the columns expected back.
// The name becomes part of the test name, so it must be unique and hold no blanks.
struct LogCase {
  const char* name;
  std::string op, msg, res, src;
  std::string wantOp, wantMsg, wantRes, wantSrc;
};

class LogOperationTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogOperationTest, StoresTrimmedCutAndDefaultedValues) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  dm->Db().exec("DELETE FROM T_LOG_OPERATIONS");
  const LogCase& c = GetParam();
  dm->LogOperation(c.op, c.msg, c.res, c.src);
  const auto rows = Rows(dm->Db(), "SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{c.wantOp, c.wantMsg, c.wantRes, c.wantSrc}));
}

// Longer than the 80 characters kept of an operation, as the next constant is longer than the 4000
// kept of a message.
const std::string k100(100, 'O');
const std::string k5000(5000, 'm');

// The operation is trimmed before it is cut, while the message keeps its blanks and they count:
// two blanks plus 3998 letters make 4000. In the accented case 80 characters are É and 79 e, which
// is 81 bytes in UTF-8; a cut by bytes would lose one e more.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogOperationTest,
    ::testing::Values(
        LogCase{"BlankOperation", "   ", "m", "", "", "INFO", "m", "", "BRIDGEIO"},
        LogCase{"LongOperation", "  " + k100 + " ", "m", "OK", "S", std::string(80, 'O'), "m", "OK", "S"},
        LogCase{"LongMessageKeepsBlanks", "X", "  " + k5000, " r ", "src", "X", ("  " + k5000).substr(0, 4000), " r ", "src"},
        LogCase{"AccentedCutCountsCharacters", "É" + std::string(85, 'e'), "é", "", "", "É" + std::string(79, 'e'), "é", "", "BRIDGEIO"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogOperation, UserFallsBackToEnvironmentAndLevelIsWritten) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  dm->Db().exec("DELETE FROM T_LOG_OPERATIONS");
  const char* saved = std::getenv("USERNAME");
  // The text is copied because the next setenv may invalidate the pointer. Later, saved just tells
  // whether the variable existed.
  const std::string keep = saved ? saved : "";
  ::setenv("USERNAME", "alice", 1);
  // A blank login counts as missing, so the name comes from USERNAME, while the level 7 is still
  // written.
  dm->user_courant_login = "   ";
  dm->user_courant_niveau = 7;
  dm->LogOperation("A", "m");
  ::setenv("USERNAME", "", 1);
  // An empty USERNAME is skipped too. The expected name is worked out from the machine's own USER,
  // so the test also holds where that variable is not set.
  const char* user = std::getenv("USER");
  const std::string fallback = (user && *user) ? user : "UNKNOWN";
  dm->LogOperation("B", "m");
  dm->user_courant_login = "BOB";
  dm->LogOperation("C", "m");
  if (saved) ::setenv("USERNAME", keep.c_str(), 1); else ::unsetenv("USERNAME");
  EXPECT_EQ(Rows(dm->Db(), "SELECT user_login, user_niveau FROM T_LOG_OPERATIONS ORDER BY log_id"),
            (std::vector<std::vector<std::string>>{{"alice", "7"}, {fallback, "7"}, {"BOB", "7"}}));
}

TEST(LogOperation, ClosedConnectionWritesNothingAndDoesNotThrow) {
  // This module was never opened, whereas the one below is opened and then closed; both must stay
  // quiet.
  TDataModule1 never;
  EXPECT_NO_THROW(never.LogOperation("X", "m"));
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  dm->CloseDatabase();
  EXPECT_NO_THROW(dm->LogOperation("X", "m"));
  // A broken table loses the line silently.
  dm->CreerTablesSiInexistantes();
  dm->Db().exec("DROP TABLE T_LOG_OPERATIONS");
  EXPECT_NO_THROW(dm->LogOperation("X", "m"));
}

TEST(Session, NewFileStartsUnderSeededAdminWhoCarriesNoRightsAfterwards) {
  TempProgramFolder folder;
  // The clock is fixed before the store opens, because the start line is stamped during opening.
  FixedClock clock(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9)));
  auto dm = OpenStore(folder);
  EXPECT_EQ(Rows(dm->Db(), "SELECT date_log, heure_log, user_login, user_niveau, operation, message, resultat, source "
                           "FROM T_LOG_OPERATIONS"),
            (std::vector<std::vector<std::string>>{{"2026-05-06", "07:08:09", "ADMIN", "9", "PROGRAMME",
                                                    "Entrée dans le programme", "OK", "Application"}}));
  // The start line was logged with level 9, but the session keeps just the login: level and rights
  // are back to nothing.
  EXPECT_EQ(dm->user_courant_login, "ADMIN");
  EXPECT_EQ(dm->user_courant_niveau, 0);
  EXPECT_EQ(dm->user_courant_droits, "");
  EXPECT_FALSE(dm->UserPeutConsulter());
  EXPECT_EQ(dm->mode_persistance, "RAZ");
  EXPECT_EQ(dm->societe_courante_id, 1);
}

TEST(Session, LoadersOnEmptyAndSeededTables) {
  TempProgramFolder folder;
  auto dm = OpenStore(folder);
  dm->Db().exec("DELETE FROM T_USERS");
  dm->Db().exec("DELETE FROM T_IDENTIFICATION_SOCIETE");
  dm->ChargerUserCourant();
  dm->ChargerSocieteCourante();
  EXPECT_EQ(dm->user_courant_login, "INCONNU");
  EXPECT_EQ(dm->user_courant_nom, "INCONNU");
  EXPECT_EQ(dm->user_courant_niveau, 0);
  EXPECT_EQ(dm->societe_courante_id, 0);
  EXPECT_EQ(dm->mode_persistance, "RAZ");

  // OFF has the higher level but is inactive, so JEAN must be chosen.
  dm->Db().exec("INSERT INTO T_USERS (user_login, user_nom, niveau_acces, user_droits, user_actif) VALUES "
                "('OFF', 'Off', 9, 'ADMIN', 0), ('JEAN', 'Jean', 7, 'EXPORT', 1)");
  // The first company wins. Its NULL is loaded as an empty text, and its empty mode stays empty;
  // RAZ is the fallback when there is no row.
  dm->Db().exec("INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale, bridge_external_user_id, "
                "mode_persistance_default) VALUES ('ACME', NULL, ''), ('OTHER', 'x', 'INCREMENTAL')");
  dm->ChargerUserCourant();
  dm->ChargerSocieteCourante();
  EXPECT_EQ(dm->user_courant_login, "JEAN");
  EXPECT_EQ(dm->user_courant_niveau, 7);
  EXPECT_EQ(dm->user_courant_droits, "EXPORT");
  EXPECT_EQ(dm->societe_courante_raison, "ACME");
  EXPECT_EQ(dm->utilisateur_token_soc, "");
  EXPECT_EQ(dm->mode_persistance, "");
}

} // namespace
} // namespace qv::test
