/*
 * Runs the account listing against a fake bank service and checks what it leaves in the in-memory
 * account table, in T_COMPTES, in the CSV file and in the log. A typical test loads accounts and
 * items into the fake, calls liste_compte with the fixture's token and compares rows. Calling it
 * again on the same store shows what one listing keeps from the one before, which is how card
 * ranks, balances and consent ends are followed over time. The later tests also call the consent,
 * export and lookup functions directly on that same data module.
 */
#include "fakes/BridgeFixture.h"

#include "platform/Clock.h"
#include "store/DataModule.h"
#include "sync/Accounts.h"
#include "sync/BridgeClient.h"
#include "sync/Providers.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace qv {
namespace {

using test::FakeFault;
using test::FakeJson;

const std::string kA = "FR7600000000000000000000001", kB = "FR7600000000000000000000002",
                  kC = "FR7600000000000000000000003", kD = "FR7600000000000000000000004",
                  kE = "FR7600000000000000000000005";

class BridgeAccountsTest : public test::BridgeFixture {
protected:
  // The base set-up runs first because the lines after it use what it prepares. The bank list
  // knows provider 1 alone, which is why accounts of provider 999 are later expected under the
  // name "Provider 999".
  void SetUp() override {
    BridgeFixture::SetUp();
    banques.Open();
    banques.rows = {{1, "Banque Un", "FR"}};
    token = Token();
    ASSERT_FALSE(token.empty());
  }
  // Item 5: two checking accounts (the later one is the cards' parent) and cards listed C, A, B
  // after a card whose refresh failed; item 6: a failed checking account and its card;
  // a savings account without provider; item 7 without provider; a loan without IBAN.
  FakeJson Listing(const FakeJson& cardsOfItem5) {
    FakeJson list = FakeJson::array({Account(11, "checking", kA, 5, "Courant A", "successful", 1),
                                     Account(12, "checking", kB, 5, "Courant B", "successful", 1)});
    for (const FakeJson& c : cardsOfItem5) list.push_back(c);
    list.push_back(Account(31, "checking", kC, 6, "Courant C", "failed", 999));
    list.push_back(Account(41, "card", "", 6, "Carte C", "successful", 999));
    list.push_back(Account(51, "savings", kD, 8, "Livret \"bleu\""));
    list.push_back(Account(61, "checking", kE, 7, "Courant E"));
    list.push_back(Account(62, "card", "", 7, "Carte perso"));
    FakeJson loan = Account(71, "loan", "", 9, "Pret");
    loan.erase("balance");
    list.push_back(loan);
    return list;
  }
  // The card has no IBAN of its own, so the one seen after a listing was built from its parent's.
  FakeJson Card(long long id, const std::string& status = "successful") {
    return Account(id, "card", "", 5, "Carte " + std::to_string(id), status, 1);
  }
  // Copies the rows, so the map is stale after another liste_compte call. Reading an absent ID
  // with [] gives an empty row instead of failing, hence the separate count checks in the tests.
  std::map<std::string, TCompteBridge> ById() {
    std::map<std::string, TCompteBridge> m;
    for (const TCompteBridge& c : dm->FDMemTableaccount.rows) m[c.ID] = c;
    return m;
  }
  std::map<std::string, std::string> IbansByAccount() {
    std::map<std::string, std::string> m;
    for (const auto& r : test::Rows(dm->Db(), "SELECT account_id_bridge, iban FROM T_COMPTES")) m[r[0]] = r[1];
    return m;
  }
  std::string token;
};

TEST_F(BridgeAccountsTest, CardsGetStablePseudoIbansUnderTheirCheckingAccount) {
  fake.SetAccounts(Listing(FakeJson::array({Card(20, "failed"), Card(23), Card(21), Card(22)})));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  auto rows = ById();
  // Twelve accounts go in and nine stay. Card 41 is itself "successful", but the checking account
  // of its item, 31, is failed and left out, so the card goes with it.
  EXPECT_EQ(rows.size(), 9u); // 31 and 41 and 20 left out
  EXPECT_FALSE(rows.count("31"));
  EXPECT_FALSE(rows.count("41"));
  EXPECT_FALSE(rows.count("20"));
  // Card 20 is listed first but takes no rank, being failed. Ranks follow the listing order of the
  // cards kept, not their ids, so 23 comes before 21.
  EXPECT_EQ(rows["23"].IBAN, kB + "CB01");
  EXPECT_EQ(rows["21"].IBAN, kB + "CB02");
  EXPECT_EQ(rows["22"].IBAN, kB + "CB03");
  EXPECT_EQ(rows["22"].IBAN_brut, "");
  EXPECT_EQ(rows["22"].Banque, "Banque Un / CARTE");
  EXPECT_EQ(rows["11"].Banque, "Banque Un");
  EXPECT_EQ(rows["11"].Obsolete, "NON");
  EXPECT_EQ(rows["51"].Banque, "Livret \"bleu\""); // no provider: its own name
  EXPECT_EQ(rows["61"].Banque, "Courant E");
  EXPECT_EQ(rows["62"].IBAN, kE + "CB01");
  EXPECT_EQ(rows["62"].Banque, "Carte perso / CARTE"); // parent without bank, card without provider
  EXPECT_EQ(rows["71"].IBAN, "");
  // An absent balance stays without a value instead of becoming 0, which would read as a real
  // balance.
  EXPECT_FALSE(rows["71"].Solde.has_value());
  ASSERT_TRUE(rows["11"].Solde.has_value());
  EXPECT_DOUBLE_EQ(*rows["11"].Solde, 100.5);
  EXPECT_TRUE(LogContains("INFO|Compte ID=31 (status failed) ignoré||BRIDGEIO"));
  EXPECT_TRUE(LogContains("INFO|Carte ID=23 rattachée à IBAN=" + kB + "CB01||BRIDGEIO"));
  EXPECT_TRUE(LogContains("JSON|ID=11 ; Type=checking ; Nom=Courant A ; IBAN=" + kA + " ; ItemID=5 ; Devise=EUR ; "
                          "Banque=Banque Un ; Solde=100.5 ; UpdatedAt=2025-03-01T08:00:00.000Z||BRIDGEIO"));
  const auto stored = IbansByAccount();
  EXPECT_EQ(stored.size(), 8u); // every row with an IBAN
  EXPECT_FALSE(stored.count("71"));

  // Listed again in another order with a new card first: nobody moves, the new card takes
  // the first free rank.
  fake.SetAccounts(Listing(FakeJson::array({Card(24), Card(22), Card(21), Card(23)})));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  // By listing order alone 24 would now get CB01. The ranks given by the first call hold instead:
  // CB01 to CB03 are taken, so 24 gets CB04.
  rows = ById();
  EXPECT_EQ(rows["23"].IBAN, kB + "CB01");
  EXPECT_EQ(rows["21"].IBAN, kB + "CB02");
  EXPECT_EQ(rows["22"].IBAN, kB + "CB03");
  EXPECT_EQ(rows["24"].IBAN, kB + "CB04");

  // With the failed accounts included, the card of item 6 hangs under its failed checking account.
  ASSERT_TRUE(liste_compte(*dm, token, true));
  rows = ById();
  EXPECT_EQ(rows["41"].IBAN, kC + "CB01");
  // Provider 999 is not in the bank list, so the name is made from its id, and the card mark is
  // added after it.
  EXPECT_EQ(rows["41"].Banque, "Provider 999 / CARTE");
  EXPECT_EQ(rows["31"].Obsolete, "OUI");
  EXPECT_EQ(rows["31"].Banque, "Provider 999");
  EXPECT_TRUE(LogContains("INFO|** Mode INCLUS OBSOLÈTES activé **||BRIDGEIO"));
}

TEST_F(BridgeAccountsTest, AReconnectedCardTakesBackThePseudoIbanOfTheSameCard) {
  // Item 5's consent ended; item 8 connects the same bank again: same IBAN, same card name.
  auto compte = [](long long id, const std::string& type, long long item, const std::string& nom) {
    return Account(id, type, type == "card" ? "" : kA, item, nom, "successful", 1);
  };
  const FakeJson ancien = FakeJson::array({compte(11, "checking", 5, "Courant A"), compte(21, "card", 5, "Visa Pro"),
                                           compte(22, "card", 5, "Visa Perso")});
  fake.SetAccounts(ancien);
  fake.SetItems(FakeJson::array({{{"id", 5}, {"authentication_expires_at", "2099-01-01T00:00:00Z"}}}));
  // Stores CB01 and CB02 while the consent of item 5 is still live; the cases below start from
  // these two ranks.
  ASSERT_TRUE(liste_compte(*dm, token, false));
  ASSERT_EQ(ById()["21"].IBAN, kA + "CB01");
  ASSERT_EQ(ById()["22"].IBAN, kA + "CB02");
  // Each old card gets a stored line that ties its pseudo IBAN to its account name.
  for (const auto& [acc, iban, nom] : {std::tuple<const char*, std::string, const char*>{"21", kA + "CB01", "Visa Pro"},
                                       {"22", kA + "CB02", "Visa Perso"}})
    dm->Db().exec("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, account_name) VALUES "
                  "(1, 1, 'l" + std::string(acc) + "', '" + acc + "', '" + iban + "', '" + nom + "')");

  // "VISA PRO " differs from "Visa Pro" in case and by a trailing blank and must still count as
  // the same name. "Visa Business" matches no stored card and must get a rank of its own.
  const FakeJson nouveau = FakeJson::array({compte(81, "checking", 8, "Courant A"), compte(91, "card", 8, "VISA PRO "),
                                            compte(92, "card", 8, "Visa Business")});
  struct Case {
    const char* nom;
    bool ancienEnPremier;
    const char* finItem5;
    std::map<std::string, std::string> attendu;
  };
  // With the old consent ended, 91 takes CB01 back and 92 gets CB03, the first rank free after
  // CB01 and CB02. With it live, 91 counts as a further card and takes CB03, which pushes 92 to
  // CB04.
  const Case cases[] = {
      // The old card still alive: two cards, the stable rule gives the new one its own rank.
      {"old consent live", false, "2099-01-01T00:00:00Z",
       {{"21", kA + "CB01"}, {"22", kA + "CB02"}, {"91", kA + "CB03"}, {"92", kA + "CB04"}}},
      {"new connection listed first", false, "2025-01-01T00:00:00Z",
       {{"21", kA + "CB01"}, {"22", kA + "CB02"}, {"91", kA + "CB01"}, {"92", kA + "CB03"}}},
      {"old connection listed first", true, "2025-01-01T00:00:00Z",
       {{"21", kA + "CB01"}, {"22", kA + "CB02"}, {"91", kA + "CB01"}, {"92", kA + "CB03"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nom);
    // Each case as the first listing after the reconnection.
    dm->Db().exec("DELETE FROM T_COMPTES WHERE iban IN ('" + kA + "CB03', '" + kA + "CB04')");
    // The same accounts are listed either way round, because the order of the two connections must
    // not decide which card gets the old rank.
    FakeJson liste = FakeJson::array();
    for (const FakeJson& a : c.ancienEnPremier ? ancien : nouveau) liste.push_back(a);
    for (const FakeJson& a : c.ancienEnPremier ? nouveau : ancien) liste.push_back(a);
    fake.SetAccounts(liste);
    fake.SetItems(FakeJson::array({{{"id", 8}, {"authentication_expires_at", "2099-01-01T00:00:00Z"}},
                                   {{"id", 5}, {"authentication_expires_at", c.finItem5}}}));
    ASSERT_TRUE(liste_compte(*dm, token, false));
    std::map<std::string, std::string> cartes;
    for (const auto& [id, row] : ById())
      if (row.TypeCompte == "card") cartes[id] = row.IBAN;
    EXPECT_EQ(cartes, c.attendu);
  }
}

TEST_F(BridgeAccountsTest, TwoNewCardsOfOneNameAreToldApartByTheStoredCardsLastMovements) {
  auto compte = [](long long id, const std::string& type, long long item, const std::string& nom) {
    return Account(id, type, type == "card" ? "" : kA, item, nom, "successful", 1);
  };
  // The card stands before its checking account here, so its parent has to be found in the whole
  // list and not just among the accounts already passed.
  const FakeJson ancien = FakeJson::array({compte(21, "card", 5, "Visa Pro"), compte(11, "checking", 5, "Courant A")});
  fake.SetAccounts(ancien);
  fake.SetItems(FakeJson::array({{{"id", 5}, {"authentication_expires_at", "2099-01-01T00:00:00Z"}}}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  ASSERT_EQ(ById()["21"].IBAN, kA + "CB01");
  // These two movements are what identifies the stored card: -12.50 on 1 March and -40 on 3 March.
  // The name cannot decide, since both new cards bear it, case aside.
  dm->Db().exec("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, account_name, "
                "date_ecriture, amount, description) VALUES (1, 1, 'l1', '21', '" + kA + "CB01', 'Visa Pro', "
                "'2025-03-01', -12.5, 'CB CAFE DE LA GARE'), (1, 1, 'l2', '21', '" + kA + "CB01', 'Visa Pro', "
                "'2025-03-03', -40, 'CB GARAGE DU CENTRE')");

  // The new connection: the same card as 91, another holder's card of the same name as 92,
  // listed first. Only 91 repeats the stored card's last movements.
  FakeJson liste = FakeJson::array({compte(92, "card", 8, "Visa Pro"), compte(91, "card", 8, "visa pro"),
                                    compte(81, "checking", 8, "Courant A")});
  for (const FakeJson& a : ancien) liste.push_back(a);
  fake.SetAccounts(liste);
  fake.SetItems(FakeJson::array({{{"id", 8}, {"authentication_expires_at", "2099-01-01T00:00:00Z"}},
                                 {{"id", 5}, {"authentication_expires_at", "2025-01-01T00:00:00Z"}}}));
  // Card 91 repeats both dates and amounts; its labels lack the "CB " and one has "03/03" added,
  // yet they must match. Card 92 has the first amount and label a day later, and its other
  // movement is -8, so it must not match.
  fake.SetTransactions(FakeJson::array(
      {{{"id", 9101}, {"account_id", 91}, {"amount", -12.5}, {"date", "2025-03-01"}, {"clean_description", "CAFE DE LA GARE"}},
       {{"id", 9102}, {"account_id", 91}, {"amount", -40}, {"date", "2025-03-03"}, {"clean_description", "GARAGE DU CENTRE 03/03"}},
       {{"id", 9201}, {"account_id", 92}, {"amount", -12.5}, {"date", "2025-03-02"}, {"clean_description", "CAFE DE LA GARE"}},
       {{"id", 9202}, {"account_id", 92}, {"amount", -8}, {"date", "2025-03-03"}, {"clean_description", "PRESSE"}}}));

  // Movements that cannot be read decide nothing: the cards of that name are left out of this
  // list, named, and nothing of them is stored; every other account is listed.
  FakeFault refus;
  refus.path = "/v3/aggregation/transactions";
  refus.nth = 0;
  refus.status = 403;
  fake.AddFault(refus);
  ASSERT_TRUE(liste_compte(*dm, token, false));
  auto listes = ById();
  // Both new cards are left out although the messages below name just the movements of 92 as
  // unreadable: without them, nothing shows which of the two is the stored card.
  EXPECT_EQ(listes.count("91") + listes.count("92"), 0u);
  EXPECT_EQ(listes.count("81"), 1u);
  EXPECT_EQ(listes.count("11"), 1u);
  for (const auto& [compte, iban] : IbansByAccount()) EXPECT_TRUE(compte != "91" && compte != "92") << compte;
  EXPECT_EQ(dm->bridge_comptes_ecartes,
            (std::vector<std::string>{
                "Carte ID=92 'Visa Pro' (item 8) non synchronisee : mouvements de la carte ID=92 illisibles (HTTP "
                "403), cartes de ce nom non rattachees avant la prochaine synchronisation",
                "Carte ID=91 'visa pro' (item 8) non synchronisee : mouvements de la carte ID=92 illisibles (HTTP "
                "403), cartes de ce nom non rattachees avant la prochaine synchronisation"}));
  EXPECT_TRUE(LogContains(dm->bridge_comptes_ecartes.front()));

  // Once the movements can be read, a plain new listing settles both cards: 91 shares CB01 with
  // the old card 21, and 92 takes the next rank, CB02.
  fake.ClearFaults();
  ASSERT_TRUE(liste_compte(*dm, token, false));
  std::map<std::string, std::string> cartes;
  for (const auto& [id, row] : ById())
    if (row.TypeCompte == "card") cartes[id] = row.IBAN;
  EXPECT_EQ(cartes, (std::map<std::string, std::string>{{"21", kA + "CB01"}, {"91", kA + "CB01"}, {"92", kA + "CB02"}}));
  EXPECT_TRUE(LogContains("Carte ID=91 : meme carte que " + kA + "CB01"));
}

TEST_F(BridgeAccountsTest, AccountsPastTheFirstPageAreKept) {
  fake.SetAccounts(Listing(FakeJson::array({Card(23), Card(21)})));
  fake.SetPageSize(2);
  ASSERT_TRUE(liste_compte(*dm, token, true));
  // Eight fixed accounts and two cards make 10, and at two a page that takes five requests. The
  // call includes failed accounts, so 31 and 41 are counted.
  EXPECT_EQ(dm->FDMemTableaccount.RecordCount(), 10u);
  EXPECT_EQ(fake.RequestsTo("/v3/aggregation/accounts").size(), 5u);
  EXPECT_TRUE(LogContains("INFO|Comptes actifs retenus : 10||BRIDGEIO"));
}

TEST_F(BridgeAccountsTest, AFailureLeavesListStoreAndFileAsTheyWere) {
  fake.SetAccounts(Listing(FakeJson::array({Card(23)})));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  // Table, file and row count are noted after a good listing, and each failed one below must leave
  // all three equal to them.
  const auto rowsBefore = test::Rows(dm->Db(), "SELECT * FROM T_COMPTES ORDER BY compte_id");
  const std::string csvBefore = test::ReadFile(dm->chemin_releve / "liste_comptes_bridge.csv");
  const std::size_t countBefore = dm->FDMemTableaccount.RecordCount();

  fake.SetAccounts(FakeJson::array({Account(99, "checking", "FR76NEW", 5, "Nouveau")}));
  fake.SetPageSize(1);
  // The first pass fails on the first page, before any account is read. The second fails on the
  // next page, when one account has already come in, so a half-read list must not be kept either.
  for (int nth : {1, 2}) {
    FakeFault f;
    f.path = "/v3/aggregation/accounts";
    f.nth = nth;
    f.times = kEssaisBridge; // outlasts the tries of the request
    f.status = 500;
    fake.ClearFaults();
    fake.AddFault(f);
    // Card 25 is new, so a failed listing that still wrote something would differ from the state
    // noted above.
    fake.SetAccounts(Listing(FakeJson::array({Card(23), Card(25)})));
    EXPECT_FALSE(liste_compte(*dm, token, false)) << nth;
    EXPECT_EQ(dm->FDMemTableaccount.RecordCount(), countBefore);
    EXPECT_EQ(test::Rows(dm->Db(), "SELECT * FROM T_COMPTES ORDER BY compte_id"), rowsBefore);
    EXPECT_EQ(test::ReadFile(dm->chemin_releve / "liste_comptes_bridge.csv"), csvBefore);
  }
  EXPECT_TRUE(LogContains("INFO|Response Status Code = 500||BRIDGEIO"));
  EXPECT_TRUE(LogContains("INFO|Response Body:||BRIDGEIO"));
}

TEST_F(BridgeAccountsTest, AnOlderBalanceLeavesTheStoredRowAlone) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0)));
  FakeJson acc = Account(11, "checking", kA, 5, "Courant A", "successful", 1);
  fake.SetAccounts(FakeJson::array({acc}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  const std::string sql = "SELECT * FROM T_COMPTES WHERE iban = '" + kA + "'";
  const auto before = test::Rows(dm->Db(), sql);

  AdvanceFixedNow(3600);
  acc["balance"] = 50;
  // This is older than the 2025-03-01T08:00 stored by the first listing. The balance, the account
  // name and the bank name have all changed, and none of them may reach the row.
  acc["updated_at"] = "2025-02-01T08:00:00.000Z";
  acc["name"] = "Renomme";
  banques.rows[0].name = "Autre nom";
  fake.SetAccounts(FakeJson::array({acc}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  EXPECT_EQ(test::Rows(dm->Db(), sql), before);

  // Now the date is newer than the stored one, so balance, bank name and modification stamp all
  // move. The stamp reads 10:00:00 because the clock was put forward 3600 seconds from 09:00.
  acc["updated_at"] = "2025-03-05T08:00:00.000Z";
  fake.SetAccounts(FakeJson::array({acc}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT dernier_solde_bridge, dernier_solde_bridge_date, nom_banque, "
                                 "date_modification, heure_modification, user_modification FROM T_COMPTES"),
            (std::vector<std::vector<std::string>>{
                {"50.0", "2025-03-05T08:00:00.000Z", "Autre nom", "2025-03-10", "10:00:00", "TEST"}}));
}

TEST_F(BridgeAccountsTest, AnItemWithADamagedDateKeepsItsStoredConsentEndAndAMendedStatusIsRead) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0)));
  fake.SetAccounts(FakeJson::array({Account(11, "checking", kA, 5, "Courant A", "successful", 1),
                                    Account(12, "checking", kB, 6, "Courant B", "successful", 1)}));
  fake.SetItems(FakeJson::array({{{"id", 5}, {"authentication_expires_at", "2025-03-25"}},
                                 {{"id", 6}, {"authentication_expires_at", "2025-04-30"}}}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  fake.SetItems(FakeJson::array());
  // Raw string literals take no escapes, so the byte 0xFF, which is never valid in UTF-8, stands
  // in an ordinary literal between two raw ones. In item 5 it damages a text beside the date; in
  // item 6 it damages the date itself.
  fake.AddItemRaw(R"({"id": 5, "status_code_info": "ok)"
                  "\xFF"
                  R"(", "authentication_expires_at": "2025-06-30"})");
  fake.AddItemRaw(R"({"id": 6, "authentication_expires_at": "2025-0)"
                  "\xFF"
                  R"(-30"})");
  // The result is false because item 6 was skipped, yet item 5 is still applied: kA moves to 30
  // June, while kB keeps the 30 April stored by the listing.
  EXPECT_FALSE(MajDatesFinConsentementDepuisItems(*dm, token));
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT iban, date_fin_consentement FROM T_COMPTES ORDER BY iban"),
            (std::vector<std::vector<std::string>>{{kA, "2025-06-30"}, {kB, "2025-04-30"}}));
  EXPECT_TRUE(LogContains("WARN|Item ID=5 : texte non valide (octets hors UTF-8 ou \\ud800 isole) remplace par "
                          "U+FFFD, item lu"));
  EXPECT_TRUE(LogContains("WARN|Item ID=6 : membre 'authentication_expires_at' non valide (octets hors UTF-8 ou "
                          "\\ud800 isole), item ignore|ECHEC"));
}

