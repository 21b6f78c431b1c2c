/*
 * Exercises the start of the program: who becomes the current user, which service user the company
 * gets, which command message is to be posted, and how a refused start ends. The fixture tests
 * prepare the program arguments and the company row, call FormCreate, then read the outcome from
 * the window state, the data module, the recording view and the log table. A scenario that starts
 * twice with different outcomes builds a second state and sequence over the same data module.
 * RacingStarts and RacingStartChild work as a pair: the first launches the second as separate
 * processes and collects their results through files beside the release mark.
 */
#include "app/ProgramArgumentsScope.h"
#include "app/CommandMode.h"
#include "app/StartupSequence.h"
#include "app/SyncRun.h"
#include "store/IdentificationSociete.h"
#include "store/QuorvaneCGV.h"
#include "support/AppTestData.h"
#include "support/ChildProcess.h"
#include "support/ReleasedTogether.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

// Stands in for the window: the login answers at once with a fixed user, and messages and the
// title are kept for the assertions instead of being displayed.
class LoginView : public TVuePrincipale {
public:
  bool accept = true;
  std::string title;
  std::vector<std::string> shown;
  void AfficherMessage(const std::string& m) override { shown.push_back(m); }
  void DefinirTitre(const std::string& t) override { title = t; }
  bool Connexion(TOxbUtilisateur& u) override {
    // A refused login returns before touching the user, so the caller sees no half-filled
    // identity.
    if (!accept) return false;
    u.Id = 4;
    u.Login = "LUC";
    u.Nom = "Luc Martin";
    u.Niveau = 8;
    u.Droits = "IMPORT";
    return true;
  }
};

// Members are declared in dependency order. The sequence is built from the mode and the run, and
// these from the store, state and view, so destruction in reverse order takes the dependants down
// first.
class StartupSequenceTest : public ::testing::Test {
protected:
  void SetUp() override {
    inst.Seed();
    // A plain interactive start is the default; tests of command starts replace these arguments
    // before calling FormCreate.
    DefinirArgumentsProgramme(std::vector<std::string>{"quorvane"});
    dm = test::OpenStore(inst.folder);
    sync = std::make_unique<TSyncRun>(*dm, etat, vue);
    mode = std::make_unique<TCommandMode>(*dm, etat, *sync);
    seq = std::make_unique<TStartupSequence>(*dm, etat, vue, *mode, *sync);
  }
  // TearDown runs before the fixture's members are destroyed, so the bank list is detached while
  // the store still exists.
  void TearDown() override { AttacherListeBanques(nullptr); }

  test::ProgramArgumentsScope arguments;
  test::AppInstallation inst;
  std::unique_ptr<TDataModule1> dm;
  TEtatFenetrePrincipale etat;
  LoginView vue;
  std::unique_ptr<TSyncRun> sync;
  std::unique_ptr<TCommandMode> mode;
  std::unique_ptr<TStartupSequence> seq;
};

TEST_F(StartupSequenceTest, AnInteractiveStartTakesTheLoggedInUserAndSetsTheTitle) {
  ASSERT_TRUE(seq->FormCreate());
  EXPECT_FALSE(etat.Termine);
  EXPECT_EQ(seq->MessageAPoster(), 0);
  EXPECT_EQ(dm->user_courant_login, "LUC");
  EXPECT_EQ(dm->user_courant_niveau, 8);
  EXPECT_EQ(dm->user_courant_droits, "IMPORT");
  // Edit1 carries the company's service user id, here the one seeded in the database.
  EXPECT_EQ(etat.Edit1, test::kAppUser);
  EXPECT_EQ(vue.title, "Quorvane - FileVersion : 1.0.0 - Societe : Societe Test");
  EXPECT_EQ(seq->InactiviteMinutes(), 30);
  EXPECT_TRUE(test::HasMessage(inst.Log(), "CGV 2026-08-02 deja acceptees | user_bridge=QVTEST-USER"));
  // An id already stored is taken as created: nothing is asked of the service.
  EXPECT_TRUE(inst.fake.RequestsTo("/v3/aggregation/users").empty());
}

TEST_F(StartupSequenceTest, ClosingTheLoginEndsTheRunWithItsLogLine) {
  vue.accept = false;
  EXPECT_FALSE(seq->FormCreate());
  EXPECT_TRUE(etat.Termine);
  EXPECT_EQ(etat.ExitCode, 0);
  const auto log = inst.Log();
  // Looking at the last line also checks that nothing more is logged once the login has been
  // closed.
  EXPECT_EQ(log.back().operation, "CONNEXION");
  EXPECT_EQ(log.back().message, "Fermeture avant authentification Quorvane");
  EXPECT_EQ(log.back().resultat, "ANNULE");
  EXPECT_EQ(dm->user_courant_niveau, 0);
}

