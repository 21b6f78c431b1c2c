// The built program started as a child process without any display, in a temporary
// program folder whose installation points at the fake service and the loopback SMTP server.
#include "platform/MachineLock.h"
#include "support/AppTestData.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::AppInstallation;
using test::AppLogLine;
using test::ChildResult;
using test::Messages;

using Args = std::vector<std::string>;

// Each test runs the built program as a child process against one AppInstallation and judges it by
// what it leaves behind: exit status, database rows, lock file and received mails. gtest builds a
// new fixture for each test, while the runs inside one test share the installation and build on
// each other's state. SetUp seeds it before the first child starts. RunLogged pairs a run with its
// own log rows, so checks on positions in the log are not disturbed by earlier runs.
class CommandRunTest : public ::testing::Test {
protected:
  void SetUp() override { inst.Seed(); }

  // The checks here are EXPECT, so a run that timed out or died by a signal fails the test but
  // still returns its result. Tests that expect a killed child call RunChild or ChildProcess
  // directly.
  ChildResult Run(const Args& args) {
    ChildResult r = test::RunChild(QUORVANE_BINARY, args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    return r;
  }
  // Runs and returns the exit status and the log lines the run wrote.
  std::pair<int, std::vector<AppLogLine>> RunLogged(const Args& args) {
    // The last log id must be read before the child starts, because Log(from) relies on it to
    // leave out the rows of earlier runs.
    const long long from = inst.LastLogId();
    const ChildResult r = Run(args);
    return {r.exitStatus, inst.Log(from)};
  }
  long long Lines(const std::string& where = "1=1") {
    return inst.Count("SELECT COUNT(*) FROM T_ECRITURES WHERE " + where);
  }
  std::string LockContent() { return test::ReadFile(inst.lockFile); }

  AppInstallation inst;
};

TEST_F(CommandRunTest, SynchroStoresTheLinesMailsTheReportAndReleasesTheLockLastThenRunsIncrementally) {
  auto [status, log] = RunLogged({"synchro", test::kAppCode});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Lines(), 7);

  const auto msgs = Messages(log);
  // Gives the index of the first occurrence, or msgs.size() when the message is absent. The
  // ASSERT_LT in the loop therefore tests presence, and has to come before the order check, where
  // an absent message would otherwise count as coming last.
  const auto at = [&](const std::string& m) { return std::find(msgs.begin(), msgs.end(), m) - msgs.begin(); };
  const std::vector<std::string> road = {
      "Authentification console acceptee",
      "Fermeture automatique apres inactivite activee : 30 minute(s)",
      "CGV 2026-08-02 deja acceptees | user_bridge=QVTEST-USER",
      "Demarrage avec le parametre synchro",
      "Verrou global de synchronisation acquis",
      "Lancement synchronisation bancaire (automatique)",
      "Synchronisation bancaire terminee",
      std::string("Rapport de synchronisation SUCCES envoye a ") + test::kAppReportEmail,
      "Verrou global de synchronisation libere",
      "Fin du mode synchro : succes"};
  for (std::size_t i = 0; i < road.size(); ++i) {
    ASSERT_LT(at(road[i]), std::ptrdiff_t(msgs.size())) << road[i];
    if (i) {
      EXPECT_LT(at(road[i - 1]), at(road[i])) << road[i];
    }
  }
  ASSERT_GE(msgs.size(), 2u);
  // Only the closing line may follow the release. The size check before it keeps size() - 2 from
  // wrapping round on a log of fewer than two rows.
  EXPECT_EQ(msgs[msgs.size() - 2], "Verrou global de synchronisation libere");
  EXPECT_EQ(log.back().user, "COMMANDE_SILENCIEUSE");
  EXPECT_EQ(LockContent(), "");
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE message LIKE '%AB12CD34%'"), 0);

