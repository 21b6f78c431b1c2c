/*
 * Drives LancerSynchro from start to end against a fake bank service, a fake mail server and a
 * temporary installation, then checks what a run leaves behind: calls made on the view, log lines,
 * mails and the state of the machine lock. The recording view, the data module and the lock file
 * are shared with the runner through the fixture, so a test arranges them before the run and reads
 * them after it. The argument of LancerSynchro is false for a manual run and true for an automatic
 * one. In runs that get the lock, its release is expected as the last log line, after the report.
 */
#include "app/SyncRunFixture.h"
#include "platform/MachineLock.h"
#include "platform/SmtpClient.h"
#include "support/AppTestData.h"
#include "sync/BridgeClient.h"
#include "sync/SyncDriver.h"
#include "ui/EnvoiSansBlocage.h"

#include <QApplication>
#include <QDate>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

using test::Messages;

// Records what an interactive window would show and do.
class RecordingView : public TVuePrincipale {
public:
  // Calls in the order they were made, one string each, with any text after a colon. It grows
  // across runs, so a test that launches several runs and compares exact lists clears it in
  // between.
  std::vector<std::string> calls;
  // Optional hook run inside the progress callback, so on the call stack of the run itself; this
  // is how a test acts in the middle of a run.
  std::function<void()> onStep;
  void AfficherMessage(const std::string& m) override { calls.push_back("message:" + m); }
  void AfficherFenetreSync() override { calls.push_back("open"); }
  void MajFenetreSync(const std::string& e) override {
    calls.push_back("step:" + e);
    if (onStep) onStep();
  }
  void FermerFenetreSync() override { calls.push_back("close"); }
  void RafraichirFenetreComptes() override { calls.push_back("refresh"); }
  void AfficherStatutSync() override { calls.push_back("status"); }
  void SuspendreInactivite() override { calls.push_back("suspend"); }
  void ReprendreInactivite() override { calls.push_back("resume"); }
  // Copies the calls that do not begin with the prefix, keeping their order. rfind(prefix, 0) can
  // match at position 0 alone, so "step:" drops "step:abc" but keeps "message:step:abc".
  std::vector<std::string> Without(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) != 0) out.push_back(c);
    return out;
  }
};

// Counted from the current day, so the consent dates stay near however late the suite is run.
std::string InDays(int n) { return QDate::currentDate().addDays(n).toString("yyyy-MM-dd").toStdString(); }

class SyncRunTest : public test::SyncRunFixture<RecordingView> {
protected:
  // The data set goes straight to the base constructor, so a derived fixture has to choose its
  // data in its own initializer list; SetUp or a test body would come too late for this argument.
  explicit SyncRunTest(const test::FakeJson& data = test::AppDataSet()) : SyncRunFixture(data) {}
  std::vector<test::AppLogLine> Log() { return inst.Log(); }
  // Tests the lock by taking it through a second MachineLock. The probe is local and must give the
  // lock back when it goes, since the failure cases below start another run after this check.
  // False means held or impossible to open.
  bool LockFree() {
    MachineLock probe;
    std::string err;
    return probe.Create(inst.lockFile, err) && probe.TryAcquire(err) == TMachineLockResult::Acquired;
  }
};

// Same fixture with dates three and five days ahead, from which the run is expected to report
// three consents to renew.
class SyncRunAlertsTest : public SyncRunTest {
protected:
  SyncRunAlertsTest() : SyncRunTest(test::AppDataSet(InDays(3), InDays(5))) {}
};