TEST_F(StartupSequenceTest, ACompanyWithoutServiceUserGetsOneCreatedAndStored) {
  dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET bridge_external_user_id = NULL");
  // The id lives in two places, the company row and the data module's copy made when the store was
  // opened. Both must be blank for the start to see a company without a service user.
  dm->utilisateur_token_soc.clear();
  ASSERT_TRUE(seq->FormCreate());
  const std::string id = etat.Edit1;
  // rfind with position 0 can only match at the very beginning, so this is a prefix test. The
  // prefix has 9 characters, which leaves 20 for the rest of the 29 expected below.
  EXPECT_EQ(id.rfind("QUORVANE-", 0), 0u);
  EXPECT_EQ(id.size(), 29u);
  EXPECT_EQ(dm->utilisateur_token_soc, id);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE WHERE bridge_external_user_id = '" + id + "'"),
            1);
  ASSERT_EQ(inst.fake.RequestsTo("/v3/aggregation/users").size(), 1u);

  // A service that refuses the creation stops the start with the reason, before any login.
  dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET bridge_external_user_id = NULL");
  // The successful start above filled this copy again, so it is cleared a second time along with
  // the row.
  dm->utilisateur_token_soc.clear();
  test::FakeFault refuse;
  refuse.path = "/v3/aggregation/users";
  refuse.status = 500;
  refuse.body = "{\"errors\":[{\"code\":\"boom\"}]}";
  inst.fake.AddFault(refuse);
  // The first state and view already carry a completed start. New ones make Termine and the count
  // of messages shown belong to the refused start alone.
  TEtatFenetrePrincipale etat2;
  LoginView vue2;
  TSyncRun sync2(*dm, etat2, vue2);
  TCommandMode mode2(*dm, etat2, sync2);
  TStartupSequence seq2(*dm, etat2, vue2, mode2, sync2);
  EXPECT_FALSE(seq2.FormCreate());
  EXPECT_TRUE(etat2.Termine);
  ASSERT_EQ(vue2.shown.size(), 1u);
  EXPECT_EQ(vue2.shown[0].rfind("Bridge a refuse la creation (HTTP 500)", 0), 0u) << vue2.shown[0];
  const auto log = inst.Log();
  EXPECT_EQ(log.back().operation, "UTILISATEUR_BRIDGE");
  EXPECT_EQ(log.back().resultat, "ECHEC");
  EXPECT_EQ(log.back().source, "Form2.FormCreate");
}

// A service that cannot be reached: a French sentence, the transport's reason, what to check.
TEST_F(StartupSequenceTest, AnUnreachableServiceIsSaidInFrenchWithTheSettingsToCheck) {
  dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET bridge_external_user_id = NULL");
  dm->utilisateur_token_soc.clear();
  // Only the copy is altered, so inst.settings still holds the fake service's address to put back.
  InstallationSettings s = inst.settings;
  s.ApiBaseUrl = "http://127.0.0.1:1";
  SetInstallation(s);
  EXPECT_FALSE(seq->FormCreate());
  // Put back before the assertions: a failing ASSERT leaves the test at once and would otherwise
  // skip the restoration.
  SetInstallation(inst.settings);
  EXPECT_TRUE(etat.Termine);
  ASSERT_EQ(vue.shown.size(), 1u);
  const std::string& texte = vue.shown[0];
  EXPECT_EQ(texte.rfind("Connexion au service d'agrégation impossible : ", 0), 0u) << texte;
  // The reason sits between the sentence and the advice.
  EXPECT_GT(texte.find("\r\nVérifiez les réglages [Service]"),
            std::string("Connexion au service d'agrégation impossible : ").size() + 1)
      << texte;
  EXPECT_NE(texte.find("datas/installation.ini"), std::string::npos) << texte;
  const auto log = inst.Log();
  EXPECT_EQ(log.back().operation, "UTILISATEUR_BRIDGE");
  EXPECT_EQ(log.back().message, texte);
  EXPECT_EQ(log.back().resultat, "ECHEC");
}

