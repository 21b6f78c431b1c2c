/*
 * Runs whole synchronisations against a fake Bridge service and an SQLite store in a temporary
 * folder. A test loads accounts and transactions into the fake, calls Sync, then checks the stored
 * lines, the requests the fake received, the log and the returned summary. Store and fake both
 * persist within a test, so later runs are incremental and depend on what earlier ones stored. A
 * second fixture leaves the service out and calls the driver's routines directly on the store and
 * the in-memory tables.
 */
#include "fakes/BridgeFixture.h"
#include "fakes/FakeBridgeService.h"
#include "platform/DateForms.h"
#include "platform/InstallationSettings.h"
#include "store/DataModule.h"
#include "support/SyncTestData.h"
#include "support/TestSupport.h"
#include "sync/BridgeClient.h"
#include "sync/SyncDriver.h"
#include "sync/Twins.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::test {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Builds an account as the service would send it. Ids go through stoll, so they must be strings of
// digits.
FakeJson Account(const std::string& id, const std::string& iban, const std::string& item,
                 const std::string& type = "checking", const std::string& status = "successful") {
  FakeJson a = {{"id", std::stoll(id)}, {"name", "Compte " + id}, {"type", type}, {"item_id", std::stoll(item)},
                {"provider_id", 7},    {"balance", 10.5},        {"currency_code", "EUR"},
                {"last_refresh_status", status}, {"updated_at", "2024-03-31T08:00:00.000Z"}};
  // Without an IBAN the key is absent altogether, not present and empty. Cards and loans in these
  // tests arrive that way.
  if (!iban.empty()) a["iban"] = iban;
  return a;
}

// Unless told otherwise a transaction was updated at noon of its own day. The starting points
// expected in later requests, such as 2024-03-02T12:00:00.000Z, follow from that.
FakeJson Tx(const std::string& id, const std::string& acc, const std::string& date, double amount,
            const std::string& desc, const std::string& updated = {}) {
  return {{"id", std::stoll(id)},
          {"account_id", std::stoll(acc)},
          {"clean_description", desc},
          {"provider_description", "PRLV " + desc},
          {"amount", amount},
          {"currency_code", "EUR"},
          {"operation_type", "card"},
          {"date", date},
          {"booking_date", date},
          {"value_date", date},
          {"transaction_date", date},
          {"updated_at", updated.empty() ? date + "T12:00:00.000Z" : updated},
          {"deleted", false},
          {"future", false}};
}

// Declares the fake and the folder before the store, so that both are still there when the store
// is destroyed.
class SyncDriverTest : public ::testing::Test {
protected:
  FakeBridgeService fake;
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm;
  std::string token;
  std::vector<std::string> progress;

  void SetUp() override {
    dm = OpenSilentStoreOnFake(fake, folder);
    // Uses up the first token the fake issues, so a test begins with exactly one issued token.
    token = ObtenirTokenBridge(*dm, "", "societe-test");
    // A fatal failure in SetUp makes the framework skip the test body, so no test goes on with an
    // empty token.
    ASSERT_FALSE(token.empty());
    dm->FOnSyncProgress = [this](const std::string& s) { progress.push_back(s); };
  }
  SQLite::Database& db() { return dm->Db(); }
  // Clears the recorded requests first, so what Fetches returns concerns the latest run alone.
  // Stored lines, log and token carry over from run to run.
  TBilanSynchro Sync() {
    fake.ClearRequests();
    return synchroniser_tout(*dm, token, kLignesMaxSynchro);
  }
  long long Count(const std::string& sql) { return CountRows(db(), sql); }
  // The default condition "1" is true for each row. Ids come in order of insertion.
  std::vector<std::string> Ids(const std::string& where = "1") {
    std::vector<std::string> ids;
    for (const auto& r : Rows(db(), "SELECT id_bridge FROM T_ECRITURES WHERE " + where + " ORDER BY ecriture_id"))
      ids.push_back(r[0]);
    return ids;
  }
  // account_id -> since sent ("-" when absent), per transactions request.
  std::vector<std::pair<std::string, std::string>> Fetches() {
    // A missing since means that the channel was asked for its full history; a value means an
    // incremental fetch.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : fake.RequestsTo("/v3/aggregation/transactions"))
      if (r.HasParam("account_id")) out.emplace_back(r.Param("account_id"), r.HasParam("since") ? r.Param("since") : "-");
    return out;
  }
  // Describes lines without their ids. When two channels carry the same movement, the test can
  // then require one copy without saying which channel's copy it is.
  std::vector<std::string> Movements() {
    std::vector<std::string> out;
    for (const auto& r : Rows(db(), "SELECT date_ecriture, amount, description FROM T_ECRITURES "
                                    "ORDER BY date_ecriture, description"))
      out.push_back(r[0] + " " + r[1] + " " + r[2]);
    return out;
  }
};