TEST_F(SyncRunAlertsTest, AnInteractiveRunShowsProgressAlertsThenTheDetailAndMailsBeforeReleasing) {
  ASSERT_TRUE(run->LancerSynchro(false));
  EXPECT_FALSE(run->SyncEnCours());
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 7);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 7);

  // Steps are filtered out because the exact order of the other calls is what matters at the end
  // of the run.
  const auto calls = vue.Without("step:");
  // Must stop the test here: with fewer than seven calls, calls.end() - 7 would point before the
  // beginning.
  ASSERT_GE(calls.size(), 7u);
  EXPECT_EQ(vue.calls[0], "suspend");
  EXPECT_EQ(vue.calls[1], "open");
  EXPECT_EQ(vue.calls[2], "step:Obtention du token Bridge...");
  const std::string detail =
      "Synchronisation terminee. 7 nouvelle(s) ecriture(s) ajoutee(s). 3 consentement(s) DSP2 a renouveler.";
  // The end of the run closes the window again, which does nothing once it is closed.
  const std::vector<std::string> tail(calls.end() - 7, calls.end());
  ASSERT_EQ(tail[0], "close");
  EXPECT_EQ(tail[1], "refresh");
  EXPECT_EQ(tail[2], "status");
  EXPECT_EQ(tail[3].rfind("message:Consentements DSP2 a renouveler :\r\n\r\n[FIN DE CONSENTEMENT] ", 0), 0u) << tail[3];
  // The heading brings two line feeds. The two others separate three alert lines, which agrees
  // with the 3 consents announced in the detail: 2 + 2 = 4.
  EXPECT_EQ(std::count(tail[3].begin(), tail[3].end(), '\n'), 4);
  EXPECT_EQ(tail[4], "message:" + detail);
  EXPECT_EQ(tail[5], "close");
  EXPECT_EQ(tail[6], "resume");

  const auto mails = inst.smtp.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "[Quorvane] Rapport de synchronisation - SUCCES - ALERTE CONSENTEMENT");
  EXPECT_NE(mails[0].body.find("Detail : " + detail), std::string::npos);

  const auto log = Messages(Log());
  const auto acquired = std::find(log.begin(), log.end(), "Verrou global de synchronisation acquis");
  const auto start = std::find(log.begin(), log.end(), "Lancement synchronisation bancaire (manuelle)");
  const auto done = std::find(log.begin(), log.end(), "Synchronisation bancaire terminee");
  // A line that is not found gives log.end(), which is greater than every real position. The chain
  // of comparisons therefore fails by itself if one of the first three is missing, but a missing
  // mail line would still satisfy done < mailed, hence the separate check against end().
  const auto mailed =
      std::find(log.begin(), log.end(), std::string("Rapport de synchronisation SUCCES envoye a ") + test::kAppReportEmail);
  EXPECT_TRUE(acquired < start && start < done && done < mailed && mailed != log.end());
  EXPECT_EQ(log.back(), "Verrou global de synchronisation libere");
  EXPECT_TRUE(LockFree());
}

// The bank part succeeds and the report fails: LancerSynchro still returns true, and the failure
// is told by a message and an ECHEC log line.
TEST_F(SyncRunTest, AReportMailServerThatNeverAnswersLeavesTheWindowTurningThenSaysSoInFrench) {
  test::SilentTcpServer silent;
  // A copy with the port alone changed, so the host in the expected error text is still the
  // installation's own.
  InstallationSettings s = inst.settings;
  s.SmtpPort = silent.port();
  SetInstallation(s);
  SetSmtpConnectTimeoutMsForTests(300);
  ui::EnvoiSansBlocage envoi; // as the windows send
  // The window's event loop: turns counted while the report is under way.
  int toursPendantEnvoi = 0;
  QTimer horloge;
  // Short beside the 300 ms connection timeout, which leaves room for many ticks. Ticks count
  // solely while the sending box is the active modal window, so turns made during the bank reading
  // prove nothing here and are left out.
  horloge.setInterval(5);
  QObject::connect(&horloge, &QTimer::timeout, [&] {
    const QWidget* boite = QApplication::activeModalWidget();
    if (boite && boite->objectName() == QLatin1String(ui::kNomBoiteEnvoi)) ++toursPendantEnvoi;
  });
  horloge.start();

  EXPECT_TRUE(run->LancerSynchro(false));
  // Done right after the run and before any assertion that can leave the test, so the short
  // timeout does not reach later tests.
  ClearSmtpTimeoutsForTests();
  EXPECT_GT(toursPendantEnvoi, 0);
  const std::string raison =
      "Envoi SMTP impossible : Le serveur " + s.SmtpHost + ":" + std::to_string(silent.port()) + " n'a pas répondu à temps";
  ASSERT_GE(vue.calls.size(), 3u);
  EXPECT_EQ(vue.calls[vue.calls.size() - 2].rfind("message:Le rapport de synchronisation n'a pas pu etre envoye : " + raison, 0), 0u)
      << vue.calls[vue.calls.size() - 2];
  EXPECT_EQ(vue.calls.back(), "resume");
  const auto log = inst.Log();
  // Searched by operation and result because the failure is not the last line: the release of the
  // lock is logged after it.
  const auto echec = std::find_if(log.begin(), log.end(), [](const test::AppLogLine& l) {
    return l.operation == "RAPPORT_SYNC" && l.resultat == "ECHEC";
  });
  ASSERT_NE(echec, log.end());
  EXPECT_EQ(echec->message.rfind("Erreur envoi rapport de synchronisation : " + raison, 0), 0u) << echec->message;
  EXPECT_EQ(Messages(log).back(), "Verrou global de synchronisation libere");
  EXPECT_FALSE(run->SyncEnCours());
  EXPECT_TRUE(LockFree());
}