TEST_F(StartupSequenceTest, ACommandStartTakesThePseudoUserAndPostsItsMessage) {
  // The keyword is accepted with a leading slash here and without one in the tests below.
  DefinirArgumentsProgramme(std::vector<std::string>{"quorvane", "/export", test::kAppCode});
  ASSERT_TRUE(seq->FormCreate());
  // FormCreate only says which message is to be posted; the export itself runs when
  // WMExportCommande is called, as a later test does by hand.
  EXPECT_EQ(seq->MessageAPoster(), kWMExportCommande);
  EXPECT_EQ(dm->user_courant_id, 0);
  EXPECT_EQ(dm->user_courant_login, "COMMANDE_SILENCIEUSE");
  EXPECT_EQ(dm->user_courant_nom, "Commande silencieuse");
  EXPECT_EQ(dm->user_courant_niveau, 9);
  EXPECT_EQ(dm->user_courant_droits, "SYSTEM");
  EXPECT_TRUE(vue.shown.empty());
  // The kept copy of the code is wiped once checked.
  EXPECT_EQ(ArgumentsProgramme()[2], "********");
}

TEST_F(StartupSequenceTest, BothStartsSettleAnExportKilledHalfWayBeforeAnythingElse) {
  struct Cas {
    std::vector<std::string> args;
    std::string etape, debut; // where the export died, what the start then did
    std::size_t fichiers;
  };
  // The two stages settle in opposite ways. Killed at "valide", the export is completed, leaving 1
  // file and 1 row in T_EXPORTS; killed at "temporaire", it is undone, leaving 0 of each. The
  // first case uses an interactive start and the second a command start, so both paths are
  // covered.
  const Cas cas[] = {
      {{"quorvane"}, "valide", "Export interrompu termine : fichier ", 1},
      {{"quorvane", "export", test::kAppCode}, "temporaire", "Export interrompu annule : fichier temporaire ", 0},
  };
  const std::filesystem::path out = inst.folder.path() / "sorties";
  int n = 0;
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.etape);
    // Files and export rows of the previous case are removed, because the counts at the end of
    // each round are exact.
    std::filesystem::remove_all(out);
    dm->Db().exec("DELETE FROM T_EXPORTS");
    SQLite::Statement q(dm->Db(), "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, iban, account_type, "
                                  "date_ecriture, description, amount) VALUES (1, 1, :id, 'FR7611112222333344445555666', "
                                  "'checking', '2026-01-05', 'Achat', -12.5)");
    // Lines inserted by an earlier round stay in the table, so each round gets its own id:
    // "kill-1", then "kill-2".
    q.bind(":id", "kill-" + std::to_string(++n));
    q.exec();
    // The export runs in a process of its own because it has to die from a signal half way; the
    // assertion below confirms that it did not end normally.
    const test::ChildResult r =
        test::RunChild(QUORVANE_EXPORT_CHILD, {"ofx", out.string() + "/", "EXPORT", c.etape});
    ASSERT_TRUE(r.signaled) << r.err;

    DefinirArgumentsProgramme(c.args);
    // Taken after the child has died, so that whatever it logged itself is not mistaken for a line
    // of the start.
    const long long from = inst.LastLogId();
    ASSERT_TRUE(seq->FormCreate());
    const auto log = inst.Log(from);
    ASSERT_FALSE(log.empty());
    const auto it = std::find_if(log.begin(), log.end(), [](const test::AppLogLine& l) { return l.operation == "EXPORT"; });
    ASSERT_NE(it, log.end());
    EXPECT_EQ(it->message.rfind(c.debut, 0), 0u) << it->message;
    EXPECT_EQ(it->resultat, "OK");
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(out)) files.push_back(e.path());
    ASSERT_EQ(files.size(), c.fichiers);
    // A name beginning with a dot would be a temporary file left in the output folder.
    for (const auto& f : files) EXPECT_NE(f.filename().string()[0], '.') << f;
    EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_EXPORTS"), static_cast<long long>(c.fichiers));
  }
  DefinirArgumentsProgramme(std::vector<std::string>{"quorvane"});
}