TEST_F(SyncDriverTest, FirstThenIncrementalSynchronisation) {
  // Account 101 is a card without an IBAN. It shares item 10 with account 100, and its lines are
  // stored under that account's IBAN followed by CB01, with " / CARTE" added to the bank name.
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001", "10"), Account("101", "", "10", "card"),
                    Account("300", "FR7630000000000000000000003", "30")}));
  fake.SetTransactions(FakeJson::array({Tx("1", "100", "2024-03-01", -10.5, "SHOP"), Tx("2", "100", "2024-03-02", 1500, "SALAIRE"),
                        Tx("3", "101", "2024-03-02", -4.2, "CB BOULANGERIE"),
                        Tx("4", "300", "2024-03-03", -60, "ASSURANCE")}));
  const TBilanSynchro first = Sync();
  EXPECT_TRUE(first.Succes);
  EXPECT_EQ(first.NbNouvellesEcritures, 4);
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 4);
  EXPECT_EQ(Rows(db(), "SELECT id_bridge, iban, bank_name FROM T_ECRITURES ORDER BY id_bridge"),
            (Table{{"1", "FR7610000000000000000000001", "Provider 7"},
                   {"2", "FR7610000000000000000000001", "Provider 7"},
                   {"3", "FR7610000000000000000000001CB01", "Provider 7 / CARTE"},
                   {"4", "FR7630000000000000000000003", "Provider 7"}}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 4);
  EXPECT_EQ(Rows(db(), "SELECT account_id, nb_ecritures_inserees FROM T_HISTORIQUE_IMPORTS ORDER BY iban"),
            (Table{{"100", "2"}, {"101", "1"}, {"300", "1"}}));
  // Nothing is stored yet, so no request carries a starting point.
  EXPECT_EQ(Fetches(), (std::vector<std::pair<std::string, std::string>>{{"100", "-"}, {"101", "-"}, {"300", "-"}}));
  EXPECT_EQ(LogMessages(db(), "Première synchro").size(), 1u);
  EXPECT_EQ(LogMessages(db(), ": BOOTSTRAP (jamais synchronisé)").size(), 3u);
  EXPECT_EQ(Rows(db(), "SELECT derniere_sync_nb FROM T_IDENTIFICATION_SOCIETE"), (Table{{"4"}}));
  // Progress counts IBANs, with the card's derived IBAN among them, hence 3.
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Synchronisation IBAN FR7610000000000000000000001 (1/3)..."),
            progress.end());
  EXPECT_EQ(LogMessages(db(), "=== Synchronisation terminée ===").size(), 1u);

  // Two new movements; the service's since is strict, so only lines updated after it come.
  fake.SetTransactionsOf("100", FakeJson::array({Tx("1", "100", "2024-03-01", -10.5, "SHOP"), Tx("2", "100", "2024-03-02", 1500, "SALAIRE"),
                                 Tx("5", "100", "2024-03-05", -7, "PHARMACIE")}));
  fake.SetTransactionsOf("300", FakeJson::array({Tx("4", "300", "2024-03-03", -60, "ASSURANCE"), Tx("6", "300", "2024-03-06", -3, "PEAGE")}));
  const TBilanSynchro second = Sync();
  EXPECT_TRUE(second.Succes);
  EXPECT_EQ(second.NbNouvellesEcritures, 2);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  // The starting point of a channel is the newest updated_at stored for its IBAN. The card is
  // asked again from its own line of 2 March.
  EXPECT_EQ(Fetches(), (std::vector<std::pair<std::string, std::string>>{
                           {"100", "2024-03-02T12:00:00.000Z"},
                           {"101", "2024-03-02T12:00:00.000Z"},
                           {"300", "2024-03-03T12:00:00.000Z"}}));
  // 3 rows from the first run and 2 from this one: the card brought nothing new, so it gets no
  // import row.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_HISTORIQUE_IMPORTS"), 5);
  // Holds the count of the last run that brought lines, not a running total, so 4 is replaced by
  // 2.
  EXPECT_EQ(Rows(db(), "SELECT derniere_sync_nb FROM T_IDENTIFICATION_SOCIETE"), (Table{{"2"}}));

  // Nothing new: the stored status stays and is read back.
  const QDateTime avant = dm->FDateDerniereSync;
  // A run without new lines must not overwrite the stored count and date, or the user would lose
  // sight of when lines last arrived.
  EXPECT_EQ(Sync().NbNouvellesEcritures, 0);
  EXPECT_EQ(Rows(db(), "SELECT derniere_sync_nb FROM T_IDENTIFICATION_SOCIETE"), (Table{{"2"}}));
  // Compared to the second, which is as fine as the stored text goes.
  EXPECT_EQ(dm->FDateDerniereSync.toString("yyyy-MM-dd HH:mm:ss"), avant.toString("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(LogMessages(db(), "0 nouvelle ecriture : statut derniere synchro active conserve").size(), 1u);
}

// The whole log of a run: no token, no client secret, no Authorization.
void ExpectNoSecretInLog(SQLite::Database& db, const FakeBridgeService& fake) {
  // In SQLite a NULL operand turns the whole concatenation into NULL. COALESCE keeps the other
  // parts of such a row visible to the search.
  for (const auto& r : Rows(db, "SELECT operation || '|' || COALESCE(message, '') || '|' || COALESCE(resultat, '') "
                                "FROM T_LOG_OPERATIONS")) {
    // Goes through the tokens the fake has issued, so a renewed one is looked for as well as the
    // first.
    for (const std::string& t : fake.IssuedTokens()) EXPECT_EQ(r[0].find(t), std::string::npos) << r[0];
    EXPECT_EQ(r[0].find(fake.ClientSecret()), std::string::npos) << r[0];
    EXPECT_EQ(r[0].find("Bearer"), std::string::npos) << r[0];
  }
}

TEST_F(SyncDriverTest, HostileAnswersFailOnlyTheirIbanAndTheRunSaysWhich) {
  const std::string a = "FR7610000000000000000000001", b = "FR7620000000000000000000002";
  // Accounts 100 and 200 belong to different IBANs, so the fault of one must leave the other
  // intact. Account 300 is a loan without an IBAN.
  fake.SetAccounts(FakeJson::array({Account("100", a, "10"), Account("200", b, "20"), Account("300", "", "20", "loan")}));
  // A case spoils channel 200 either with one malformed line or with an oversized body; motif is
  // the reason that must reach both the summary and the log.
  struct Case {
    const char* name;
    const char* line; // added to channel 200, or empty
    bool huge;
    const char* motif;
  } cases[] = {
      {"credit 1e300", R"({"id": 2077, "account_id": 200, "amount": 1e300, "date": "2024-03-09", "updated_at": "2024-03-09T12:00:00Z"})",
       false, "Transaction 2077 : montant '1e300' hors limites"},
      {"20 digits", R"({"id": 2078, "account_id": 200, "amount": -98765432109876543210, "date": "2024-03-09"})", false,
       "Transaction 2078 : montant '-98765432109876543210' hors limites"},
      {"id missing", R"({"account_id": 200, "amount": 5, "date": "2024-03-09"})", false, "Transaction sans identifiant"},
      {"id an array", R"({"id": [2079], "account_id": 200, "amount": 5, "date": "2024-03-09"})", false,
       "Transaction sans identifiant"},
      {"huge body", "", true, "Reponse du service trop volumineuse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db().exec("DELETE FROM T_ECRITURES");
    dm->FDMemTableHistoriqueBancaire.EmptyDataSet();
    // The log is kept from case to case, so the query below must count only entries added after
    // this point.
    const long long debutLog = Count("SELECT COALESCE(MAX(log_id), 0) FROM T_LOG_OPERATIONS");
    fake.SetTransactions(FakeJson::array({Tx("1001", "100", "2024-03-01", -10, "SHOP"), Tx("2001", "200", "2024-03-02", -20, "RENT"),
                                          Tx("2002", "200", "2024-03-03", 30, "VIREMENT")}));
    // Added as raw text so that the odd number or id reaches the driver exactly as written, not as
    // a JSON library would format it.
    if (*c.line) fake.AddTransactionRaw(c.line);
    fake.ClearFaults();
    if (c.huge) {
      FakeFault f;
      f.path = "/v3/aggregation/transactions";
      f.nth = 2; // channel 200 comes second (IBAN order)
      f.kind = FakeFaultKind::Huge;
      // One byte over the accepted size, the smallest body that has to be refused.
      f.bytes = kOctetsMaxPage + 1;
      fake.AddFault(f);
    }
    const TBilanSynchro bilan = Sync();
    EXPECT_FALSE(bilan.Succes);
    EXPECT_EQ(Ids(), (std::vector<std::string>{"1001"})); // nothing of IBAN b
    EXPECT_NE(bilan.Detail.find(c.motif), std::string::npos) << bilan.Detail;
    // instr compares exact text, while LIKE ignores ASCII case and gives % and _ a special
    // meaning. A position of 1 means that the message begins with that text.
    SQLite::Statement echec(db(), "SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE operation = 'SYNCHRO' AND "
                                  "resultat = 'ECHEC' AND instr(message, :debut) = 1 AND instr(message, :motif) > 0 "
                                  "AND log_id > :log");
    // The cast selects one bind overload: long long and int64_t can be different types, and the
    // call would then be ambiguous.
    echec.bind(":log", static_cast<int64_t>(debutLog));
    echec.bind(":debut", "Canal account_id=200 (IBAN " + b + ") incomplet : ");
    echec.bind(":motif", std::string(c.motif));
    ASSERT_TRUE(echec.executeStep());
    EXPECT_EQ(echec.getColumn(0).getInt(), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE amount IS NULL OR abs(amount) >= 1e13"), 0);
  }
  fake.ClearFaults();
  // A loan has no IBAN: it is never fetched, and every run says so once.
  EXPECT_EQ(LogMessages(db(), "Compte sans IBAN non synchronise : account_id=300 ; Compte 300 ; type=loan").size(),
            std::size(cases));
  // Covers the last run only, because Sync clears the requests before it starts.
  for (const auto& [acc, since] : Fetches()) EXPECT_NE(acc, "300");
  ExpectNoSecretInLog(db(), fake);
}

TEST_F(SyncDriverTest, TheTextNullEndsEveryListAndTheRunSucceeds) {
  fake.SetListEnd(test::FakeListEnd::Text);
  // One line per page, so the second line arrives only if the driver follows the paging, and the
  // end marker is met after a real move from page to page.
  fake.SetPageSize(1);
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001", "10")}));
  fake.SetTransactions(FakeJson::array({Tx("1", "100", "2024-03-01", -1, "A"), Tx("2", "100", "2024-03-02", -2, "B")}));
  const TBilanSynchro bilan = Sync();
  EXPECT_TRUE(bilan.Succes) << bilan.Detail;
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
  // The end must be taken as a normal end. An interruption in the log would mean that the marker
  // had been read as something else.
  EXPECT_TRUE(LogMessages(db(), "Pagination interrompue").empty());
}

TEST_F(SyncDriverTest, ATokenThatStopsMidRunIsRenewedOnceForTheRestOfTheRun) {
  // Single-line pages turn six lines into at least six requests, enough for the token to stop in
  // the middle of a channel.
  fake.SetPageSize(1);
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001", "10"),
                                    Account("200", "FR7620000000000000000000002", "20")}));
  fake.SetTransactions(FakeJson::array({Tx("1001", "100", "2024-03-01", -1, "A"), Tx("1002", "100", "2024-03-02", -2, "B"),
                                        Tx("1003", "100", "2024-03-03", -3, "C"), Tx("2001", "200", "2024-03-01", -4, "D"),
                                        Tx("2002", "200", "2024-03-02", -5, "E"), Tx("2003", "200", "2024-03-03", -6, "F")}));
  ASSERT_EQ(fake.IssuedTokens().size(), 1u);
  fake.SetTokenRequestLimit(5); // the list's three requests, then the first two pages of channel 100
  const TBilanSynchro bilan = Sync();
  EXPECT_TRUE(bilan.Succes) << bilan.Detail;
  // Six lines means that the refused page was asked for again with the new token, not skipped.
  EXPECT_EQ(bilan.NbNouvellesEcritures, 6);
  ASSERT_EQ(fake.IssuedTokens().size(), 2u);
  const std::string renouvele = fake.IssuedTokens()[1];
  std::vector<int> statuts;
  for (const auto& r : fake.RequestsTo("/v3/aggregation/transactions")) statuts.push_back(r.status);
  // One refusal in the whole run: once renewed, the token is used for the pages that follow and
  // for channel 200.
  EXPECT_EQ(std::count(statuts.begin(), statuts.end(), 401), 1);
  const auto pages = fake.RequestsTo("/v3/aggregation/transactions");
  EXPECT_EQ(pages.back().Header("Authorization"), "Bearer " + renouvele); // later channels use the new one
  ExpectNoSecretInLog(db(), fake);

  // A service that refuses every token: one renewal per channel at most, the run fails.
  fake.SetTokenRequestLimit(0);
  // The position 0 makes the fault hit each request on this path, so a new token does not help and
  // the driver has to give up.
  FakeFault f;
  f.path = "/v3/aggregation/transactions";
  f.nth = 0;
  f.status = 401;
  fake.AddFault(f);
  const std::size_t avant = fake.IssuedTokens().size();
  const TBilanSynchro refuse = Sync();
  fake.ClearFaults();
  EXPECT_FALSE(refuse.Succes);
  // Two channels and at most one renewal for each, so at most 2 new tokens. Without such a limit,
  // the driver could go on asking for tokens for as long as the service refuses them.
  EXPECT_LE(fake.IssuedTokens().size() - avant, 2u);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), 6);
  ExpectNoSecretInLog(db(), fake);
}