  auto mails = inst.smtp.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "[Quorvane] Rapport de synchronisation - SUCCES");
  EXPECT_EQ(mails[0].rcpt_tos, std::vector<std::string>{test::kAppReportEmail});
  EXPECT_NE(mails[0].body.find("Detail : Synchronisation terminee. 7 nouvelle(s) ecriture(s) ajoutee(s)."),
            std::string::npos);
  EXPECT_EQ(mails[0].raw.find(test::kAppCode), std::string::npos);

  // Forgets the first run's requests, so that the check on the since parameter sees only those of
  // the second run.
  inst.fake.ClearRequests();
  // The keyword is accepted with leading dashes and in capitals. The structured bindings are not
  // const, so std::tie can assign the second run's result to them.
  std::tie(status, log) = RunLogged({"--SYNCHRO", test::kAppCode});
  EXPECT_EQ(status, 0);
  // Still 7: the second run finds nothing new and must not store the same lines again.
  EXPECT_EQ(Lines(), 7);
  mails = inst.smtp.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[1].body.find("Detail : Synchronisation terminee. 0 nouvelle(s) ecriture(s) ajoutee(s)."),
            std::string::npos);
  const auto fetches = inst.fake.RequestsTo("/v3/aggregation/transactions");
  ASSERT_FALSE(fetches.empty());
  for (const auto& f : fetches) EXPECT_TRUE(f.HasParam("since")) << f.target;
}

// Without a display and without a command keyword there is no window to open: one
// French line, a log line, status 1, and no abort inside the windowing layer.
TEST_F(CommandRunTest, AWindowedStartWithoutADisplaySaysSoAndEndsWithStatusOne) {
  // ("--help" prints the usage instead: see the refusals tests.)
  for (const Args& args : {Args{}, Args{"--aide"}, Args{"synchrox", test::kAppCode}}) {
    SCOPED_TRACE(args.empty() ? std::string("(aucun argument)") : args[0]);
    const long long from = inst.LastLogId();
    const ChildResult r = test::RunChild(QUORVANE_BINARY, args);
    ASSERT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "Quorvane : aucun affichage disponible ; pour une exécution sans fenêtre : quorvane synchro "
                     "CODE ou quorvane export ...\n");
    const auto log = inst.Log(from);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().operation, "PROGRAMME");
    EXPECT_EQ(log.back().resultat, "ECHEC");
    EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE message LIKE '%AB12CD34%'"), 0);
  }
  EXPECT_FALSE(fs::exists(inst.lockFile));
}