// A refusal for rights is logged in both modes but shown in the manual one alone, as an automatic
// run has nobody to read a box.
TEST_F(SyncRunTest, RightsAndTheInProcessGuardRefuseWithoutTakingTheLock) {
  dm->user_courant_niveau = 7;
  dm->user_courant_login = "COMPTABLE";
  for (const bool automatique : {false, true}) {
    vue.calls.clear();
    EXPECT_FALSE(run->LancerSynchro(automatique));
    EXPECT_EQ(vue.calls, automatique ? std::vector<std::string>{}
                                     : std::vector<std::string>{"message:Synchronisation reservee aux niveaux 8 et 9."});
  }
  const auto refused = inst.Log();
  ASSERT_GE(refused.size(), 2u);
  EXPECT_EQ(refused.back().operation, "DROITS");
  EXPECT_EQ(refused.back().message, "Synchronisation refusee pour COMPTABLE (niveau 7)");
  EXPECT_EQ(refused.back().resultat, "REFUSE");
  EXPECT_EQ(refused.back().source, "Form2.LancerSynchro");
  // The refusal comes before the lock is opened: no lock file was even created.
  EXPECT_FALSE(std::filesystem::exists(inst.lockFile));

  // A second run started from inside a running one (the progress pumps events) is ignored.
  dm->user_courant_niveau = 9;
  // Starts true so that the later EXPECT_FALSE also proves that the hook ran; a hook never called
  // would leave it true.
  bool inner = true;
  vue.onStep = [&] {
    vue.onStep = nullptr;
    inner = run->LancerSynchro(false);
  };
  EXPECT_TRUE(run->LancerSynchro(false));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(test::HasMessage(inst.Log(), "Synchronisation deja en cours - ignoree"));
  EXPECT_EQ(inst.smtp.WaitForMessages(1).size(), 1u);
}

// The lock excludes two MachineLock objects even within one process, which lets the test play the
// other instance. The skipped run returns true, unlike a refusal for rights or a lock error.
TEST_F(SyncRunTest, ALockHeldElsewhereSkipsTheRunAsDoneWithoutMail) {
  MachineLock other;
  std::string err;
  ASSERT_TRUE(other.Create(inst.lockFile, err));
  ASSERT_EQ(other.TryAcquire(err), TMachineLockResult::Acquired);
  // Taken after the setup, so Log(before) holds just the lines written by this run.
  const long long before = inst.LastLogId();

  EXPECT_TRUE(run->LancerSynchro(false));
  // The exact list also shows that inactivity was not suspended and no progress window opened
  // before the lock was refused.
  EXPECT_EQ(vue.calls, std::vector<std::string>{
                           "message:Une synchronisation est deja en cours dans une autre instance Quorvane."});
  const auto lines = inst.Log(before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Synchronisation ignoree : une autre instance Quorvane synchronise deja");
  EXPECT_EQ(lines[0].resultat, "INFO");
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 0);
  EXPECT_TRUE(other.IsHeld());
}

// The path of the lock is read from the environment when the run starts, so pointing it at a
// folder makes the creation fail. It is put back before the assertions.
TEST_F(SyncRunTest, ALockFileThatCannotBeOpenedFailsTheRunWithoutMail) {
  ::setenv("QUORVANE_LOCK_FILE", inst.folder.path().c_str(), 1); // a folder, not a file
  const long long before = inst.LastLogId();
  EXPECT_FALSE(run->LancerSynchro(false));
  ::setenv("QUORVANE_LOCK_FILE", inst.lockFile.c_str(), 1);
  const auto lines = inst.Log(before);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.rfind("Impossible de creer le verrou global de synchronisation : ", 0), 0u)
      << lines[0].message;
  EXPECT_EQ(lines[0].operation, "SYNCHRO");
  EXPECT_EQ(lines[0].resultat, "ECHEC");
  // The cause at the end of the text comes from the system, so the box is compared with the log
  // line rather than with a fixed string.
  EXPECT_EQ(vue.calls, std::vector<std::string>{"message:" + lines[0].message});
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 0);
  EXPECT_EQ(inst.smtp.WaitForMessages(1, 1500).size(), 0u);
}