TEST_F(SyncDriverTest, TwoNewChannelsOfOneIbanStoreEachMovementOnce) {
  const std::string iban = "FR7610000000000000000000001";
  // Two accounts of different items carry the same IBAN, and neither has any stored line, so both
  // count as new in the same run.
  fake.SetAccounts(FakeJson::array({Account("100", iban, "10"), Account("200", iban, "20")}));
  fake.SetTransactions(FakeJson::array({Tx("1001", "100", "2024-03-01", -10, "SHOP"), Tx("1002", "100", "2024-03-02", -20, "RENT"),
                        Tx("1003", "100", "2024-03-03", -5, "CAFE"), Tx("2001", "200", "2024-03-02", -20, "RENT"),
                        Tx("2002", "200", "2024-03-02", -7, "OTHER"), Tx("2003", "200", "2024-03-03", -5, "CAFE")}));
  const TBilanSynchro b = Sync();
  EXPECT_TRUE(b.Succes);
  // 2001 repeats 1002 and 2003 repeats 1003. The ids differ, so the match has to rest on day,
  // amount and text. Six lines received make four movements.
  EXPECT_EQ(Movements(), (std::vector<std::string>{"2024-03-01 -10.0 SHOP", "2024-03-02 -7.0 OTHER",
                                                   "2024-03-02 -20.0 RENT", "2024-03-03 -5.0 CAFE"}));
  // Each of the two channels leaves its own line in the log about how it was filtered.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE operation = 'NOUVEAU_CANAL' AND resultat = 'INFO' "
                  "AND source = 'Synchro' AND message LIKE 'IBAN " + iban + ", canal account_id=%'"),
            2);
}

