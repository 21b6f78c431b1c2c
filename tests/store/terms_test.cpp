/*
 * Tests the acceptance of the terms of sale from their text to the stored proof and the log.
 * TQuorvaneCGV::Assurer is the main path: it looks for a valid acceptance and, failing that,
 * either blocks a silent command or calls the registered window and records the answer. The window
 * is replaced here by callbacks that answer at once and count their calls. That callback and the
 * environment variables belong to the whole process, so tests must put them back for the ones that
 * follow.
 */
#include "platform/InstallationSettings.h"
#include "store/IdentificationSociete.h"
#include "store/QuorvaneCGV.h"
#include "store/Utoolscrypt.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

using test::Rows;

// Opens a store for each test and holds the helpers to read the log, count acceptances and fake
// the window. db points into dm and must not outlive it.
class TermsTest : public ::testing::Test {
protected:
  // USERNAME is set to a known value because the log lines carry it and are compared whole.
  void SetUp() override {
    dm = test::OpenStore(folder);
    db = ConnectionOf(*dm);
    ::setenv("USERNAME", "poste-compta", 1);
  }
  void TearDown() override {
    // A callback may hold a pointer to a local counter of the test that has just ended, so it is
    // removed before another test can call it.
    TQuorvaneCGV::SetFenetreCGV({});
    ::unsetenv("USERNAME");
  }
  // Terms log lines as "message|result|user|level|source".
  std::vector<std::string> CgvLines() {
    std::vector<std::string> out;
    for (const auto& r : Rows(*db, "SELECT message, resultat, user_login, user_niveau, source FROM T_LOG_OPERATIONS "
                                   "WHERE operation = 'CGV' ORDER BY log_id"))
      out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4]);
    return out;
  }
  long long Acceptances() {
    // The table is not there until the terms code needs it. Creating it first lets the count be 0
    // instead of an error.
    EnsureTableCGV(db);
    return std::stoll(Rows(*db, "SELECT COUNT(*) FROM T_ACCEPTATION_CGV")[0][0]);
  }
  // Installs a window that gives a fixed answer. It expects to be told that acceptance is
  // required, so it does not suit Afficher, which passes false. The counter is kept by address and
  // must live as long as the window.
  void Window(bool accept, int* shown = nullptr) {
    TQuorvaneCGV::SetFenetreCGV([accept, shown](bool exiger) {
      EXPECT_TRUE(exiger);
      if (shown) ++*shown;
      return accept;
    });
  }

  test::TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm;
  SQLite::Database* db = nullptr;
};

TEST_F(TermsTest, TheTextCarriesItsVersionAndArticlesAndTheDigestIsItsSha256) {
  const std::string& t = TQuorvaneCGV::Texte();
  EXPECT_EQ(t.rfind("CONDITIONS GENERALES DE VENTE ET D'UTILISATION", 0), 0u);
  // The line ends are CRLF and count in the digest: changing them alone would give another
  // HashCGV.
  EXPECT_NE(t.find("\r\nVersion : 2026-08-02\r\n\r\n"), std::string::npos);
  EXPECT_NE(t.find("\r\nARTICLE 1 - OBJET\r\n"), std::string::npos);
  EXPECT_NE(t.find("\r\nARTICLE 14 - DROIT APPLICABLE ET JURIDICTION\r\n"), std::string::npos);
  const std::string expected =
      QCryptographicHash::hash(QByteArray::fromStdString(t), QCryptographicHash::Sha256).toHex().toUpper().toStdString();
  EXPECT_EQ(HashCGV(), expected);
  EXPECT_EQ(HashCGV().size(), 64u);
}

TEST_F(TermsTest, IdentitiesAreStableAndFitTheirColumns) {
  // Both identities are part of the stored proof. If one changed between two calls, an acceptance
  // already recorded would no longer be recognised.
  EXPECT_EQ(IdentifiantInstallation(), IdentifiantInstallation());
  EXPECT_EQ(JetonUtilisateurWindows(), JetonUtilisateurWindows());
  EXPECT_LE(IdentifiantInstallation().size(), 160u);
  EXPECT_LE(JetonUtilisateurWindows().size(), 40u);
  EXPECT_FALSE(NomUtilisateurWindows().empty());
  // The session's name variables do not change who accepted.
  const std::string token = JetonUtilisateurWindows();
  const char* user = std::getenv("USER");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = user ? user : "";
  ::setenv("USER", "quelqu-un-d-autre", 1);
  EXPECT_EQ(JetonUtilisateurWindows(), token);
  // A variable that was absent is removed again, not left as an empty one.
  if (user)
    ::setenv("USER", saved.c_str(), 1);
  else
    ::unsetenv("USER");
  // The proof in clear is five fields joined by '|': the tag, installation, user token, version
  // and digest of the text. It ties an acceptance to one place, one user and one wording.
  EXPECT_EQ(PreuveCGVClaire(), "QUORVANE_CGV|" + IdentifiantInstallation() + "|" + token + "|2026-08-02|" + HashCGV());
}