TEST_F(StartupSequenceTest, AnErrorBeforeTheIdentityEndsACommandRunWithItsCodeAndTheFailureReport) {
  // The company's new service user cannot be stored: the start stops there, never with the pseudo-user.
  dm->Db().exec("UPDATE T_IDENTIFICATION_SOCIETE SET bridge_external_user_id = NULL");
  // Created after the UPDATE above, which the trigger would otherwise abort as well. Its text
  // comes back as the database error and is expected word for word in the log and in the mail.
  dm->Db().exec("CREATE TRIGGER trg_test_refus BEFORE UPDATE OF bridge_external_user_id ON T_IDENTIFICATION_SOCIETE "
                "BEGIN SELECT RAISE(ABORT, 'base verrouillee'); END");
  // The same failure ends with a different code for each command: -1 for export, 1 for synchro.
  const std::pair<const char*, int> cases[] = {{"export", -1}, {"synchro", 1}};
  // Counts over both rounds, since the mail server keeps what it has received: the first round
  // waits for 1 message, the second for 2.
  std::size_t mails = 0;
  for (const auto& [keyword, code] : cases) {
    SCOPED_TRACE(keyword);
    DefinirArgumentsProgramme(std::vector<std::string>{"quorvane", keyword, test::kAppCode});
    dm->utilisateur_token_soc.clear();
    const long long from = inst.LastLogId();
    // Termine and ExitCode stay set after a failed start, so each round has its own state. The
    // view is shared on purpose: the check after the loop then covers both rounds.
    TEtatFenetrePrincipale etat2;
    TSyncRun sync2(*dm, etat2, vue);
    TCommandMode mode2(*dm, etat2, sync2);
    TStartupSequence seq2(*dm, etat2, vue, mode2, sync2);
    EXPECT_FALSE(seq2.FormCreate());
    EXPECT_TRUE(etat2.Termine);
    EXPECT_EQ(etat2.ExitCode, code);
    EXPECT_NE(dm->user_courant_login, kLoginCommande);
    EXPECT_EQ(dm->user_courant_niveau, 0);
    const auto log = inst.Log(from);
    const auto failed = std::find_if(log.begin(), log.end(), [](const test::AppLogLine& l) {
      return l.operation == "PROGRAMME" && l.resultat == "ECHEC";
    });
    ASSERT_NE(failed, log.end());
    EXPECT_EQ(failed->message, "Erreur au demarrage : base verrouillee");
    EXPECT_EQ(failed->source, "Form2.FormCreate");
    const auto received = inst.smtp.WaitForMessages(++mails);
    ASSERT_EQ(received.size(), mails);
    EXPECT_EQ(received.back().subject, "[Quorvane] Rapport de commande silencieuse - ECHEC");
    EXPECT_NE(received.back().body.find("Detail : Commande refusee : Erreur au demarrage : base verrouillee"),
              std::string::npos);
    EXPECT_EQ(ArgumentsProgramme()[2], "********");
  }
  EXPECT_TRUE(vue.shown.empty());
}

TEST_F(StartupSequenceTest, ADatabaseErrorWhileResolvingTheAccountEndsTheExportAsAFailureWithoutTheLock) {
  DefinirArgumentsProgramme(std::vector<std::string>{"quorvane", "export", test::kAppCode, "11111111111", "-", "-", "CSV",
                                                     (inst.folder.path() / "sorties").string(), "NON"});
  ASSERT_TRUE(seq->FormCreate());
  // Dropped only after FormCreate has succeeded, so that the error arises inside the command,
  // while it looks up the account given by its IBAN argument.
  dm->Db().exec("DROP TABLE T_COMPTES");
  const long long from = inst.LastLogId();
  mode->WMExportCommande();
  EXPECT_TRUE(etat.Termine);
  EXPECT_EQ(etat.ExitCode, -1);
  const auto log = inst.Log(from);
  // Exactly three lines: the start, the error and the closing line. The command still logs its end
  // after an unexpected database error.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].message, "Demarrage avec le parametre export");
  EXPECT_EQ(log[1].operation, "EXPORT_COMMANDE");
  EXPECT_EQ(log[1].message, "Erreur inattendue du mode commande : no such table: T_COMPTES");
  EXPECT_EQ(log[1].resultat, "ECHEC");
  EXPECT_EQ(log[2].message, "Fin du mode export : echec");
  // A lock file left here would outlive the failed run.
  EXPECT_FALSE(std::filesystem::exists(inst.lockFile));
}

TEST(ExitStatusTest, FailuresAre255AndCountsAreClampedBelowIt) {
  // A process status keeps only 8 bits, so an unclamped count of 256 would read as 0, a success.
  // Counts therefore stop at 254, and 255 is kept for the failure code -1.
  const std::pair<int, int> cases[] = {{-1, 255}, {0, 0}, {1, 1}, {254, 254}, {255, 254}, {100000, 254}};
  for (const auto& [code, status] : cases) EXPECT_EQ(StatutSortieProcessus(code), status) << code;
}

// Environment variable holding the path of the release mark; the child also derives the name of
// its result file from it.
constexpr const char* kGoDemarrage = "QUORVANE_TEST_GO_DEMARRAGE";