TEST_F(SyncDriverTest, AnAccountListThatCannotBeReadMakesTheRunFail) {
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001", "10")}));
  fake.SetTransactions(FakeJson::array({Tx("1", "100", "2024-03-01", -1, "A")}));
  // Must succeed first: it gives the driver the list of accounts that the failing run falls back
  // on.
  ASSERT_TRUE(Sync().Succes);
  fake.SetTransactionsOf("100", FakeJson::array({Tx("1", "100", "2024-03-01", -1, "A"), Tx("2", "100", "2024-03-02", -2, "B")}));
  FakeFault f;
  f.path = "/v3/aggregation/accounts";
  f.nth = 0;
  fake.AddFault(f);
  const TBilanSynchro b = Sync();
  fake.ClearFaults();
  // The previous list is used, so the known channel is still brought up to date.
  EXPECT_FALSE(b.Succes);
  // The stale list is reported by a flag of its own. The run counts as failed although its one
  // channel went well, because an account opened since would go unnoticed.
  EXPECT_FALSE(b.ListeComptesRafraichie);
  EXPECT_EQ(b.NbNouvellesEcritures, 1);
  EXPECT_NE(b.Detail.find("liste des comptes Bridge non rafraichie"), std::string::npos);
}

// Follows one IBAN through a change of connection in four steps: new channel ignored while the old
// one is active, new channel taken over, old one filtered, old one brought back. Each step relies
// on the store left by the step before.
TEST_F(SyncDriverTest, ABankConnectedAgainUnderANewChannel) {
  const std::string iban = "FR7610000000000000000000001";
  fake.SetAccounts(FakeJson::array({Account("100", iban, "10")}));
  fake.SetTransactions(FakeJson::array({Tx("1001", "100", "2024-03-01", -10, "SHOP"), Tx("1002", "100", "2024-03-05", -20, "RENT"),
                        Tx("1003", "100", "2024-03-10", -5, "CAFE")}));
  ASSERT_TRUE(Sync().Succes);

  // The old connection is still listed: a new channel is left out, never requested.
  fake.SetAccounts(FakeJson::array({Account("100", iban, "10"), Account("200", iban, "20")}));
  fake.SetTransactionsOf("200", FakeJson::array({Tx("2001", "200", "2024-03-05", -20, "RENT"), Tx("2002", "200", "2024-03-10", -5, "CB CAFE"),
                                 Tx("2003", "200", "2024-03-12", -8, "KIOSQUE")}));
  Sync();
  // Channel 200 is absent from the requests, so 2003 is not stored at this point although no other
  // channel has it.
  EXPECT_EQ(Fetches(), (std::vector<std::pair<std::string, std::string>>{{"100", "2024-03-10T12:00:00.000Z"}}));
  EXPECT_EQ(LogMessages(db(), "  IGNORE account_id=200").size(), 1u);

  // The old connection is gone: the new channel comes in full, its overlap filtered.
  fake.SetAccounts(FakeJson::array({Account("200", iban, "20"), Account("100", iban, "10", "checking", "failed")}));
  fake.SetTransactionsOf("200", FakeJson::array({Tx("2000", "200", "2024-03-01", -10, "SHOP"), Tx("2001", "200", "2024-03-05", -20, "RENT"),
                                 Tx("2002", "200", "2024-03-10", -5, "CB CAFE"), Tx("2003", "200", "2024-03-12", -8, "KIOSQUE")}));
  const TBilanSynchro b = Sync();
  EXPECT_TRUE(b.Succes);
  EXPECT_EQ(b.NbNouvellesEcritures, 1);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1001", "1002", "1003", "2003"}));
  // The stored lines reach 10 March and the limit lies two days before, on 8 March. 2000 and 2001
  // are older and are refused by date alone. 2002 is a twin of 1003 although its text reads "CB
  // CAFE" instead of "CAFE". 2003 is what remains: 4 - 2 - 1 = 1.
  EXPECT_EQ(LogMessages(db(), "canal account_id=200"),
            (std::vector<std::string>{"IBAN " + iban + ", canal account_id=200 : autres canaux jusqu'au 10/03/2024 ; 2 "
                                      "ecriture(s) refusee(s) avant le 08/03/2024 (J-2), 1 jumeau(x) refuse(s), 1 "
                                      "ecriture(s) importee(s)."}));
  // The old channel, no longer active at the service, is recorded as deactivated.
  EXPECT_EQ(Rows(db(), "SELECT account_id, garde_account_id FROM T_ACCOUNTS_DESACTIVES"), (Table{{"100", "200"}}));
  EXPECT_EQ(LogMessages(db(), "DESACTIVATION account_id=100").size(), 1u);

  // Both listed again: the deactivated one is filtered out.
  fake.SetAccounts(FakeJson::array({Account("100", iban, "10"), Account("200", iban, "20")}));
  Sync();
  EXPECT_EQ(Fetches(), (std::vector<std::pair<std::string, std::string>>{{"200", "2024-03-12T12:00:00.000Z"}}));
  EXPECT_EQ(LogMessages(db(), "  FILTRE account_id=100").size(), 1u);

  // Its sibling disappears: the deactivated channel is reactivated and fetched in the same run.
  fake.SetAccounts(FakeJson::array({Account("100", iban, "10")}));
  fake.SetTransactionsOf("100", FakeJson::array({Tx("1004", "100", "2024-03-15", -9, "BOULANGERIE", "2024-03-15T12:00:00.000Z")}));
  const TBilanSynchro r = Sync();
  // The starting point belongs to the IBAN, not to the channel: 100 is asked from 12 March, the
  // update of a line that came through 200, although its own newest line is of 10 March.
  EXPECT_EQ(Fetches(), (std::vector<std::pair<std::string, std::string>>{{"100", "2024-03-12T12:00:00.000Z"}}));
  EXPECT_EQ(LogMessages(db(), "REPRISE account_id=100").size(), 1u);
  EXPECT_EQ(LogMessages(db(), "REACTIVATION account_id=100").size(), 1u);
  EXPECT_EQ(r.NbNouvellesEcritures, 1);
  // 200 is now the inactive one with stored lines: it takes the deactivated place.
  EXPECT_EQ(Rows(db(), "SELECT account_id, garde_account_id FROM T_ACCOUNTS_DESACTIVES"), (Table{{"200", "100"}}));
}

