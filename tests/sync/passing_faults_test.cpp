// A passing fault of the service (5xx, 429, 408, a dropped connection) is tried again twice;
// a lasting one still fails its channel, and other refusals are never tried again.
#include "fakes/BridgeFixture.h"
#include "fakes/FakeBridgeService.h"
#include "store/DataModule.h"
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/BridgeClient.h"
#include "sync/SyncDriver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Waits = std::vector<milliseconds>;

const std::string kIbanA = "FR7610000000000000000000001";
const std::string kIbanB = "FR7620000000000000000000002";
const char* const kTransactions = "/v3/aggregation/transactions";

FakeJson Account(const std::string& id, const std::string& iban, const std::string& item) {
  return {{"id", std::stoll(id)},      {"name", "Compte " + id}, {"type", "checking"},
          {"item_id", std::stoll(item)}, {"provider_id", 7},       {"balance", 10.5},
          {"currency_code", "EUR"},      {"iban", iban},           {"last_refresh_status", "successful"},
          {"updated_at", "2024-03-31T08:00:00.000Z"}};
}

// Without a given update time a line counts as updated at noon on its own date. A test that
// synchronises several times passes later ones.
FakeJson Tx(long long id, const std::string& acc, const std::string& date, double amount,
            const std::string& updated = {}) {
  return {{"id", id},          {"account_id", std::stoll(acc)}, {"clean_description", "LIBELLE " + std::to_string(id)},
          {"amount", amount},  {"currency_code", "EUR"},        {"date", date},
          {"updated_at", updated.empty() ? date + "T12:00:00.000Z" : updated}};
}

class PassingFaultsTest : public ::testing::Test {
protected:
  FakeBridgeService fake;
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm;
  std::string token;

  void SetUp() override {
    dm = OpenSilentStoreOnFake(fake, folder);
    fake.SetPageSize(2);
    fake.SetAccounts(FakeJson::array({Account("100", kIbanA, "10"), Account("200", kIbanB, "20")}));
    // Three lines on account 100 at two a page make two requests, and the single line of account
    // 200 makes one. The request counts in the tests below start from these three.
    fake.SetTransactions(FakeJson::array({Tx(1001, "100", "2024-03-01", -1), Tx(1002, "100", "2024-03-02", -2),
                                          Tx(1003, "100", "2024-03-03", -3), Tx(2001, "200", "2024-03-04", -4)}));
    // The token is fetched before any test adds a fault, so only a test that asks for a new one
    // can meet a fault on that path.
    token = ObtenirTokenBridge(*dm, "", "societe-test");
    ASSERT_FALSE(token.empty());
  }
  long long Count(const std::string& sql) { return CountRows(dm->Db(), sql); }
  std::vector<std::string> NouvellesTentatives() { return LogMessages(dm->Db(), "nouvelle tentative"); }
  // Requests are counted per run because they are cleared here. The recorded waits and the log are
  // not, so a test that synchronises several times sees them add up.
  TBilanSynchro Sync() {
    fake.ClearRequests();
    return synchroniser_tout(*dm, token, kLignesMaxSynchro);
  }
};