// Each refused start is logged as REFUSE and adds one mail. The exit status depends on the mode
// asked for: 1 for synchro, 255 for export, and 255 as well when both are asked for together.
TEST_F(CommandRunTest, RefusedStartsExitWithTheirModeCodeAndMailTheFailureReport) {
  struct Case {
    Args args;
    int status;
    std::string refusal;
  };
  const std::string invalid = "Commande refusee : authentification console invalide";
  // AB12CD3 is the valid code without its last character and AB12CD345 the valid code with one
  // more, so a comparison by prefix in either direction would be caught. -Synchro and /EXPORT show
  // other accepted spellings of the keywords, refused only because no code follows.
  const Case cases[] = {
      {{"synchro", "ZZ99ZZ99"}, 1, invalid},
      {{"synchro", "AB12CD3"}, 1, invalid},
      {{"synchro", "AB12CD345"}, 1, invalid},
      {{"-Synchro"}, 1, "Commande refusee : code de securite absent"},
      {{"export", "zz99zz99", "TOUS", "-", "-", "CSV", "/nulle/part", "NON"}, 255, invalid},
      {{"/EXPORT"}, 255, "Commande refusee : code de securite absent"},
      {{"synchro", test::kAppCode, "export", test::kAppCode},
       255,
       "Commande refusee : synchro et export ne peuvent pas etre demandes ensemble"},
  };
  std::size_t mails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal + " / " + c.args[0]);
    const auto [status, log] = RunLogged(c.args);
    EXPECT_EQ(status, c.status);
    const auto refused = std::find_if(log.begin(), log.end(), [](const AppLogLine& l) {
      return l.operation == "SECURITE_COMMANDE";
    });
    ASSERT_NE(refused, log.end());
    EXPECT_EQ(refused->message, c.refusal);
    EXPECT_EQ(refused->resultat, "REFUSE");
    EXPECT_EQ(refused->source, "Form2.FormCreate");
    EXPECT_FALSE(test::HasMessage(log, "Demarrage avec le parametre synchro"));
    // Messages accumulate over the cases, so the counter goes up before each wait: after the third
    // case exactly 3 mails must have arrived, and back() is the one just sent.
    const auto received = inst.smtp.WaitForMessages(++mails);
    ASSERT_EQ(received.size(), mails);
    EXPECT_EQ(received.back().subject, "[Quorvane] Rapport de commande silencieuse - ECHEC");
    EXPECT_NE(received.back().body.find("Detail : " + c.refusal), std::string::npos);
    EXPECT_EQ(received.back().raw.find("ZZ99ZZ99"), std::string::npos);
  }
  // Rejected codes must not be logged either. UPPER catches zz99zz99, typed in lower case by one
  // case, and the pattern AB12CD3 also covers AB12CD345 and the valid code, which both begin with
  // it.
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE UPPER(message) LIKE '%ZZ99ZZ99%' "
                       "OR message LIKE '%AB12CD3%'"),
            0);
  EXPECT_FALSE(fs::exists(inst.lockFile));

  // A code typed in lower case with blanks matches; the export then stops at its arguments.
  const auto [status, log] = RunLogged({"export", " ab12cd34 "});
  // The code was accepted, so 255 comes from the missing export arguments. This failure falls
  // after authentication and, unlike the refusals above, sends no mail.
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(test::HasMessage(log, "Authentification console acceptee"));
  EXPECT_EQ(log.back().message, "Fin du mode export : echec");
  // Asking for one message more than expected makes the wait last its full limit, so a mail sent
  // late would still be counted.
  EXPECT_EQ(inst.smtp.WaitForMessages(mails + 1, 1500).size(), mails);
}

TEST_F(CommandRunTest, TermsNeverAcceptedRefuseBothCommandsWithTheTermsMessage) {
  inst.OpenDb()->exec("DELETE FROM T_ACCEPTATION_CGV");
  const std::string terms =
      "CGV non acceptees. Lancez Quorvane normalement une fois avant d'utiliser une commande silencieuse.";
  std::size_t mails = 0;
  for (const auto& [args, expected] : std::vector<std::pair<Args, int>>{
           {{"synchro", test::kAppCode}, 1},
           {{"export", test::kAppCode, "TOUS", "-", "-", "CSV", (inst.folder.path() / "sorties").string(), "NON"},
            255}}) {
    const auto [status, log] = RunLogged(args);
    EXPECT_EQ(status, expected);
    std::vector<std::string> cgv;
    for (const auto& l : log)
      if (l.operation == "CGV") cgv.push_back(l.message + "|" + l.resultat + "|" + l.source);
    // Comparing the whole vector fixes number and order: the terms check writes its BLOQUE row
    // first, then the command start writes ECHEC with the same text.
    EXPECT_EQ(cgv, (std::vector<std::string>{terms + "|BLOQUE|QUORVANE_CGV", terms + "|ECHEC|Form2.FormCreate"}));
    const auto received = inst.smtp.WaitForMessages(++mails);
    ASSERT_EQ(received.size(), mails);
    EXPECT_EQ(received.back().subject, "[Quorvane] Rapport de commande silencieuse - ECHEC");
    EXPECT_NE(received.back().body.find("Detail : Commande refusee : " + terms), std::string::npos);
  }
  EXPECT_EQ(Lines(), 0);
}