TEST_F(SyncDriverTest, AChannelFailingPartWayIsNotStoredAndTheRunFails) {
  // Two lines per page spread the three lines of channel 100 over two pages, so the failure comes
  // after part of the channel has been read.
  fake.SetPageSize(2);
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001", "10"), Account("300", "FR7630000000000000000000003", "30")}));
  fake.SetTransactions(FakeJson::array({Tx("1", "100", "2024-03-01", -1, "A"), Tx("2", "100", "2024-03-02", -2, "B"),
                        Tx("3", "100", "2024-03-03", -3, "C"), Tx("4", "300", "2024-03-04", -4, "D")}));
  FakeFault f;
  f.path = "/v3/aggregation/transactions";
  f.nth = 2; // the second page of channel 100
  f.times = kEssaisBridge; // outlasts the tries of the request
  f.status = 503;
  fake.AddFault(f);
  const TBilanSynchro b = Sync();
  fake.ClearFaults();
  EXPECT_FALSE(b.Succes);
  // The one new line is that of channel 300. The two lines already read from channel 100 are given
  // up, since storing them could move the starting point past lines that were not read.
  EXPECT_EQ(b.NbNouvellesEcritures, 1);
  ASSERT_EQ(b.CanauxIncomplets.size(), 1u);
  EXPECT_NE(b.CanauxIncomplets[0].find("account_id=100"), std::string::npos);
  EXPECT_NE(b.Detail.find("Synchronisation incomplete"), std::string::npos);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"4"}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE resultat = 'ECHEC' AND instr(message, "
                  "'account_id=100') > 0"),
            2);

  // The next run fetches the channel in full again and stores it.
  const TBilanSynchro again = Sync();
  EXPECT_TRUE(again.Succes);
  EXPECT_EQ(Ids("iban = 'FR7610000000000000000000001'"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(SyncDriverTest, ARowCapStopsAChannelWhichIsNotStoredButALongHistoryComesWhole) {
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001", "10")}));
  FakeJson txs = FakeJson::array();
  // Ten lines a day over 1200 days, each with its own text, so none of the 12000 can pass for a
  // duplicate of another.
  for (int i = 0; i < 12000; ++i)
    txs.push_back(Tx(std::to_string(i + 1), "100", QDate(2020, 1, 1).addDays(i / 10).toString(Qt::ISODate).toStdString(),
                     -1 - i % 100, "ACHAT " + std::to_string(i)));
  fake.SetTransactions(txs);
  fake.ClearRequests();
  // Calls the driver directly because Sync passes the regular cap. A channel stopped by the cap is
  // treated like one that failed: reported as incomplete and stored not at all.
  const TBilanSynchro capped = synchroniser_tout(*dm, token, 1000);
  EXPECT_FALSE(capped.Succes);
  ASSERT_EQ(capped.CanauxIncomplets.size(), 1u);
  EXPECT_NE(capped.CanauxIncomplets[0].find("account_id=100"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), 0);

  // The synchronisation's own cap lets a history longer than 10,000 lines through at once.
  const TBilanSynchro whole = Sync();
  EXPECT_TRUE(whole.Succes);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), 12000);
}