// One copy of the program starting on a company without a service user, released with the
// others at the same instant: the id it ends with goes to a file beside the release mark.
TEST(RacingStartChild, Role) {
  // In an ordinary run of the test program these variables are not both set, and the role skips
  // itself instead of waiting for a release.
  const char* go = std::getenv(kGoDemarrage);
  const char* home = std::getenv("QUORVANE_HOME");
  if (!go || !home) GTEST_SKIP() << "run by RacingStarts only";
  namespace fs = std::filesystem;
  SetInstallation(LoadInstallationSettings(fs::path(home) / "datas"));
  TDataModule1 dm;
  dm.DataModuleCreate();
  TEtatFenetrePrincipale etat;
  TVuePrincipale vue;
  TSyncRun sync(dm, etat, vue);
  TCommandMode mode(dm, etat, sync);
  TStartupSequence seq(dm, etat, vue, mode, sync);
  // Waiting comes after all the set-up, so that the copies compete on creating the user and not on
  // opening the database.
  test::WaitForRelease(go, std::chrono::seconds(60));
  std::string id, erreur;
  // A copy that fails here writes no id file, which the parent notices both by the exit status and
  // by the number of files.
  ASSERT_TRUE(seq.AssurerUtilisateurBridgeSociete(id, erreur)) << erreur;
  // The process id keeps the copies from overwriting one another, giving names such as
  // "go.id-4321".
  std::ofstream(std::string(go) + ".id-" + std::to_string(::getpid())) << id;
}

// Copies started together on a company without a service user: one user is kept, the first
// stored, every copy uses it, and each user created in vain is deleted at the service and
// named in the log.
TEST(RacingStarts, OneServiceUserPerCompanyAndTheOthersAreNamed) {
  namespace fs = std::filesystem;
  constexpr int kCopies = 8;
  test::AppInstallation inst;
  inst.Seed();
  inst.OpenDb()->exec("UPDATE T_IDENTIFICATION_SOCIETE SET bridge_external_user_id = NULL");
  // Every creation is answered two seconds late, so that the copies all create one.
  test::FakeFault lent;
  lent.path = "/v3/aggregation/users";
  lent.nth = 0;
  lent.kind = test::FakeFaultKind::Slow;
  lent.stallSeconds = 2;
  inst.fake.AddFault(lent);

  const test::ReleasedCopies copies = test::RunReleasedTogether(
      kCopies, "RacingStartChild.Role", kGoDemarrage, inst.folder.path() / "go",
      {{"QUORVANE_HOME", inst.folder.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}});
  for (const test::ChildResult& r : copies.results) EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.out << r.err;
  ASSERT_TRUE(copies.allReady);
  // Lists the entries of the installation folder whose names begin with the given prefix.
  auto compter = [&](const std::string& APrefixe) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(inst.folder.path()))
      if (e.path().filename().string().rfind(APrefixe, 0) == 0) out.push_back(e.path());
    return out;
  };

  // The set merges equal ids, so one element means that the copies agree. It would also hide a
  // missing copy, hence the separate check that there are eight files.
  std::set<std::string> utilises;
  for (const fs::path& f : compter("go.id-")) utilises.insert(test::ReadFile(f));
  ASSERT_EQ(compter("go.id-").size(), std::size_t(kCopies));
  ASSERT_EQ(utilises.size(), 1u);
  const std::string garde = *utilises.begin();
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE WHERE bridge_external_user_id = '" + garde + "'"),
            1);
  // Taken from the requests the service received, so it includes the ids that no copy ended up
  // using.
  std::set<std::string> crees;
  for (const test::FakeRequest& r : inst.fake.RequestsTo("/v3/aggregation/users")) {
    const auto body = test::FakeJson::parse(r.body);
    crees.insert(body["external_user_id"].get<std::string>());
  }
  // With a single id created, the loop below would have no loser to check and would pass without
  // proving anything.
  EXPECT_GE(crees.size(), 2u); // the copies did race
  EXPECT_TRUE(crees.count(garde));
  EXPECT_TRUE(inst.fake.HasUser(garde));
  const auto log = inst.Log();
  for (const std::string& id : crees) {
    if (id == garde) continue;
    EXPECT_TRUE(test::HasMessage(log, "Utilisateur Bridge " + id + " cree au service mais non retenu : une autre "
                                      "instance a enregistre " + garde + " avant ; " + id + " supprime au service"))
        << id;
    EXPECT_FALSE(inst.fake.HasUser(id)) << id;
  }
}

} // namespace
} // namespace qv