TEST_F(PassingFaultsTest, APassingFaultIsTriedAgainAndTheRunStoresEverything) {
  // The first wait is 2 seconds and the second 10, unless the service gives its own delay:
  // Retry-After 7 makes the first wait 7 seconds.
  struct Case {
    const char* name;
    FakeFaultKind kind;
    int status;
    std::string retryAfter;
    int times;
    Waits waits;
    const char* cause; // in the retry line
  } cases[] = {
      {"a 500", FakeFaultKind::Status, 500, "", 1, {seconds(2)}, "HTTP 500"},
      {"a 503 twice", FakeFaultKind::Status, 503, "", 2, {seconds(2), seconds(10)}, "HTTP 503"},
      {"a 429 with Retry-After", FakeFaultKind::Status, 429, "7", 1, {seconds(7)}, "HTTP 429"},
      {"a 429 without Retry-After", FakeFaultKind::Status, 429, "", 1, {seconds(2)}, "HTTP 429"},
      {"a 408", FakeFaultKind::Status, 408, "", 1, {seconds(2)}, "HTTP 408"},
      {"a dropped connection", FakeFaultKind::Drop, 200, "", 1, {seconds(2)}, ""},
  };
  std::size_t waitsBefore = 0, linesBefore = 0;
  long long base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four new lines a run, each run's later than the last.
    base += 10000;
    // base goes up by 10000 a case, which gives both new ids and a new day: the third case has ids
    // 30001 to 30004, updated on 2024-04-03. The day is written with one digit after the zero, so
    // the table can hold nine cases at most.
    const std::string upd = "2024-04-0" + std::to_string(base / 10000) + "T12:00:00.000Z";
    fake.SetTransactions(FakeJson::array({Tx(base + 1, "100", "2024-03-01", -1, upd), Tx(base + 2, "100", "2024-03-02", -2, upd),
                                          Tx(base + 3, "100", "2024-03-03", -3, upd), Tx(base + 4, "200", "2024-03-04", -4, upd)}));
    const long long stored = Count("SELECT COUNT(*) FROM T_ECRITURES");
    // Removes the fault of the case before, so that only this case's fault is met.
    fake.ClearFaults();
    FakeFault f;
    f.path = kTransactions;
    f.nth = 2; // the second page of channel 100
    f.times = c.times;
    f.kind = c.kind;
    f.status = c.status;
    f.retryAfter = c.retryAfter;
    fake.AddFault(f);

    const TBilanSynchro b = Sync();
    EXPECT_TRUE(b.Succes) << b.Detail;
    EXPECT_EQ(b.NbNouvellesEcritures, 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), stored + 4);
    // Three pages, each once, and the page that failed once more per fault.
    EXPECT_EQ(int(fake.RequestsTo(kTransactions).size()), 3 + c.times);

    // The list holds the waits of all the cases so far. The second case starts at index 1, after
    // the single wait of the first, and must find 2 and 10 seconds there.
    const Waits all = fake.RetryWaits();
    ASSERT_EQ(all.size(), waitsBefore + c.waits.size());
    EXPECT_EQ(Waits(all.begin() + long(waitsBefore), all.end()), c.waits);
    waitsBefore = all.size();
    const auto lines = NouvellesTentatives();
    ASSERT_EQ(lines.size(), linesBefore + c.waits.size());
    for (std::size_t k = linesBefore; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].rfind("Bridge GET /v3/aggregation/transactions?", 0), 0u) << lines[k];
      // A dropped connection has no HTTP status, so its cause is empty and this check accepts any
      // text; the start of the line and the try number are still checked.
      EXPECT_NE(lines[k].find(c.cause), std::string::npos) << lines[k];
      // The first request is try 1 and is not announced, so the first retry line says 2 and the
      // second says 3. The count starts again with each case.
      EXPECT_NE(lines[k].find("(essai " + std::to_string(k - linesBefore + 2) + " sur 3)"), std::string::npos)
          << lines[k];
    }
    linesBefore = lines.size();
  }
}

TEST_F(PassingFaultsTest, AFaultThatOutlastsTheTriesFailsItsChannelAndStoresNothingOfIt) {
  FakeFault f;
  f.path = kTransactions;
  f.nth = 2;
  // Three faults use up the first request and both retries. With two, the last try would succeed,
  // as in the case "a 503 twice".
  f.times = 3;
  f.status = 502;
  fake.AddFault(f);
  const TBilanSynchro b = Sync();
  EXPECT_FALSE(b.Succes);
  ASSERT_EQ(b.CanauxIncomplets.size(), 1u);
  EXPECT_NE(b.CanauxIncomplets[0].find("account_id=100"), std::string::npos);
  // The first page of channel 100 did arrive, but its lines are not stored without the rest.
  // Channel 200 is still synchronised.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIbanA + "'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIbanB + "'"), 1);
  EXPECT_EQ(fake.RetryWaits(), (Waits{seconds(2), seconds(10)}));
  EXPECT_EQ(NouvellesTentatives().size(), 2u);
  // Channel 100's first page, its second three times, then channel 200.
  EXPECT_EQ(fake.RequestsTo(kTransactions).size(), 5u);
}