TEST_F(SyncDriverTest, AFailedPersistenceIsStoredByTheNextSynchronisation) {
  fake.SetAccounts(FakeJson::array({Account("100", "FR7610000000000000000000001", "10")}));
  fake.SetTransactions(FakeJson::array({Tx("1", "100", "2024-03-01", -1, "A"), Tx("2", "100", "2024-03-02", -2, "B")}));
  // The trigger sits on the audit table and fires for the second line, so the first line has been
  // written by then and the rollback has to remove it from both tables.
  db().exec("CREATE TRIGGER test_panne BEFORE INSERT ON T_AUDIT_ECRITURES WHEN NEW.id_bridge = '2' "
            "BEGIN SELECT RAISE(ABORT, 'disque plein simule'); END");
  // A storage error leaves the driver as an exception, unlike a failing channel, which is reported
  // in the summary.
  EXPECT_THROW(Sync(), SQLite::Exception);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_HISTORIQUE_IMPORTS"), 0);
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 0);
  EXPECT_TRUE(dm->FDMemTableHistoriqueBancaire.rows.empty());
  EXPECT_EQ(LogMessages(db(), "ERREUR persistance : disque plein simule").size(), 1u);

  db().exec("DROP TRIGGER test_panne");
  // Tables and history are both empty, so the channel is fetched in full again and neither line is
  // held back as a duplicate.
  const TBilanSynchro b = Sync();
  EXPECT_TRUE(b.Succes);
  EXPECT_EQ(b.NbNouvellesEcritures, 2);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(SyncDriverTest, AnIbanWhoseListedChannelsAreAllLeftOutIsReportedNotSynchronised) {
  // Channel 100 of IBAN X was deactivated in favour of 200, which the service now lists
  // under another IBAN: nothing brings X's lines any more.
  const std::string x = "FR7610000000000000000000001", y = "FR7630000000000000000000003";
  AddCompte(db(), x);
  for (const auto& [id, acc] : {std::pair<std::string, std::string>{"1", "100"}, {"2", "200"}}) {
    StoredLine l;
    l.id_bridge = id, l.iban = x, l.account_id = acc, l.date = "2024-03-0" + id, l.amount = -1;
    l.updated_at = "2024-03-0" + id + "T12:00:00.000Z";
    AddStored(db(), l);
  }
  // The table has to exist before the direct insert on the next line.
  EnsureTableAccountsDesactives(*dm);
  db().exec("INSERT INTO T_ACCOUNTS_DESACTIVES (account_id, iban, garde_account_id) VALUES ('100', '" + x + "', '200')");
  fake.SetAccounts(FakeJson::array({Account("100", x, "10"), Account("200", y, "20")}));
  const TBilanSynchro b = Sync();
  // No request failed here. The run is still a failure, because an IBAN with stored lines would
  // otherwise stop receiving new ones without anyone being told.
  EXPECT_FALSE(b.Succes);
  ASSERT_EQ(b.IbansNonSynchronises.size(), 1u);
  const std::string ligne = "IBAN " + x + " non synchronise : canal(aux) account_id=100 laisse(s) de cote et aucun "
                            "autre canal de cet IBAN lu chez Bridge";
  EXPECT_EQ(b.IbansNonSynchronises[0], ligne);
  EXPECT_NE(b.Detail.find(ligne), std::string::npos);
  // The whole message is compared, and it must appear once, with the same text as in the summary.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE operation = 'SYNCHRO' AND resultat = 'ECHEC' AND "
                  "message = '" + ligne + "'"),
            1);
}

// --- the driver's own routines on the store and the buffer ---