TEST_F(TermsTest, ACommandRunOnAFreshInstallationIsBlockedThenAnInteractiveAcceptanceLetsItPass) {
  std::string msg;
  // false means that no window may be shown, so without an acceptance the command stops here.
  EXPECT_FALSE(TQuorvaneCGV::Assurer(db, false, msg));
  EXPECT_EQ(msg, "CGV non acceptees. Lancez Quorvane normalement une fois avant d'utiliser une commande silencieuse.");
  EXPECT_EQ(CgvLines(), std::vector<std::string>{msg + "|BLOQUE|poste-compta|0|QUORVANE_CGV"});
  EXPECT_EQ(Acceptances(), 0);

  int shown = 0;
  Window(true, &shown);
  EXPECT_TRUE(TQuorvaneCGV::Assurer(db, true, msg));
  EXPECT_EQ(msg, "CGV 2026-08-02 lues et acceptees");
  EXPECT_EQ(shown, 1);
  // One line from the blocked command, then two from the interactive run: the showing and the
  // acceptance.
  const auto lines = CgvLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Affichage obligatoire des CGV version 2026-08-02|DEBUT|poste-compta|0|QUORVANE_CGV");
  EXPECT_EQ(lines[2], "CGV 2026-08-02 lues et acceptees | installation=" + IdentifiantInstallation() +
                          "|ACCEPTE|poste-compta|0|QUORVANE_CGV");

  const auto row = Rows(*db, "SELECT installation_id, windows_token, cgv_version, cgv_hash, preuve, "
                             "date_acceptation, utilisateur_windows FROM T_ACCEPTATION_CGV");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0], IdentifiantInstallation());
  EXPECT_EQ(row[0][1], JetonUtilisateurWindows());
  EXPECT_EQ(row[0][2], "2026-08-02");
  EXPECT_EQ(row[0][3], HashCGV());
  // The column holds the proof encrypted, so it is decrypted before the comparison.
  EXPECT_EQ(Decrypt(row[0][4]), PreuveCGVClaire());
  // Only the length is checked because the clock runs freely here; a date and time like 2026-03-04
  // 09:08:07 has 19 characters.
  EXPECT_EQ(row[0][5].size(), 19u);
  EXPECT_EQ(row[0][6], NomUtilisateurWindows());

  // The next command run passes silently; an interactive one does not show the window.
  EXPECT_TRUE(TQuorvaneCGV::Assurer(db, false, msg));
  EXPECT_EQ(msg, "CGV 2026-08-02 deja acceptees");
  // An acceptance already stored ends the call early: the window count stays at 1 and the log at
  // three lines.
  EXPECT_TRUE(TQuorvaneCGV::Assurer(db, true, msg));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(CgvLines().size(), 3u);
}

TEST_F(TermsTest, RefusingOrHavingNoWindowRecordsNothing) {
  // With no window registered, nobody can have agreed, so the result and the log are the same as
  // for a refusal.
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    // Emptied on each pass, otherwise the second one would also find the two lines of the first.
    db->exec("DELETE FROM T_LOG_OPERATIONS");
    if (registered)
      Window(false);
    else
      TQuorvaneCGV::SetFenetreCGV({});
    std::string msg;
    EXPECT_FALSE(TQuorvaneCGV::Assurer(db, true, msg));
    EXPECT_EQ(msg, "Conditions generales refusees par l'utilisateur");
    EXPECT_EQ(CgvLines(), (std::vector<std::string>{
                              "Affichage obligatoire des CGV version 2026-08-02|DEBUT|poste-compta|0|QUORVANE_CGV",
                              "Conditions generales refusees par l'utilisateur|REFUSE|poste-compta|0|QUORVANE_CGV"}));
    EXPECT_EQ(Acceptances(), 0);
  }
}

TEST_F(TermsTest, StoredRowsAreJudgedByDigestAndProof) {
  std::string err;
  ASSERT_TRUE(EnregistrerAcceptation(db, err)) << err;
  // The key is kept to show at the end that accepting again reuses the row.
  const std::string id = Rows(*db, "SELECT acceptation_id FROM T_ACCEPTATION_CGV")[0][0];
  struct Case {
    const char* name;
    std::string hash, preuve;
    bool accepted;
  };
  // Well formed and different in the installation field alone, so a refusal can only come from
  // comparing that field.
  const std::string other = "QUORVANE_CGV|QV-AUTRE-INSTALLATION|" + JetonUtilisateurWindows() + "|2026-08-02|" + HashCGV();
  std::string lowerHash = HashCGV();
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : lowerHash) c = char(std::tolower(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"as recorded", HashCGV(), PreuveCGV(), true},
      {"digest stored in lower case", lowerHash, PreuveCGV(), true},
      {"proof of another installation", HashCGV(), encrypt(other), false},
      {"digest of another text", std::string(64, 'A'), PreuveCGV(), false},
      {"proof that is not base64", HashCGV(), "%%%not base64%%%", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No WHERE is needed: the table holds a single row, which each case overwrites.
    SQLite::Statement u(*db, "UPDATE T_ACCEPTATION_CGV SET cgv_hash = :h, preuve = :p");
    u.bind(":h", c.hash);
    u.bind(":p", c.preuve);
    u.exec();
    EXPECT_EQ(CGVDejaAcceptees(db), c.accepted);
  }
  // Accepting again replaces the row under its own key.
  Window(true);
  std::string msg;
  EXPECT_TRUE(TQuorvaneCGV::Assurer(db, true, msg));
  // The last case left an unreadable proof, so Assurer asks again. The same id with a fresh digest
  // shows the row was replaced, not joined by a second one.
  EXPECT_EQ(Rows(*db, "SELECT acceptation_id, cgv_hash FROM T_ACCEPTATION_CGV"),
            (std::vector<std::vector<std::string>>{{id, HashCGV()}}));
  EXPECT_TRUE(CGVDejaAcceptees(db));
}

