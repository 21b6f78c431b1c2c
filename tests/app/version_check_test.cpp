/*
 * Checks how version numbers are validated and compared, then runs the update check against a
 * small HTTP server on a loopback port. A test sets the status and body to publish, calls
 * VerifierMiseAJour with the server's address and a callback standing for the window, and looks at
 * the result, the error text and what the callback received. The server answers on its own
 * threads, so its answer and the list of requests are shared under a mutex. A second, endless
 * address serves the tests of the time limit.
 */
#include "app/QuorvaneVersion.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

namespace qv {
namespace {

// A published version file on a loopback port.
class VersionServer {
public:
  // Routes are registered and the port is bound before the thread starts, so Url() is valid and
  // both answers exist once the first request arrives. The last loop waits for the server to run,
  // for at most 500 times 10 ms, or 5 seconds.
  VersionServer() {
    FServer.Get("/quorvane-version.txt", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(FMutex);
      // The target includes the query string, which a test later needs to check.
      FTargets.push_back(req.target);
      res.status = FStatus;
      res.set_content(FBody, "text/plain; charset=utf-8");
    });
    // A server that answers at once, then one byte every half second, for as long as it may.
    FServer.Get("/lent/quorvane-version.txt", [this](const httplib::Request&, httplib::Response& res) {
      // The answer never completes by itself: it goes on until the client leaves or FArret is set.
      // The half second is cut into five sleeps so that a shutdown is noticed within about 100 ms.
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        if (FArret || !sink.write("9", 1)) return false;
        for (int i = 0; i < 5 && !FArret; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !FArret.load();
      });
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    for (int i = 0; i < 500 && !FServer.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~VersionServer() {
    // The flag goes up before the server stops, so that a trickling answer still running ends
    // soon. The join must come before the members are destroyed, since the handlers use them and
    // destroying a joinable thread ends the program.
    FArret = true;
    FServer.stop();
    FThread.join();
  }
  // Status and body change under one lock, so a request never sees the new status with the old
  // body.
  void Set(int AStatus, const std::string& ABody) {
    std::lock_guard<std::mutex> lock(FMutex);
    FStatus = AStatus;
    FBody = ABody;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/quorvane-version.txt"; }
  std::string UrlLente() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/lent/quorvane-version.txt"; }
  // Returns a copy made under the lock, so the caller can walk it while requests still arrive.
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FTargets;
  }

private:
  httplib::Server FServer;
  std::thread FThread;
  int FPort = 0;
  std::mutex FMutex;
  int FStatus = 200;
  std::string FBody;
  std::vector<std::string> FTargets;
  // Atomic because the trickling answer reads it on a server thread without taking FMutex.
  std::atomic<bool> FArret{false};
};

// Blanks around the number are accepted, blanks inside are not, and every part between dots needs
// at least one digit and nothing else.
TEST(VersionNumbers, Validity) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"1.4.0.12", true}, {" 1.2 ", true}, {"7", true},   {"1..2", false}, {".1.2", false},
               {"1.2.", false},    {"1.2b", false}, {"", false},   {"   ", false}, {"1. 2", false}};
  for (const Case& c : cases) EXPECT_EQ(NumeroVersionValide(c.text), c.valid) << "'" << c.text << "'";
}

TEST(VersionNumbers, ComparisonIsPartByPartAsNumbers) {
  struct Case {
    const char* left;
    const char* right;
    int expected;
  } cases[] = {
      {"1.2", "1.2.0.0", 0},       {"1.10.0.0", "1.9.9.9", 1}, {"1.2", "1.3", -1},
      {"2.0", "1.99.99", 1},       {"1.2b", "1.2", 0},          // a part is worth its leading digits
      {"1.99999999999", "1.0", 0}, // a part too large for an integer counts as 0
      {"0.0.0.1", "0.0.0.0", 1},   {" 3.1 ", "3.1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComparerVersions(c.left, c.right), c.expected) << c.left << " vs " << c.right;
    // Swapping the sides must only flip the sign, so each pair is tested in both orders.
    EXPECT_EQ(ComparerVersions(c.right, c.left), -c.expected) << c.right << " vs " << c.left;
  }
}

TEST(VersionNumbers, OwnVersionIsTheBuildVersion) {
  EXPECT_TRUE(NumeroVersionValide(TQuorvaneVersion::VersionExecutable()));
}

// What the callback received; a count of 0 means that no window would have been opened.
struct Shown {
  int count = 0;
  std::string actuelle, disponible, notes;
};

// The result is true only when a valid, newer version is published. An equal version is no error,
// while a bad number, an empty file or an HTTP status of 404 each gives its own message.
TEST(VersionCheck, PublishedFileOutcomes) {
  VersionServer server;
  struct Case {
    int status;
    std::string body;
    std::string own;
    bool result;
    std::string error;
    std::string notes; // empty: no window expected
  } cases[] = {
      {200, "1.2\r\n", "1.2.0.0", false, "", ""},
      {200, "1.10.0.0\r\nCorrections\nNouveaux exports\r\n\r\n", "1.9.9.9", true, "",
       "Corrections\nNouveaux exports"},
      {200, "1..2\nx", "1.0", false, "Numero de version distant absent ou invalide", ""},
      {200, ".1.2", "1.0", false, "Numero de version distant absent ou invalide", ""},
      {200, "1.2b", "1.0", false, "Numero de version distant absent ou invalide", ""},
      {200, "\xEF\xBB\xBF" "2.0\n", "1.0", true, "", kNouveautesParDefaut},
      {200, "  3.1  ", "0.0.0.0", true, "", kNouveautesParDefaut},
      {200, "", "1.0", false, "Fichier de version vide", ""},
      {404, "absent", "1.0", false, "Controle de version HTTP 404", ""},
  };
  for (const Case& c : cases) {
    server.Set(c.status, c.body);
    Shown shown;
    // Starts with a text so that a check without error is seen to clear it.
    std::string erreur = "old";
    const bool r = TQuorvaneVersion::VerifierMiseAJour(
        server.Url(), c.own,
        [&](const std::string& a, const std::string& d, const std::string& n) {
          ++shown.count;
          shown.actuelle = a;
          shown.disponible = d;
          shown.notes = n;
          // Declining does not turn the result into false: the rows with a newer version still
          // expect true.
          return false;
        },
        erreur);
    SCOPED_TRACE(c.body);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(erreur, c.error);
    // The window opens exactly once when there is something to show, never for an error or an
    // equal version.
    EXPECT_EQ(shown.count, c.notes.empty() ? 0 : 1);
    if (!c.notes.empty()) {
      EXPECT_EQ(shown.notes, c.notes);
      EXPECT_EQ(shown.actuelle, c.own);
    }
  }
  // A different query on every call, so that no cache answers.
  const std::vector<std::string> targets = server.Targets();
  // The loop below would pass without checking anything if no request had been recorded.
  ASSERT_FALSE(targets.empty());
  for (const std::string& t : targets)
    EXPECT_TRUE(std::regex_match(t, std::regex(R"(/quorvane-version\.txt\?controle=\d{17})"))) << t;
}

// Here the callback accepts, where the previous test declined, and the result is true in both.
TEST(VersionCheck, ChoiceOfTheUserDoesNotChangeTheResult) {
  VersionServer server;
  server.Set(200, "9.0\nNotes");
  std::string erreur;
  Shown shown;
  EXPECT_TRUE(TQuorvaneVersion::VerifierMiseAJour(
      server.Url(), "1.0",
      [&](const std::string&, const std::string& d, const std::string&) {
        shown.disponible = d;
        return true;
      },
      erreur));
  EXPECT_EQ(shown.disponible, "9.0");
  EXPECT_TRUE(erreur.empty());
}

TEST(VersionCheck, UnreachableOrMissingAddressIsAnError) {
  std::string unreachable;
  {
    VersionServer server;
    // The address outlives its server: at the end of this block the port is closed and nothing
    // listens on it.
    unreachable = server.Url();
  }
  // A closed port, no address, a text that is no address, and a host in a range reserved for
  // documentation, where no answer is expected.
  const std::string addresses[] = {unreachable, "", "pas une adresse", "http://192.0.2.1/quorvane-version.txt"};
  for (const std::string& url : addresses) {
    std::string erreur;
    int shown = 0;
    EXPECT_FALSE(TQuorvaneVersion::VerifierMiseAJour(
        url, "1.0", [&](const std::string&, const std::string&, const std::string&) { return ++shown > 0; }, erreur));
    // rfind with position 0 tests for a prefix. The reason after it differs from case to case, so
    // only the start is fixed.
    EXPECT_EQ(erreur.rfind("Controle de version impossible : ", 0), 0u) << url << " -> " << erreur;
    EXPECT_EQ(shown, 0);
  }
}

// Seconds a check took against the trickling server, with ADelai (0: the program's own).
double DureeContreServeurLent(VersionServer& AServer, std::chrono::milliseconds ADelai, std::string& AErreur) {
  const auto debut = std::chrono::steady_clock::now();
  int shown = 0;
  auto afficher = [&](const std::string&, const std::string&, const std::string&) { return ++shown > 0; };
  // A delay of 0 is not passed on: the argument is left out, so the default of VerifierMiseAJour
  // is what gets measured.
  const bool r = ADelai.count() == 0
                     ? TQuorvaneVersion::VerifierMiseAJour(AServer.UrlLente(), "1.0", afficher, AErreur)
                     : TQuorvaneVersion::VerifierMiseAJour(AServer.UrlLente(), "1.0", afficher, AErreur, ADelai);
  EXPECT_FALSE(r);
  EXPECT_EQ(shown, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

// A byte arrives every half second, so a limit on silence alone would never strike. With a
// deadline of 1.5 seconds, the lower bound shows that the check did not fail at once, and the
// upper bound leaves room for a slow machine.
TEST(VersionCheck, ATricklingServerIsCutAtTheDeadline) {
  VersionServer server;
  std::string erreur;
  const double duree = DureeContreServeurLent(server, std::chrono::milliseconds(1500), erreur);
  EXPECT_GE(duree, 1.0);
  EXPECT_LT(duree, 6.0);
  EXPECT_EQ(erreur.rfind("Controle de version impossible : ", 0), 0u) << erreur;
}

TEST(VersionCheck, TheWholeCheckEndsWithinEightSecondsByDefault) {
  VersionServer server;
  std::string erreur;
  const double duree = DureeContreServeurLent(server, std::chrono::milliseconds(0), erreur);
  EXPECT_GE(duree, 7.0);
  EXPECT_LT(duree, 14.0) << "the limit of the whole check, not of a stalled answer";
  EXPECT_EQ(erreur.rfind("Controle de version impossible : ", 0), 0u) << erreur;
}

// Two separate limits are tested: the size of the file that is accepted, and the length of the
// notes handed to the window.
TEST(VersionCheck, AFileBeyondTheCapIsRefusedAndTheNotesShownAreBounded) {
  VersionServer server;
  int shown = 0;
  std::string notes;
  auto afficher = [&](const std::string&, const std::string&, const std::string& n) {
    ++shown;
    notes = n;
    return false;
  };
  std::string erreur;
  // The version line takes 5 bytes, so the body is 5 bytes over the cap. The whole file is
  // refused, although its first line is a valid newer version.
  server.Set(200, "99.0\n" + std::string(kTailleMaxFichierVersion, 'x'));
  EXPECT_FALSE(TQuorvaneVersion::VerifierMiseAJour(server.Url(), "1.0", afficher, erreur));
  EXPECT_EQ(erreur.rfind("Controle de version impossible : ", 0), 0u) << erreur;
  EXPECT_EQ(shown, 0);

  // Within the cap, one unbroken line of notes is shown cut.
  server.Set(200, "99.0\n" + std::string(kTailleMaxFichierVersion - 100, 'y'));
  // This body is 95 bytes under the cap: 5 for the version line, plus the cap less 100.
  EXPECT_TRUE(TQuorvaneVersion::VerifierMiseAJour(server.Url(), "1.0", afficher, erreur)) << erreur;
  EXPECT_EQ(shown, 1);
  // The cut falls exactly at the limit and adds no mark of its own.
  EXPECT_EQ(notes, std::string(kNouveautesMaxCaracteres, 'y'));
}

} // namespace
} // namespace qv