class DriverRoutinesTest : public ::testing::Test {
protected:
  TempProgramFolder folder;
  std::unique_ptr<TDataModule1> dm = OpenStore(folder);
  // Merges neighbours with the same account, not repeats further apart, so a list such as A, B, A
  // would show that two channels are still interleaved.
  std::vector<std::string> Channels() {
    std::vector<std::string> out;
    for (const auto& r : dm->FDMemTable1.rows)
      if (out.empty() || out.back() != r.account_id) out.push_back(r.account_id);
    return out;
  }
};

// Within an IBAN the channel with the latest line is kept. Another channel is dropped when its
// period lies inside that of the kept one, and stays when it reaches further back.
TEST_F(DriverRoutinesTest, BufferCleaningDropsChannelsInsideTheKeptOne) {
  struct Case {
    const char* name;
    std::vector<TLigneBancaire> rows;
    std::vector<std::string> kept;
  };
  const std::string I = "FR76X";
  // In the first case B ends last, but A starts a month earlier, so both stay. In the second A
  // runs from 1 February to 31 March, inside B's 1 January to 15 April, and its undated row goes
  // with it. In the third the periods are equal and 123 beats 45 as a number, although as text
  // "45" would sort after "123".
  const Case cases[] = {
      {"complementary period stays",
       {BufferRow("1", "A", I, "2024-01-01", -1, "x"), BufferRow("2", "A", I, "2024-03-31", -1, "x"),
        BufferRow("3", "B", I, "2024-02-01", -1, "x"), BufferRow("4", "B", I, "2024-04-15", -1, "x")},
       {"A", "B"}},
      {"included period removed with its undated rows",
       {BufferRow("1", "A", I, "2024-02-01", -1, "x"), BufferRow("2", "A", I, "2024-03-31", -1, "x"),
        BufferRow("5", "A", I, "", -1, "x"), BufferRow("3", "B", I, "2024-01-01", -1, "x"),
        BufferRow("4", "B", I, "2024-04-15", -1, "x")},
       {"B"}},
      {"equal latest dates keep the larger number",
       {BufferRow("1", "45", I, "2024-01-01", -1, "x"), BufferRow("2", "45", I, "2024-03-31", -1, "x"),
        BufferRow("3", "123", I, "2024-01-01", -1, "x"), BufferRow("4", "123", I, "2024-03-31", -1, "x")},
       {"123"}},
      {"interleaved rows of two channels",
       {BufferRow("1", "A", I, "2024-01-01", -1, "x"), BufferRow("2", "B", I, "2024-02-01", -1, "x"),
        BufferRow("3", "A", I, "2024-04-30", -1, "x"), BufferRow("4", "B", I, "2024-03-01", -1, "x")},
       {"A"}},
      {"other IBANs untouched",
       {BufferRow("1", "A", I, "2024-02-01", -1, "x"), BufferRow("2", "C", "FR76Y", "2024-02-01", -1, "x")},
       {"A", "C"}},
  };
  for (const auto& c : cases) {
    dm->FDMemTable1.Open();
    // The buffer is replaced for each case, while the log goes on growing over the whole loop.
    dm->FDMemTable1.rows.assign(c.rows.begin(), c.rows.end());
    NettoyerFDMemTable1AccountIdRedondants(*dm);
    EXPECT_EQ(Channels(), c.kept) << c.name;
  }
  EXPECT_EQ(LogMessages(dm->Db(), "→ GARDE account_id=123"),
            (std::vector<std::string>{"    → GARDE account_id=123 (01/01/2024 → 31/03/2024)"}));
  // Matches the second case alone: channel A had two dated rows and one undated row. The third and
  // fourth cases remove two rows each.
  EXPECT_EQ(LogMessages(dm->Db(), "  Total : 3 écritures supprimées de FDMemTable1 (1 account_id éliminés)").size(), 1u);
}

TEST_F(DriverRoutinesTest, DeactivationKeepsTheActiveThenTheLatestChannel) {
  AddCompte(dm->Db(), "FR76X");
  auto add = [&](const std::string& id, const std::string& acc, const std::string& iban) {
    StoredLine l;
    l.id_bridge = id, l.iban = iban, l.account_id = acc, l.date = "2024-03-01", l.amount = -1;
    AddStored(dm->Db(), l);
  };
  // Three channels share FR76X; 500 is alone on FR76Y and must therefore be left untouched.
  add("1", "100", "FR76X");
  add("2", "200", "FR76X");
  add("3", "300", "FR76X");
  add("4", "500", "FR76Y");
  dm->FDMemTableaccount.Open();
  // The service lists 100 and 200 as active. 300 has the largest number and the last stored line,
  // but it is not listed, so being active has to count first. Between the two active ones, 200
  // wins over 100.
  dm->FDMemTableaccount.rows.resize(2);
  dm->FDMemTableaccount.rows[0].ID = "100", dm->FDMemTableaccount.rows[0].Obsolete = "NON";
  dm->FDMemTableaccount.rows[1].ID = "200", dm->FDMemTableaccount.rows[1].Obsolete = "NON";
  DetecterEtDesactiverAccountIdInferieurs(*dm);
  // Both other channels point to 200. The purge count of 0 says that their stored lines stay where
  // they are.
  EXPECT_EQ(Rows(dm->Db(), "SELECT account_id, iban, garde_account_id, motif, nb_ecritures_purgees FROM "
                           "T_ACCOUNTS_DESACTIVES ORDER BY account_id"),
            (Table{{"100", "FR76X", "200", "Doublon de canal : remplace par 200 (canal actif chez Bridge / arrive le plus recemment) sur le meme IBAN", "0"},
                   {"300", "FR76X", "200", "Doublon de canal : remplace par 200 (canal actif chez Bridge / arrive le plus recemment) sur le meme IBAN", "0"}}));
  // The id is trimmed before it is looked up, and an empty id counts as not deactivated.
  EXPECT_TRUE(EstAccountIdDesactive(*dm, " 300 "));
  EXPECT_FALSE(EstAccountIdDesactive(*dm, ""));
  // A second pass must find nothing to do: deactivated channels no longer count, so FR76X is left
  // with one active channel.
  DetecterEtDesactiverAccountIdInferieurs(*dm);
  EXPECT_EQ(LogMessages(dm->Db(), "RAS (aucun IBAN multi-account actif)").size(), 1u);
  ReactiverAccountId(*dm, "300");
  EXPECT_FALSE(EstAccountIdDesactive(*dm, "300"));
}