TEST_F(TermsTest, TheRecordingLeavesACallersTransactionToTheCaller) {
  std::string err;
  {
    // SQLite refuses a BEGIN inside an open transaction, so the recording has to notice the
    // caller's and work within it. Leaving the block without a commit rolls everything back.
    SQLite::Transaction caller(*db);
    ASSERT_TRUE(EnregistrerAcceptation(db, err)) << err;
    // Not committed here: the caller's rollback removes it.
  }
  EXPECT_EQ(Acceptances(), 0);
  // With no transaction around it, the same call keeps its row by itself.
  ASSERT_TRUE(EnregistrerAcceptation(db, err));
  EXPECT_EQ(Acceptances(), 1);
}

TEST_F(TermsTest, FailuresAreReportedInTheMessage) {
  std::string msg;
  // A missing connection is answered with a message and false, not with an exception.
  EXPECT_FALSE(TQuorvaneCGV::Assurer(nullptr, false, msg));
  EXPECT_EQ(msg, "Base SQLite non connectee pour les CGV");

  // A table of another shape cannot be read: the check reports it and logs nothing.
  db->exec("CREATE TABLE T_ACCEPTATION_CGV (acceptation_id INTEGER PRIMARY KEY, autre TEXT)");
  EXPECT_FALSE(TQuorvaneCGV::Assurer(db, false, msg));
  EXPECT_EQ(msg.rfind("Verification des CGV impossible : ", 0), 0u) << msg;
  EXPECT_TRUE(CgvLines().empty());

  std::string err;
  // Recording reports failure the same way, through false and a text, so the caller needs no
  // handler of its own.
  EXPECT_FALSE(EnregistrerAcceptation(db, err));
  EXPECT_FALSE(err.empty());
}

TEST_F(TermsTest, ConsultationLogsAroundTheWindowAndLongMessagesAreCut) {
  int shown = 0;
  TQuorvaneCGV::SetFenetreCGV([&shown](bool exiger) {
    EXPECT_FALSE(exiger);
    ++shown;
    // The window answers yes, yet no acceptance is stored: reading the terms from the menu is not
    // agreeing to them.
    return true;
  });
  TQuorvaneCGV::Afficher(db);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(CgvLines(), (std::vector<std::string>{
                            "Consultation manuelle des CGV version 2026-08-02|DEBUT|poste-compta|0|QUORVANE_CGV",
                            "Fin de consultation des CGV version 2026-08-02|OK|poste-compta|0|QUORVANE_CGV"}));
  EXPECT_EQ(Acceptances(), 0);

  // The message has 3999 + 2 = 4001 characters and is cut to 4000. The cut counts characters, not
  // bytes: what remains is 4001 bytes long and ends with a whole é.
  JournalCGV(db, std::string(3999, 'x') + "\xC3\xA9\xC3\xA9", "INFO");
  const std::string stored = Rows(*db, "SELECT message FROM T_LOG_OPERATIONS ORDER BY log_id DESC LIMIT 1")[0][0];
  EXPECT_EQ(stored, std::string(3999, 'x') + "\xC3\xA9");
  JournalCGV(nullptr, "rien", "INFO"); // no connection: nothing, no error
}

TEST_F(TermsTest, TheLogLinesNameTheEnvironmentUserAndStayEmptyWithoutOne) {
  // The environment's user as the session has it; never a made-up name.
  const char* user = std::getenv("USER");
  // USER is saved because this test changes it for the process. USERNAME needs no saving, as
  // TearDown removes it anyway.
  const std::string userAvant = user ? user : "";
  ::unsetenv("USERNAME");
  ::setenv("USER", "compta-lin", 1);
  // With USERNAME gone, the name comes from USER. Once both are gone the line is still written,
  // with an empty user field.
  JournalCGV(db, "avec USER", "OK");
  ::unsetenv("USER");
  JournalCGV(db, "sans utilisateur", "OK");
  if (user) ::setenv("USER", userAvant.c_str(), 1);
  EXPECT_EQ(CgvLines(), (std::vector<std::string>{"avec USER|OK|compta-lin|0|QUORVANE_CGV",
                                                  "sans utilisateur|OK||0|QUORVANE_CGV"}));
}

} // namespace
} // namespace qv