// The cases share one installation and their damage adds up: the table dropped by the second is
// still missing in the third and fourth. Their order matters, since the incomplete fetch needs the
// table to be there.
TEST_F(SyncRunTest, FailuresStillMailTheReportAndReleaseTheLockLast) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string detailStart;
  };
  test::SilentTcpServer silent;
  test::FakeFault page;
  page.path = "/v3/aggregation/transactions";
  page.times = kEssaisBridge; // outlasts the tries of the request
  page.status = 500;
  const Case cases[] = {
      // An incomplete fetch is a failed run, even without an exception.
      {"a transaction page that fails", [&] { inst.fake.AddFault(page); }, "Synchronisation incomplete : "},
      {"database error inside the synchronisation", [&] { dm->Db().exec("DROP TABLE T_ECRITURES"); },
       "Erreur de synchronisation : "},
      {"no token",
       [&] {
         // A user deleted at the service is created again; a refusing token call is not mended.
         test::FakeFault refus;
         refus.path = "/v3/aggregation/authorization/token";
         refus.nth = 0;
         refus.status = 500;
         inst.fake.AddFault(refus);
         // The token is held in two places, the data module and the edit field. Both are emptied
         // so that the run has to ask the service for a new one.
         dm->bridge_token.clear();
         etat.Edit2.clear();
       },
       "Token Bridge manquant ou impossible a rafraichir"},
      {"service that never answers",
       [&] {
         InstallationSettings s = inst.settings;
         s.ApiBaseUrl = "http://127.0.0.1:" + std::to_string(silent.port());
         SetInstallation(s);
         SetTransportLimits(HttpTransportLimits{2, 1, 2});
       },
       ""},
  };
  etat.FModeSynchroCommande = true; // the command road: no progress window
  // Mails received since the start of the test, not per case: the first case waits for 1, the
  // fourth for 4, and back() is the report of the current case.
  std::size_t mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    vue.calls.clear();
    const long long before = inst.LastLogId();
    EXPECT_FALSE(run->LancerSynchro(true));
    EXPECT_FALSE(test::HasMessage(inst.Log(before), "Synchronisation bancaire terminee"));
    EXPECT_FALSE(run->SyncEnCours());
    // Inactivity is resumed after a failure too, and an automatic run shows neither window nor
    // message box.
    EXPECT_TRUE(vue.Without("step:") == (std::vector<std::string>{"suspend", "resume"}));
    const auto received = inst.smtp.WaitForMessages(++mails);
    ASSERT_EQ(received.size(), mails);
    EXPECT_EQ(received.back().subject, "[Quorvane] Rapport de synchronisation - ECHEC");
    EXPECT_NE(received.back().body.find("Detail : " + c.detailStart), std::string::npos) << received.back().body;
    EXPECT_EQ(Messages(Log()).back(), "Verrou global de synchronisation libere");
    EXPECT_TRUE(LockFree());
  }
}

// A missing user is repaired during the token request, so the run carries on to the usual 7
// entries instead of stopping for want of a token.
TEST_F(SyncRunTest, AServiceUserDeletedAtTheServiceIsCreatedAgainAndTheRunGoesOn) {
  etat.FModeSynchroCommande = true;
  inst.fake.DeleteUser(test::kAppUser);
  dm->bridge_token.clear();
  etat.Edit2.clear();
  EXPECT_TRUE(run->LancerSynchro(true));
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 7);
  const auto log = Messages(Log());
  EXPECT_TRUE(test::HasMessage(Log(), std::string("Utilisateur Bridge ") + test::kAppUser +
                                          " inconnu du service (HTTP 404) : il est cree a nouveau"));
  // Counted rather than just found: creating the user twice in one run would be an error.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& m) { return m.find("cree a nouveau apres sa suppression") != std::string::npos; }),
            1);
  EXPECT_FALSE(test::HasMessage(Log(), "Synchronisation annulee : Token Bridge manquant ou impossible a rafraichir"));
}