TEST_F(CommandRunTest, ExportsCheckTheirArgumentsThenWriteAndMarkTheFilesUnderTheLock) {
  ASSERT_EQ(Run({"synchro", test::kAppCode}).exitStatus, 0);
  // Two levels that do not exist yet. The refusals check that sorties, the upper one, is not
  // created; the successful exports have to create both.
  const fs::path out = inst.folder.path() / "sorties" / "releves";
  const std::string dir = out.string();
  const Args E{"export", test::kAppCode};
  // Puts the keyword and a valid code in front, so a case lists only what follows them; args[2] is
  // then the account argument.
  const auto X = [&](Args tail) {
    Args a = E;
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  };

  struct Refusal {
    Args args;
    std::string message;
  };
  // Each case has one fault and is otherwise valid, so its message tells which check stopped it.
  // 1234500001 has 10 characters, one too few; ZZ999999999 has 11 and gets as far as the lookup.
  // FR761234500, also 11 once blanks are removed and letters raised, is the beginning of both IBAN
  // A and IBAN B and is refused as ambiguous. 2026-02-01 and 31/01/2026 are compared as dates
  // although their formats differ.
  const Refusal refusals[] = {
      {X({"TOUS", "-", "-", "CSV", dir}), "Syntaxe : quorvane.exe export CODE8 IBAN date_debut date_fin CSV|OFX repertoire OUI|NON"},
      {X({"FR76-1234 5000\xC3\x89", "-", "-", "CSV", dir, "NON"}),
       "IBAN ou numero de compte invalide : utilisez uniquement lettres et chiffres"},
      {X({"1234500001", "-", "-", "CSV", dir, "NON"}),
       "IBAN incomplet : indiquez au minimum les 11 caracteres du numero de compte"},
      {X({"TOUS", "31/02/2026", "-", "CSV", dir, "NON"}),
       "Date de debut invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -"},
      {X({"TOUS", "-", "2026-13-01", "CSV", dir, "NON"}),
       "Date de fin invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -"},
      {X({"TOUS", "2026-02-01", "31/01/2026", "CSV", dir, "NON"}), "La date de debut est posterieure a la date de fin"},
      {X({"TOUS", "-", "-", "QIF", dir, "NON"}), "Format invalide : utilisez CSV ou OFX"},
      {X({"TOUS", "-", "-", "CSV", " ", "NON"}), "Le repertoire de destination est obligatoire"},
      {X({"TOUS", "-", "-", "CSV", dir, "PEUT-ETRE"}), "Option reexport invalide : utilisez OUI ou NON"},
      {X({"TOUS", "-", "-", "CSV", "/proc/quorvane-interdit", "NON"}),
       "Repertoire inaccessible : /proc/quorvane-interdit/"},
      {X({"ZZ999999999", "-", "-", "CSV", dir, "NON"}), "IBAN ou numero de compte inconnu : ZZ999999999"},
      {X({"fr76 1234 500", "-", "-", "CSV", dir, "NON"}), "Numero de compte ambigu : FR761234500 correspond a 2 IBAN"},
      {X({test::kAppCarte, "-", "-", "OFX", dir, "NON"}),
       "Carte " + test::kAppCarte + " : seul le format CSV est accepte pour une carte a debit differe"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    const auto [status, log] = RunLogged(r.args);
    EXPECT_EQ(status, 255);
    ASSERT_GE(log.size(), 3u);
    const AppLogLine& refusal = log[log.size() - 2];
    EXPECT_EQ(refusal.operation, "EXPORT_COMMANDE");
    EXPECT_EQ(refusal.message, r.message);
    EXPECT_EQ(refusal.resultat, "ECHEC");
    EXPECT_EQ(log.back().message, "Fin du mode export : echec");
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const AppLogLine& l) {
      return l.message.rfind("Debut export silencieux.", 0) == 0; // refused before the lock
    }));
    // A refused export leaves nothing behind, not even its destination folder.
    EXPECT_FALSE(fs::exists(out.parent_path()));
  }
  {
    // A lock file that cannot be opened refuses the export before anything is selected.
    const long long from = inst.LastLogId();
    // The environment override points the lock file at a folder, which cannot be opened as a lock
    // file. Run takes no environment, so RunChild is called directly.
    const ChildResult r = test::RunChild(QUORVANE_BINARY, X({"TOUS", "-", "-", "CSV", dir, "NON"}), 120000,
                                         {{"QUORVANE_LOCK_FILE", inst.folder.path().string()}});
    EXPECT_EQ(r.exitStatus, 255);
    const auto log = inst.Log(from);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].message.rfind("Impossible de creer le verrou global : ", 0), 0u)
        << log[log.size() - 2].message;
    EXPECT_EQ(log[log.size() - 2].resultat, "ECHEC");
    EXPECT_FALSE(test::HasMessage(log, "Aucune ecriture a exporter avec les criteres demandes"));
  }
  EXPECT_FALSE(fs::exists(out.parent_path())); // every run above was refused
  EXPECT_EQ(Lines("date_export IS NOT NULL"), 0);

  // The member lines is both the number of lines exported and the expected exit status. An empty
  // begin means that the start line is not checked.
  struct Success {
    Args args;
    int lines;
    std::string begin; // the "Debut export silencieux" line
    std::string end;   // the success line
  };
  const std::string A = test::kAppIbanA, B = test::kAppIbanB, C = test::kAppCarte;
  std::string typedCard; // the card's pseudo-IBAN typed in lower case, in groups of four with a dash
  // Separators go before positions 4, 8, 12 and so on: a dash at 8, a blank at the others. The
  // cast to unsigned char is required because tolower is undefined for negative char values.
  for (std::size_t i = 0; i < C.size(); ++i)
    typedCard += std::string(i && i % 4 == 0 ? (i == 8 ? "-" : " ") : "") + char(std::tolower((unsigned char)C[i]));
  // The order matters, since each export marks lines that the next ones see. The first takes the 3
  // lines of IBAN A and the 2 of IBAN B, but not the card's. IBAN A then has nothing left in
  // EXPORT mode, and OUI brings its 3 lines back as REEXPORT. The card's 2 lines are still
  // unmarked when their turn comes. The last case exports one line of IBAN B again, with 1
  // accepted for OUI.
  const Success successes[] = {
      {X({"tous", "2026-01-01", "28/02/2026", "ofx", dir, "non"}), 5,
       "Debut export silencieux. IBAN=TOUS Dates=01/01/2026..28/02/2026 Format=OFX Mode=EXPORT Repertoire=" + dir + "/",
       "Export silencieux termine : 5 ecriture(s), 2 fichier(s)"},
      {X({"11111111111", "-", "-", "CSV", dir, "NON"}), 0, "", "Aucune ecriture a exporter avec les criteres demandes"},
      {X({"11111111111", "-", "TOUS", "CSV", dir, "OUI"}), 3,
       "Debut export silencieux. IBAN=" + A + " Dates=TOUTES..TOUTES Format=CSV Mode=REEXPORT Repertoire=" + dir + "/",
       "Export silencieux termine : 3 ecriture(s)"},
      {X({typedCard, "-", "-", "CSV", dir, "NON"}), 2,
       "Debut export silencieux. IBAN=" + C + " (carte) Dates=TOUTES..TOUTES Format=CSV Mode=EXPORT Repertoire=" + dir +
           "/",
       "Export silencieux termine : 2 ecriture(s)"},
      {X({B, "2026-02-01", "2026-02-01", "OFX", dir, "1"}), 1, "", "Export silencieux termine : 1 ecriture(s), 1 fichier(s)"},
  };
  for (const Success& s : successes) {
    SCOPED_TRACE(s.end + " " + s.args[2]);
    const auto [status, log] = RunLogged(s.args);
    // A successful export exits with its number of lines, so 0 means that nothing matched, while
    // the refusals above exit with 255.
    EXPECT_EQ(status, s.lines);
    if (!s.begin.empty()) {
      EXPECT_TRUE(test::HasMessage(log, s.begin));
    }
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].message, s.end);
    EXPECT_EQ(log.back().message, "Fin du mode export : " + std::to_string(s.lines) + " ecriture(s) exportee(s)");
    EXPECT_EQ(LockContent(), "");
  }

  std::vector<std::string> ofx, csv;
  for (const auto& e : fs::directory_iterator(out))
    (e.path().extension() == ".ofx" ? ofx : csv).push_back(e.path().filename().string());
  // Two OFX files come from the first command and one from the last; the CSV files come from the
  // re-export of IBAN A and from the card. The empty selection writes none.
  EXPECT_EQ(ofx.size(), 3u);
  EXPECT_EQ(csv.size(), 2u);
  // Each statement covers the period the command asked for.
  int janvierFevrier = 0, unFevrier = 0;
  for (const std::string& f : ofx) {
    const std::string texte = test::ReadFile((out / f).string());
    if (texte.find("<DTSTART>20260101120000</DTSTART>\r\n<DTEND>20260228120000</DTEND>\r\n") != std::string::npos)
      ++janvierFevrier;
    if (texte.find("<DTSTART>20260201120000</DTSTART>\r\n<DTEND>20260201120000</DTEND>\r\n") != std::string::npos)
      ++unFevrier;
  }
  EXPECT_EQ(janvierFevrier, 2);
  EXPECT_EQ(unFevrier, 1);
  // 3 lines of IBAN A, 2 of IBAN B and 2 of the card; lines exported twice count once.
  EXPECT_EQ(Lines("date_export IS NOT NULL"), 7);
  EXPECT_EQ(Lines("iban = '" + C + "' AND format_dernier_export = 'CSV'"), 2);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_EXPORTS"), 2 + 1 + 1 + 1);
  // An export never mails; the only mail is the synchronisation's report.
  EXPECT_EQ(inst.smtp.WaitForMessages(2, 1500).size(), 1u);
}