TEST_F(PassingFaultsTest, OtherRefusalsAreNeverTriedAgain) {
  for (int status : {400, 403, 404, 409, 415, 422}) {
    SCOPED_TRACE(status);
    fake.ClearFaults();
    FakeFault f;
    f.path = kTransactions;
    f.status = status;
    fake.AddFault(f);
    const TBilanSynchro b = Sync();
    EXPECT_FALSE(b.Succes);
    // Channel 100 is refused at its first page, so its second is not asked for. The fault is used
    // up by then and channel 200 gets its answer.
    EXPECT_EQ(fake.RequestsTo(kTransactions).size(), 2u); // channel 100 once, then channel 200
  }
  // Checked after the loop: waits and log lines add up over the runs, so an empty list covers all
  // six statuses.
  EXPECT_TRUE(fake.RetryWaits().empty());
  EXPECT_TRUE(NouvellesTentatives().empty());
}

TEST_F(PassingFaultsTest, TheTokenAndTheAccountListAreTriedAgainToo) {
  FakeFault liste;
  liste.path = "/v3/aggregation/accounts";
  liste.status = 503;
  fake.AddFault(liste);
  FakeFault jeton;
  jeton.path = "/v3/aggregation/authorization/token";
  jeton.kind = FakeFaultKind::Drop;
  fake.AddFault(jeton);
  std::vector<std::string> etapes;
  // The callback writes into a local vector, which is why it is taken off again at the end of the
  // test.
  dm->FOnSyncProgress = [&etapes](const std::string& e) { etapes.push_back(e); };
  std::string nouveau;
  ASSERT_TRUE(RafraichirTokenBridge(*dm, "societe-test", nouveau));
  // Sync uses the fixture's token, so the refreshed one has to be put there first.
  token = nouveau;
  const TBilanSynchro b = Sync();
  EXPECT_TRUE(b.Succes) << b.Detail;
  EXPECT_TRUE(b.ListeComptesRafraichie);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), 4);
  // Tries are counted for each request on its own: the token and the account list each wait a
  // first 2 seconds, where a shared count would give 2 and then 10.
  EXPECT_EQ(fake.RetryWaits(), (Waits{seconds(2), seconds(2)}));
  EXPECT_EQ(NouvellesTentatives().size(), 2u);
  // A window shows why it waits.
  EXPECT_EQ(std::count(etapes.begin(), etapes.end(), "Service Bridge indisponible : nouvelle tentative dans 2 s..."), 2);
  dm->FOnSyncProgress = nullptr;
}

TEST_F(PassingFaultsTest, AServiceAskingToComeBackLaterFailsTheRequestAtOnceAndSaysWhen) {
  FakeFault f;
  f.path = kTransactions;
  f.nth = 2;
  f.status = 429;
  // Delays of 7 and 60 seconds are waited out in other tests; an hour is not, and the request
  // fails without a second try.
  f.retryAfter = "3600"; // a quota for the day
  fake.AddFault(f);
  const TBilanSynchro b = Sync();
  EXPECT_FALSE(b.Succes);
  ASSERT_EQ(b.CanauxIncomplets.size(), 1u);
  EXPECT_NE(b.CanauxIncomplets[0].find("account_id=100"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIbanB + "'"), 1);
  EXPECT_TRUE(fake.RetryWaits().empty());
  EXPECT_TRUE(NouvellesTentatives().empty());
  // Two pages of channel 100, the second of them refused, and one of channel 200.
  EXPECT_EQ(fake.RequestsTo(kTransactions).size(), 3u); // the page asked once
  // The text searched for stops just before the time of day, which changes from run to run. The
  // end of the message is checked separately below.
  const auto dits = LogMessages(dm->Db(), "le service demande de revenir dans 3600 s (vers ");
  ASSERT_EQ(dits.size(), 1u);
  EXPECT_EQ(dits[0].rfind("Bridge GET /v3/aggregation/transactions?", 0), 0u) << dits[0];
  EXPECT_NE(dits[0].find("HTTP 429"), std::string::npos) << dits[0];
  EXPECT_NE(dits[0].find(") : requete non renvoyee"), std::string::npos) << dits[0];
}