// The trigger blocks the log table alone, so the entries can still be stored and the run succeeds
// without its journal.
TEST_F(SyncRunTest, ALogThatCannotBeWrittenIsSaidOnceOnStandardErrorAndInTheReport) {
  etat.FModeSynchroCommande = true;
  // A log table that refuses every line, as a damaged or read-only one would.
  dm->Db().exec("CREATE TRIGGER refus_journal BEFORE INSERT ON T_LOG_OPERATIONS BEGIN "
                "SELECT RAISE(ABORT, 'journal refuse'); END");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run->LancerSynchro(true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  dm->Db().exec("DROP TRIGGER refus_journal");
  // The phrase stays available after the trigger is dropped, and serves as the reference for both
  // standard error and the mail.
  const std::string phrase = dm->JournalPerdu();
  EXPECT_EQ(phrase.rfind("Le journal des opérations de " + (inst.folder.datas() / "VARIDAZ.db").string() +
                             " ne peut pas être écrit (",
                         0),
            0u)
      << phrase;
  EXPECT_NE(phrase.find("journal refuse"), std::string::npos) << phrase;
  // Equality with the whole captured output is what proves "once": a second refused line reported
  // again would make it longer.
  EXPECT_EQ(err, "Quorvane : " + phrase + "\n");
  const auto mails = inst.smtp.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].body.find(phrase), std::string::npos) << mails[0].body;
}

TEST_F(SyncRunTest, ARunKilledAfterItsCommitHasItsLinesCountedByTheNextReport) {
  // The first run takes in the starting data and sends its report, so the counts that follow begin
  // from zero.
  etat.FModeSynchroCommande = true;
  ASSERT_TRUE(run->LancerSynchro(true));
  ASSERT_EQ(inst.smtp.WaitForMessages(1).size(), 1u);

  // A run that committed two new lines and died before its report.
  auto tx = [](long long id, const std::string& date) {
    return test::FakeJson{{"id", id},         {"account_id", 1001},   {"amount", -3.5},
                          {"date", date},     {"clean_description", "CB CAFE"},
                          {"currency_code", "EUR"}, {"updated_at", date + "T10:00:00Z"}};
  };
  inst.fake.SetTransactionsOf("1001", test::FakeJson::array({tx(9000101, "2026-02-20"), tx(9000102, "2026-02-21")}));
  // Calls the synchronisation directly instead of LancerSynchro, so the two lines are committed
  // but no report is sent for them.
  ASSERT_TRUE(synchroniser_tout(*dm, ObtenirTokenBridge(*dm, "", test::kAppUser), kLignesMaxSynchro).Succes);
  ASSERT_EQ(dm->FTotalNouvellesEcritures, 2);

  // The next run brings one line of its own; its report counts the three.
  inst.fake.SetTransactionsOf("1001", test::FakeJson::array({tx(9000101, "2026-02-20"), tx(9000102, "2026-02-21"),
                                                             tx(9000103, "2026-02-22")}));
  ASSERT_TRUE(run->LancerSynchro(true));
  // The data module counts this run alone, since ids 9000101 and 9000102 are already stored. The
  // report adds what was never reported: 2 + 1 = 3.
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 1);
  auto mails = inst.smtp.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[1].body.find("Nouvelles ecritures : 3"), std::string::npos) << mails[1].body;
  EXPECT_NE(mails[1].body.find("La synchronisation precedente s'est terminee sans envoyer son rapport : 2 "
                               "ecriture(s) enregistree(s) depuis le dernier rapport envoye sont comptees ici."),
            std::string::npos)
      << mails[1].body;

  // Once reported, they are not counted again.
  ASSERT_TRUE(run->LancerSynchro(true));
  mails = inst.smtp.WaitForMessages(3);
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_NE(mails[2].body.find("Nouvelles ecritures : 0"), std::string::npos) << mails[2].body;
  // The service still returns the same three lines, so nothing is new, and the note about a run
  // without report must have gone as well.
  EXPECT_EQ(mails[2].body.find("sans envoyer son rapport"), std::string::npos);
}

} // namespace
} // namespace qv