TEST_F(CommandRunTest, TheLockKeepsASecondRunOutAndAKilledHolderLeavesTheAbandonedCase) {
  // The first instance stalls in its first transaction page while it holds the lock.
  test::FakeFault stall;
  stall.path = "/v3/aggregation/transactions";
  stall.kind = test::FakeFaultKind::Slow;
  stall.stallSeconds = 60;
  inst.fake.AddFault(stall);
  test::ChildProcess holder;
  holder.Start(QUORVANE_BINARY, {"synchro", test::kAppCode});
  // The request for transactions shows that the holder is past taking the lock, so nothing below
  // races with its start.
  ASSERT_TRUE(test::WaitUntil([&] { return !inst.fake.RequestsTo("/v3/aggregation/transactions").empty(); }, 60000));
  EXPECT_EQ(LockContent(), std::to_string(holder.Pid()) + "\n");
  // Other local users can read a process's arguments: the code is gone from them.
  const std::string cmdline = test::ReadFile("/proc/" + std::to_string(holder.Pid()) + "/cmdline");
  // Finding the keyword shows that the command line was really read, so the absence of the code
  // below means something.
  EXPECT_NE(cmdline.find("synchro"), std::string::npos);
  EXPECT_EQ(cmdline.find(test::kAppCode), std::string::npos);

  auto [status, log] = RunLogged({"synchro", test::kAppCode});
  // A synchronisation kept out by the lock counts as a success, with status 0; the export below is
  // refused with 255.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(test::HasMessage(log, "Synchronisation ignoree : une autre instance Quorvane synchronise deja"));
  // A run that never got the lock must not release it, or the holder would lose its protection.
  EXPECT_FALSE(test::HasMessage(log, "Verrou global de synchronisation libere"));
  EXPECT_EQ(log.back().message, "Fin du mode synchro : succes");

  const std::string out = (inst.folder.path() / "sorties").string();
  std::tie(status, log) = RunLogged({"export", test::kAppCode, "TOUS", "-", "-", "CSV", out, "NON"});
  EXPECT_EQ(status, 255);
  EXPECT_TRUE(test::HasMessage(log, "Export refuse : une synchronisation ou un export est deja en cours"));
  EXPECT_EQ(Lines(), 0);
  EXPECT_EQ(inst.smtp.WaitForMessages(1, 1500).size(), 0u);

  // SIGKILL cannot be caught, so the holder has no chance to clean up and its pid stays in the
  // file. The next run has to take the lock in spite of that leftover content.
  holder.Kill(SIGKILL);
  const ChildResult killed = holder.Wait();
  EXPECT_TRUE(killed.signaled);
  EXPECT_NE(LockContent(), "");

  std::tie(status, log) = RunLogged({"synchro", test::kAppCode});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(test::HasMessage(log, "Verrou global recupere apres l'arret anormal d'une autre instance"));
  EXPECT_FALSE(test::HasMessage(log, "Verrou global de synchronisation acquis"));
  EXPECT_EQ(Lines(), 7);
  EXPECT_EQ(LockContent(), "");
  EXPECT_EQ(inst.smtp.WaitForMessages(1).size(), 1u);
}