TEST_F(DriverRoutinesTest, TheIncrementalStartingPointIsReadThroughAnIndex) {
  // Walking every line of an IBAN for its latest update made incremental runs grow with the store.
  EnsureIndexesEcritures(dm->Db());
  std::string plan;
  // The last column of EXPLAIN QUERY PLAN holds the readable description, which names the index
  // used. Without the index on IBAN and update time, the plan would not contain that name.
  for (const auto& r : Rows(dm->Db(), "EXPLAIN QUERY PLAN SELECT MAX(updated_at) AS upd FROM T_ECRITURES WHERE iban = 'X'"))
    plan += r.back() + "\n";
  EXPECT_NE(plan.find("idx_ecritures_iban_updated"), std::string::npos) << plan;
}

TEST_F(DriverRoutinesTest, LastSyncStatusRoundTrip) {
  int nb = -1;
  QDateTime t;
  // With a count of 0 the date given here is not kept: reading back yields 0 and an invalid date.
  PersisterStatutDerniereSync(*dm, 0, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8)));
  ChargerStatutDerniereSync(*dm, nb, t);
  EXPECT_EQ(nb, 0);
  EXPECT_FALSE(t.isValid());
  PersisterStatutDerniereSync(*dm, 12, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8)));
  EXPECT_EQ(Rows(dm->Db(), "SELECT derniere_sync_nb, derniere_sync_date FROM T_IDENTIFICATION_SOCIETE"),
            (Table{{"12", "2024-03-05 06:07:08"}}));
  ChargerStatutDerniereSync(*dm, nb, t);
  EXPECT_EQ(nb, 12);
  EXPECT_EQ(t, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8)));
  struct Case {
    const char* stored;
    QDateTime expected;
  };
  // Dates may have been stored in other forms. The day/month/year form is understood. An hour that
  // is not a number becomes 0 while minutes and seconds are kept. 30 February and plain words give
  // an invalid date. The count of 12 has to be read back whatever the date holds.
  const Case cases[] = {{"05/03/2024 06:07:08", QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8))},
                        {"2024-03-05 xx:07:08", QDateTime(QDate(2024, 3, 5), QTime(0, 7, 8))},
                        {"2024-02-30 06:07:08", QDateTime()},
                        {"hier", QDateTime()}};
  for (const auto& c : cases) {
    // Changes the date alone, past the writing routine, which would not produce such texts.
    SQLite::Statement q(dm->Db(), "UPDATE T_IDENTIFICATION_SOCIETE SET derniere_sync_date = :d");
    q.bind(":d", c.stored);
    q.exec();
    ChargerStatutDerniereSync(*dm, nb, t);
    EXPECT_EQ(nb, 12) << c.stored;
    EXPECT_EQ(t, c.expected) << c.stored;
  }
}

TEST_F(DriverRoutinesTest, LatestImportPerIban) {
  SQLite::Database& db = dm->Db();
  AddCompte(db, "FR76X");
  db.exec("UPDATE T_COMPTES SET client_raison_sociale = 'Client X' WHERE iban = 'FR76X'");
  // FR76X has two imports. The later one has the earlier hour, 09:00 against 10:00, so the day
  // must be compared before the time. FR76Y has no account row and must be listed all the same.
  db.exec("INSERT INTO T_HISTORIQUE_IMPORTS (compte_id, iban, account_id, date_import, heure_import, nb_ecritures_inserees) "
          "VALUES (1, 'FR76X', '100', '2024-03-01', '10:00:00', 5), (1, 'FR76X', '100', '2024-03-02', '09:00:00', 2), "
          "(2, 'FR76Y', '500', '2024-03-03', '08:00:00', 1)");
  MemTable<TDerniereSyncCompte> mem;
  ChargerDerniereSyncParCompte(*dm, &mem);
  // The table was not opened by the test, so the routine has to open it.
  ASSERT_TRUE(mem.active);
  ASSERT_EQ(mem.rows.size(), 2u);
  // Newest import first: 3 March for FR76Y, then 2 March for FR76X.
  EXPECT_EQ(mem.rows[0].iban, "FR76Y");
  EXPECT_EQ(mem.rows[1].iban, "FR76X");
  EXPECT_EQ(mem.rows[1].nom_banque, "Banque Test");
  EXPECT_EQ(mem.rows[1].client_raison, "Client X");
  EXPECT_EQ(mem.rows[1].date_import, QDate(2024, 3, 2));
  // The count of the latest import, 2, not the sum 5 + 2.
  EXPECT_EQ(mem.rows[1].nb_ecritures, 2);
  ChargerDerniereSyncParCompte(*dm, nullptr); // nothing to fill
}

} // namespace
} // namespace qv::test