TEST_F(PassingFaultsTest, AnAnswerThatHangsIsNotAskedAgain) {
  const HttpTransportLimits saved = TransportLimits();
  HttpTransportLimits quick = saved;
  // The client gives up after 1 second of silence while the fake stays silent for 4, so it is the
  // client's limit that ends the request.
  quick.lowSpeedSeconds = 1;
  SetTransportLimits(quick);
  FakeFault f;
  f.path = kTransactions;
  f.nth = 2;
  f.kind = FakeFaultKind::Slow;
  f.stallSeconds = 4;
  fake.AddFault(f);
  const TBilanSynchro b = Sync();
  // Put back before the first check: a failing ASSERT leaves the test at once and would otherwise
  // keep the short limit in force for the tests that follow.
  SetTransportLimits(saved);
  EXPECT_FALSE(b.Succes);
  ASSERT_EQ(b.CanauxIncomplets.size(), 1u);
  EXPECT_NE(b.CanauxIncomplets[0].find("account_id=100"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIbanB + "'"), 1);
  // Unlike a dropped connection, an answer that stalls has already cost its waiting time and is
  // given up at the first try.
  EXPECT_TRUE(fake.RetryWaits().empty());
  EXPECT_TRUE(NouvellesTentatives().empty());
  EXPECT_EQ(fake.RequestsTo(kTransactions).size(), 3u);
}

TEST_F(PassingFaultsTest, ARunWaitsThreeMinutesAtMostThenFaultsAreNoLongerTried) {
  // Starts the run's allowance of 180 seconds of waiting. Sync does not renew it, which the second
  // call below relies on.
  NouveauBudgetAttentes(*dm);
  FakeFault f;
  f.path = kTransactions;
  f.nth = 0; // every page, for as long as the fault lasts
  f.status = 503;
  f.retryAfter = "60";
  fake.AddFault(f);
  TBilanSynchro b = Sync();
  EXPECT_FALSE(b.Succes);
  EXPECT_EQ(b.CanauxIncomplets.size(), 2u);
  // Channel 100 waits twice, channel 200 once: the next wait would pass the 3 minutes.
  EXPECT_EQ(fake.RetryWaits(), (Waits{seconds(60), seconds(60), seconds(60)}));
  // Channel 100 asks three times with two waits, 120 seconds in all. Channel 200 asks, waits up to
  // 180 seconds and asks again; one more wait would make 240, so it stops at two requests.
  EXPECT_EQ(fake.RequestsTo(kTransactions).size(), 5u);
  const char* const kEpuise = "HTTP 503 ; les 180 s d'attente permises a une synchronisation sont epuisees : plus "
                              "aucun incident n'est retente dans cette synchronisation";
  ASSERT_EQ(LogMessages(dm->Db(), kEpuise).size(), 1u);
  EXPECT_EQ(NouvellesTentatives().size(), 3u);

  // Still in that run's budget: asked once each, and not said again.
  b = Sync();
  // The service still fails every page, but with nothing left to wait with, each channel gives up
  // after its first request.
  EXPECT_EQ(fake.RequestsTo(kTransactions).size(), 2u);
  EXPECT_EQ(fake.RetryWaits().size(), 3u);
  EXPECT_EQ(LogMessages(dm->Db(), kEpuise).size(), 1u);

  // A new run has its own.
  NouveauBudgetAttentes(*dm);
  fake.ClearFaults();
  FakeFault une;
  une.path = kTransactions;
  une.status = 503;
  fake.AddFault(une);
  b = Sync();
  EXPECT_TRUE(b.Succes) << b.Detail;
  // The two failed runs stored nothing, so all four lines come from this one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), 4);
  // Three waits from the first run and one from this. The new one is back to 2 seconds because
  // this fault carries no Retry-After.
  EXPECT_EQ(fake.RetryWaits().size(), 4u);
  EXPECT_EQ(fake.RetryWaits().back(), seconds(2));
}

// The reference for the other tests: three requests for the three pages, and neither a wait nor a
// log line when nothing goes wrong.
TEST_F(PassingFaultsTest, WithoutAFaultNothingWaitsAndNothingIsSaid) {
  const TBilanSynchro b = Sync();
  EXPECT_TRUE(b.Succes);
  EXPECT_EQ(fake.RequestsTo(kTransactions).size(), 3u);
  EXPECT_TRUE(fake.RetryWaits().empty());
  EXPECT_TRUE(NouvellesTentatives().empty());
}

} // namespace
} // namespace qv::test