TEST_F(CommandRunTest, AnExportKilledAfterItsCommitIsFinishedByTheNextCommandStartThenTheRestIsExported) {
  ASSERT_EQ(Run({"synchro", test::kAppCode}).exitStatus, 0);
  const fs::path out = inst.folder.path() / "sorties";
  // Killed once the first statement's marks and history row are committed, before the file
  // has its name.
  const ChildResult killed = test::RunChild(QUORVANE_EXPORT_CHILD, {"ofx", out.string() + "/", "EXPORT", "valide"});
  // The rest makes sense only if the child died at the chosen step, hence ASSERT: an export that
  // finished normally would leave nothing to recover.
  ASSERT_TRUE(killed.signaled && killed.signal == SIGKILL) << killed.err;
  ASSERT_EQ(inst.Count("SELECT COUNT(*) FROM T_EXPORTS"), 1);

  const auto [status, log] = RunLogged({"export", test::kAppCode, "TOUS", "-", "-", "OFX", out.string(), "NON"});
  EXPECT_EQ(status, 2); // the second IBAN's lines; the first ones are in the finished file
  const auto msgs = Messages(log);
  const auto fini = std::find_if(msgs.begin(), msgs.end(), [](const std::string& m) {
    return m.rfind("Export interrompu termine : fichier ", 0) == 0;
  });
  ASSERT_NE(fini, msgs.end());
  // The interrupted export is finished before export mode starts, so its lines are already settled
  // when the new selection is made.
  EXPECT_LT(fini - msgs.begin(), std::find(msgs.begin(), msgs.end(), "Demarrage avec le parametre export") - msgs.begin());

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 2u); // no temporary file left
  for (const fs::path& f : files) {
    EXPECT_EQ(f.filename().string().rfind("releve_", 0), 0u) << f;
    // The stored path must equal the full path on disk, and each file has one history row;
    // finishing the interrupted file must not add a second.
    EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_EXPORTS WHERE fichier_genere = '" + f.string() + "'"), 1) << f;
  }
  EXPECT_EQ(inst.Count("SELECT SUM(nb_ecritures_exportees) FROM T_EXPORTS"), 5);
  // Each line of the two IBANs, 3 and 2, was exported exactly once; the card's lines are not part
  // of an OFX export of TOUS.
  EXPECT_EQ(Lines("nb_exports = 1 AND account_type <> 'card'"), 5);
  EXPECT_EQ(Lines("nb_exports > 1"), 0);
}

} // namespace
} // namespace qv