TEST_F(BridgeAccountsTest, ConsentEndsComeFromTheItemsAndRaiseAlerts) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0)));
  fake.SetAccounts(FakeJson::array({Account(11, "checking", kA, 5, "Courant A", "successful", 1),
                                    Account(12, "checking", kB, 6, "Courant B", "successful", 1)}));
  // One item has an end date, one has none and one has no id. All three count as items in the log,
  // but the one without id is neither a date read nor an item without date. At two a page they
  // take two requests.
  fake.SetItems(FakeJson::array({{{"id", 5}, {"authentication_expires_at", "2025-03-25T23:30:00+01:00"}},
                                 {{"id", 6}},
                                 {{"authentication_expires_at", "2025-04-01"}}}));
  fake.SetPageSize(2);
  ASSERT_TRUE(liste_compte(*dm, token, false));
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT iban, date_fin_consentement FROM T_COMPTES ORDER BY iban"),
            (std::vector<std::vector<std::string>>{{kA, "2025-03-25"}, {kB, "<NULL>"}}));
  EXPECT_EQ(fake.RequestsTo("/v3/aggregation/items").size(), 2u);
  EXPECT_TRUE(LogContains("INFO|Dates de fin consentement Bridge mises a jour depuis les items : 3 item(s), 1 date(s) "
                          "lue(s), 1 item(s) sans date|OK|MajDatesFinConsentementDepuisItems"));

  // The leftover "old" must vanish: the call replaces the list instead of adding to it. The end of
  // kA is 15 days off, outside the window of 10 days, so no alert takes its place.
  std::vector<std::string> alertes = {"old"};
  VerifierExpirationConsentements(*dm, &alertes);
  EXPECT_TRUE(alertes.empty());
  EXPECT_TRUE(LogContains("CONSENTEMENT|Aucune fin de consentement dans les 10 prochains jours|OK|"
                          "VerifierExpirationConsentements"));

  // The ends lie around the fixed day, 2025-03-10: that day itself, 10 and 11 days ahead, and one
  // and two days past. The one 11 days ahead must stay silent; the others make the four alerts.
  const std::vector<std::pair<std::string, std::string>> ends = {
      {"FR76T0", "2025-03-10"}, {"FR76T10", "2025-03-20"}, {"FR76T11", "2025-03-21"}, {"FR76TX", "2025-03-09"},
      {"FR76TY", "2025-03-08"}};
  for (const auto& [iban, end] : ends) {
    // The names are stored with blanks around them, and the alerts must show them trimmed.
    SQLite::Statement q(dm->Db(), "INSERT INTO T_COMPTES (iban, nom_banque, client_raison_sociale, "
                                  "date_fin_consentement) VALUES (?, ' Banque T ', ' Client ', ?)");
    q.bind(1, iban);
    q.bind(2, end);
    q.exec();
  }
  dm->Db().exec("UPDATE T_COMPTES SET date_fin_consentement = NULL WHERE iban = '" + kA + "'");
  dm->Db().exec("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, iban, date_ecriture) "
                "VALUES (1, 1, 'x1', 'FR76TX', '2025-03-01')");
  VerifierExpirationConsentements(*dm, &alertes);
  // Ended consents come first, then those about to end, each group by date: 8 and 9 March, then 10
  // and 20 March. An end on the current day counts as 0 days left, not as ended.
  EXPECT_EQ(alertes, (std::vector<std::string>{
                         "[IBAN NON SYNCHRONISE] Banque=Banque T | IBAN=FR76TY | Societe=Client | consentement expire le "
                         "08/03/2025 | derniere ecriture connue=aucune ecriture connue | nouvelles ecritures non "
                         "synchronisables avant renouvellement",
                         "[IBAN NON SYNCHRONISE] Banque=Banque T | IBAN=FR76TX | Societe=Client | consentement expire le "
                         "09/03/2025 | derniere ecriture connue=2025-03-01 | nouvelles ecritures non synchronisables "
                         "avant renouvellement",
                         "[FIN DE CONSENTEMENT] Banque=Banque T | IBAN=FR76T0 | Societe=Client | expire dans 0 jour(s), "
                         "le 10/03/2025",
                         "[FIN DE CONSENTEMENT] Banque=Banque T | IBAN=FR76T10 | Societe=Client | expire dans 10 "
                         "jour(s), le 20/03/2025"}));
  EXPECT_TRUE(LogContains("CONSENTEMENT|4 alerte(s) de consentement ajoutee(s) au rapport de synchronisation|ALERTE|"
                          "VerifierExpirationConsentements"));
  EXPECT_EQ(BridgeIsoToSqlDate("2025-03-20T23:30:00+01:00"), "2025-03-20");
  // A date without dashes, or with slashes, gives an empty text instead of a guess.
  EXPECT_EQ(BridgeIsoToSqlDate("20250320"), "");
  EXPECT_EQ(BridgeIsoToSqlDate("2025/03/20"), "");
}

TEST_F(BridgeAccountsTest, AnEndedConsentKeepsTheAccountListedButNotActive) {
  const QDateTime maintenant(QDate(2025, 3, 10), QTime(9, 0, 0));
  test::FixedClock clock(maintenant);
  // Writes an instant near the fixed clock as UTC text, so the cases a minute before and two
  // minutes after it do not depend on the machine's time zone.
  const auto utc = [&](int minutes) {
    return maintenant.addSecs(minutes * 60).toUTC().toString(Qt::ISODate).toStdString();
  };
  struct Case {
    std::string expire;
    const char* status;
    const char* info;
    bool termine;
  };
  // An end given as a day lasts through that day: on 10 March, 9 March is over and 10 March is
  // not. "otp_required" ends the consent even with an end in 2030 and an empty status, whereas
  // 1003 does not. An item that tells nothing counts as not ended.
  const Case cases[] = {
      {utc(-1), "0", "", true},   // just past
      {utc(2), "0", "", false},   // still two minutes to go
      {"2025-03-09", "0", "", true}, // a day only
      {"2025-03-10", "0", "", false},
      {"2030-01-01T00:00:00Z", "1010", "otp_required", true}, // waits for the holder
      {"2030-01-01T00:00:00Z", "", "otp_required", true},
      {"2030-01-01T00:00:00Z", "1003", "", false}, // the bank is only unavailable
      {"", "", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConsentementTermine({"5", c.expire, c.status, c.info}), c.termine) << c.expire << " " << c.status;

  fake.SetAccounts(FakeJson::array({Account(11, "checking", kA, 5, "Courant A", "successful", 1),
                                    Account(12, "checking", kB, 6, "Courant B", "successful", 1)}));
  fake.SetItems(FakeJson::array({{{"id", 5}, {"status", 1010}, {"authentication_expires_at", "2025-03-01T00:00:00Z"}},
                                 {{"id", 6}, {"status", 0}, {"authentication_expires_at", "2025-09-01T00:00:00Z"}}}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  // Both accounts must be in the table, since the whole map is compared; the flag is what sets
  // them apart.
  std::map<std::string, bool> termine;
  for (const auto& r : dm->FDMemTableaccount.rows) termine[r.ID] = r.ConsentementTermine;
  EXPECT_EQ(termine, (std::map<std::string, bool>{{"11", true}, {"12", false}}));
}

TEST_F(BridgeAccountsTest, AnAccountsListNameThatASpreadsheetWouldRunIsWrittenAsText) {
  // "\x07" and "fin" are two literals because f is a hex digit: written as one, the escape would
  // take it in and change the character.
  fake.SetAccounts(FakeJson::array({Account(12, "checking", kB, 5, "=HYPERLINK(\"x\")", "successful", 1),
                                    Account(11, "checking", kA, 5, "-2+3\x07" "fin", "successful", 1)}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  const std::string csv = test::ReadFile(dm->chemin_releve / "liste_comptes_bridge.csv");
  // The control character becomes a blank, and an apostrophe goes before the leading minus. This
  // is for names: a negative balance, as in the next test, keeps its bare minus.
  EXPECT_NE(csv.find(";\"'-2+3 fin\";"), std::string::npos) << csv;
  EXPECT_NE(csv.find(";\"'=HYPERLINK(\"\"x\"\")\";"), std::string::npos) << csv;
  EXPECT_NE(csv.find(";\"100,5\";"), std::string::npos) << csv; // amounts stay numbers
}

TEST_F(BridgeAccountsTest, TheAccountsListFileHasItsExactBytes) {
  FakeJson named = Account(12, "checking", kB, 5, "Compte \"pro\"", "successful", 1);
  named["balance"] = -1234.5;
  FakeJson nobal = Account(11, "checking", kA, 5, "Courant A", "successful", 1);
  nobal.erase("balance");
  // Here 11 is listed after 12, so it is the later checking account and card 23 hangs under kA,
  // where the shared listing puts it under kB.
  fake.SetAccounts(FakeJson::array({named, nobal, Card(23), Account(51, "savings", kD, 8, "Livret")}));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  const std::string csv = test::ReadFile(dm->chemin_releve / "liste_comptes_bridge.csv");
  // The file opens with the UTF-8 mark, separates with semicolons, ends lines with CRLF and quotes
  // every field but the headings. Account 11 comes before 12 although listed after it. A missing
  // balance is an empty field, and -1234.5 is written with a decimal comma and no thousands
  // separator.
  EXPECT_EQ(csv, "\xEF\xBB\xBF"
                 "Banque;ID compte;Libelle compte;IBAN;Type;Obsolete;Status;Solde;Devise;ItemID\r\n"
                 "\"Banque Un\";\"11\";\"Courant A\";\"" + kA + "\";\"checking\";\"NON\";\"successful\";\"\";\"EUR\";\"5\"\r\n"
                 "\"Banque Un\";\"12\";\"Compte \"\"pro\"\"\";\"" + kB + "\";\"checking\";\"NON\";\"successful\";\"-1234,5\";\"EUR\";\"5\"\r\n"
                 "\"Banque Un / CARTE\";\"23\";\"Carte 23\";\"" + kA + "CB01\";\"card\";\"NON\";\"successful\";\"100,5\";\"EUR\";\"5\"\r\n"
                 "\"Livret\";\"51\";\"Livret\";\"" + kD + "\";\"savings\";\"NON\";\"successful\";\"100,5\";\"EUR\";\"8\"\r\n");
  // the table keeps the file's order
  EXPECT_EQ(dm->FDMemTableaccount.rows.front().ID, "11");
  // In doubles 0.1 + 0.2 is 0.30000000000000004; the text must drop that tail. Negative zero must
  // lose its sign as well.
  EXPECT_EQ(TexteNombre(0.1 + 0.2), "0,3");
  EXPECT_EQ(TexteNombre(1e20), "1E20");
  EXPECT_EQ(TexteNombre(-0.0), "0");
  EXPECT_EQ(CsvQuote("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(CsvQuote(""), "\"\"");

  // With the table closed, the export still writes a valid file: the UTF-8 mark and the headings,
  // with no rows.
  dm->FDMemTableaccount.Close();
  ExportComptesBridgeCSV(*dm, dm->chemin_releve / "vide.csv");
  EXPECT_EQ(test::ReadFile(dm->chemin_releve / "vide.csv"),
            "\xEF\xBB\xBF" "Banque;ID compte;Libelle compte;IBAN;Type;Obsolete;Status;Solde;Devise;ItemID\r\n");
  // The folder "absent" does not exist; the export must throw instead of creating it or passing in
  // silence.
  EXPECT_THROW(ExportComptesBridgeCSV(*dm, dm->chemin_releve / "absent" / "x.csv"), std::runtime_error);
}

TEST_F(BridgeAccountsTest, LookupFindsTheExactAccountId) {
  fake.SetAccounts(Listing(FakeJson::array({Card(23)})));
  ASSERT_TRUE(liste_compte(*dm, token, false));
  std::string item, iban, banque, nom, type;
  EXPECT_TRUE(LookupCompteActif(*dm, "23", item, iban, banque, nom, type));
  EXPECT_EQ(item, "5");
  EXPECT_EQ(iban, kB + "CB01");
  EXPECT_EQ(banque, "Banque Un / CARTE");
  EXPECT_EQ(nom, "Carte 23");
  EXPECT_EQ(type, "card");
  // "2" is the start of "23", so a match on part of the id would be caught here. The failed lookup
  // must also empty the five outputs, which still hold the values of card 23.
  EXPECT_FALSE(LookupCompteActif(*dm, "2", item, iban, banque, nom, type));
  EXPECT_TRUE(item.empty() && iban.empty() && banque.empty() && nom.empty() && type.empty());
  // Either the type or the bank name is enough to mark a card, whatever the case and the blanks
  // around the type. The bank name needs the slash: "Banque / carte" counts, "Banque Carte" does
  // not.
  EXPECT_TRUE(EstCompteCarte(" CARD ", ""));
  EXPECT_TRUE(EstCompteCarte("checking", "Banque / carte"));
  EXPECT_FALSE(EstCompteCarte("checking", "Banque Carte"));
}

} // namespace
} // namespace qv
