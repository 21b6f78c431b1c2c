#include "fakes/BridgeFixture.h"

#include "platform/HttpClient.h"
#include "store/DataModule.h"
#include "sync/Accounts.h"
#include "sync/BridgeClient.h"
#include "sync/TransactionFetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qv {
namespace {

using test::FakeFault;
using test::FakeFaultKind;
using test::FakeJson;

const std::string kA = "FR7600000000000000000000001";

// Builds the line as raw JSON text so that the spelling of numbers survives: "-12.50" keeps its
// last zero for the amount_txt check. The id is written unquoted, and 9000000000000000001 lies
// above 2^53, so a client that read it through a double could not return it digit for digit. One
// date fills every date field, and updated_at is 10:00 UTC on that day.
std::string Tx(const std::string& id, const std::string& amount, const std::string& date, bool deleted = false,
               const std::string& account = "11") {
  return R"({"id": )" + id + R"(, "account_id": )" + account + R"(, "amount": )" + amount +
         R"(, "clean_description": "Libelle )" + id + R"(", "provider_description": "BRUT )" + id +
         R"(", "date": ")" + date + R"(", "booking_date": ")" + date + R"(", "transaction_date": ")" + date +
         R"(", "value_date": ")" + date + R"(", "updated_at": ")" + date + R"(T10:00:00.000Z", "currency_code": "EUR", )"
         R"("operation_type": "card", "deleted": )" + (deleted ? "true" : "false") + R"(, "future": false})";
}

class BridgeFetchTest : public test::BridgeFixture {
protected:
  // The bank list is filled before the accounts are listed, so that bank 1 already has a name when
  // the account that refers to it is read.
  void SetUp() override {
    BridgeFixture::SetUp();
    banques.Open();
    banques.rows = {{1, "Banque Un", "FR"}};
    fake.SetAccounts(FakeJson::array({Account(11, "checking", kA, 5, "Courant A", "successful", 1)}));
    // Six lines, one per day going backwards from 5 March, of which 1003 is marked deleted. The
    // full listings below therefore expect five rows.
    fake.AddTransactionRaw(Tx("9000000000000000001", "-12.50", "2025-03-05"));
    fake.AddTransactionRaw(Tx("1002", "250", "2025-03-04"));
    fake.AddTransactionRaw(Tx("1003", "-1.00", "2025-03-03", true));
    fake.AddTransactionRaw(Tx("1004", "-3.1", "2025-03-02"));
    fake.AddTransactionRaw(Tx("1005", "0.01", "2025-03-01"));
    fake.AddTransactionRaw(Tx("1006", "-99", "2025-02-28"));
    token = Token();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a missing
    // account list.
    ASSERT_TRUE(liste_compte(*dm, token, false));
    fake.ClearRequests();
    ClearLog();
  }
  // Keeps the buffer order, so comparing the result checks the order of the rows as well as their
  // presence.
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const TLigneBancaire& l : dm->FDMemTable1.rows) ids.push_back(l.id);
    return ids;
  }
  std::string token;
};

// Five live lines at two per page come as pages of 2, 2 and 1, hence three requests. Row 0 is then
// compared field by field, the ones taken from the line as well as those joined from account 11.
TEST_F(BridgeFetchTest, ABootstrapReadsEveryPageIntoTheBuffer) {
  fake.SetPageSize(2);
  const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_EQ(r.fin, TFinFetch::Complet);
  EXPECT_EQ(r.lignes, 5);
  EXPECT_EQ(r.pages, 3);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"9000000000000000001", "1002", "1004", "1005", "1006"}));
  const TLigneBancaire& l = dm->FDMemTable1.rows[0];
  EXPECT_EQ(l.account_id, "11");
  EXPECT_EQ(l.item_id, "5");
  EXPECT_EQ(l.iban, kA);
  EXPECT_EQ(l.bank_name, "Banque Un");
  EXPECT_EQ(l.account_name, "Courant A");
  EXPECT_EQ(l.account_type, "checking");
  EXPECT_EQ(l.date, QDate(2025, 3, 5));
  EXPECT_EQ(l.date_iso, "2025-03-05");
  EXPECT_EQ(l.description, "Libelle 9000000000000000001");
  EXPECT_EQ(l.provider_description, "BRUT 9000000000000000001");
  EXPECT_EQ(l.amount_txt, "-12.50");
  EXPECT_DOUBLE_EQ(l.amount, -12.5);
  EXPECT_EQ(l.updated_at, "2025-03-05T10:00:00.000Z");
  EXPECT_EQ(l.value_date, "2025-03-05");
  EXPECT_EQ(l.operation_type, "card");
  EXPECT_FALSE(l.deleted);

  const auto reqs = fake.RequestsTo("/v3/aggregation/transactions");
  ASSERT_EQ(reqs.size(), 3u);
  // The client asks for 500 lines whatever the fake's page size is. The whole target is compared,
  // so parameter order counts; the second one carries cursor c2, reached after two lines.
  EXPECT_EQ(reqs[0].target, "/v3/aggregation/transactions?limit=500&account_id=11");
  EXPECT_EQ(reqs[1].target, "/v3/aggregation/transactions?account_id=11&limit=500&after=c2");
  EXPECT_EQ(LogMessages("INFO").back(), "Bootstrap account_id=11 : 5 lignes");
  // One JSON entry is logged per page read.
  EXPECT_EQ(LogMessages("JSON").size(), 3u);
  EXPECT_EQ(LogMessages("WARN").size(), 0u);
}

TEST_F(BridgeFetchTest, AnIncrementalFetchSendsItsPointOnlyWhenGiven) {
  TResultatFetch r = aggregation_paginated_with_since(*dm, token, "11", "2025-03-02T00:00:00.000Z", 0);
  EXPECT_TRUE(r.Complet());
  EXPECT_EQ(Ids(), (std::vector<std::string>{"9000000000000000001", "1002", "1004"}));
  EXPECT_EQ(fake.Requests().back().Param("since"), "2025-03-02T00:00:00.000Z");
  // The withdrawn line comes aside, with what its stored copy needs.
  ASSERT_EQ(r.suppressions.size(), 1u);
  EXPECT_EQ(r.suppressions[0].id, "1003");
  EXPECT_EQ(r.suppressions[0].iban, kA);
  EXPECT_TRUE(r.suppressions[0].deleted);
  EXPECT_FALSE(r.suppressions[0].updated_at.empty());
  EXPECT_EQ(LogMessages("INFO").back(),
            "Incremental account_id=11 since=2025-03-02T00:00:00.000Z : 3 lignes");

  dm->FDMemTable1.EmptyDataSet();
  // An empty point leaves the parameter out instead of sending it blank, which turns the call into
  // a full listing of five rows. The summary still prints "since=" with nothing behind it.
  r = aggregation_paginated_with_since(*dm, token, "11", "", 0);
  EXPECT_TRUE(r.Complet());
  EXPECT_EQ(r.lignes, 5);
  EXPECT_FALSE(fake.Requests().back().HasParam("since"));
  EXPECT_EQ(LogMessages("INFO").back(), "Incremental account_id=11 since= : 5 lignes");

  // Without an account id the request is not restricted; unknown accounts come with empty fields.
  fake.AddTransactionRaw(Tx("2001", "1", "2025-03-06", false, "77"));
  dm->FDMemTable1.EmptyDataSet();
  r = aggregation_paginated_bootstrap(*dm, token, "", 0);
  EXPECT_FALSE(fake.Requests().back().HasParam("account_id"));
  // Five live lines of account 11 plus the one of account 77. Dated 6 March, that one is the
  // newest and so lands in row 0.
  ASSERT_EQ(r.lignes, 6);
  const TLigneBancaire& u = dm->FDMemTable1.rows[0];
  EXPECT_EQ(u.id, "2001");
  EXPECT_EQ(u.account_id, "77");
  EXPECT_TRUE(u.iban.empty() && u.item_id.empty() && u.bank_name.empty() && u.account_name.empty() &&
              u.account_type.empty());
}

// The cap counts rows kept, and the result is PlafondLignes only when something was left unread.
// The number of requests shows whether a further page was asked for.
TEST_F(BridgeFetchTest, TheRowCapStopsReadingAndSaysSo) {
  // With pages of two, a cap of 3 is reached on the second page, after two requests. A cap of 2 is
  // reached exactly at the end of page one, and the existence of a next page is enough to report
  // the cap. With pages of ten all five rows arrive at once: a cap of 5 leaves nothing over and is
  // Complet, a cap of 4 leaves one.
  struct Case {
    int page, max;
    TFinFetch fin;
    int rows, requests;
  } cases[] = {
      {2, 3, TFinFetch::PlafondLignes, 3, 2}, // stops inside the second page
      {2, 2, TFinFetch::PlafondLignes, 2, 1}, // a next page exists: not asked
      {10, 5, TFinFetch::Complet, 5, 1},      // the cap falls on the last live row
      {10, 4, TFinFetch::PlafondLignes, 4, 1},
      {10, 0, TFinFetch::Complet, 5, 1},      // 0 means 2000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.max));
    fake.SetPageSize(c.page);
    fake.ClearRequests();
    dm->FDMemTable1.EmptyDataSet();
    const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", c.max);
    EXPECT_EQ(r.fin, c.fin);
    EXPECT_EQ(r.lignes, c.rows);
    EXPECT_EQ(int(dm->FDMemTable1.RecordCount()), c.rows);
    EXPECT_EQ(int(fake.Requests().size()), c.requests);
    // A reason is given exactly when the fetch did not end as Complet.
    EXPECT_EQ(r.motif.empty(), c.fin == TFinFetch::Complet);
  }
}

TEST_F(BridgeFetchTest, AFailedPageKeepsEarlierRowsAndReportsAFailure) {
  fake.SetPageSize(2);
  struct Case {
    FakeFaultKind kind;
    int status;
  } cases[] = {{FakeFaultKind::Status, 500}, {FakeFaultKind::Garbage, 0}, {FakeFaultKind::Drop, 0},
               {FakeFaultKind::NextUri, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    fake.ClearFaults();
    ClearLog();
    FakeFault f;
    f.path = "/v3/aggregation/transactions";
    f.nth = 2;
    f.times = kEssaisBridge; // outlasts the tries of the request
    f.kind = c.kind;
    f.status = c.status;
    f.nextUri = "SELF";
    fake.AddFault(f);
    dm->FDMemTable1.EmptyDataSet();
    const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
    EXPECT_EQ(r.fin, TFinFetch::Echec);
    EXPECT_TRUE(r.connecte);
    EXPECT_FALSE(r.motif.empty());
    // The repeated page is not read again (a full listing carries no withdrawn line).
    const int expected = c.kind == FakeFaultKind::NextUri ? 4 : 2;
    EXPECT_EQ(r.lignes, expected);
    EXPECT_EQ(int(dm->FDMemTable1.RecordCount()), expected);
    EXPECT_EQ(LogMessages("INFO").back(), "Bootstrap account_id=11 : " + std::to_string(expected) + " lignes");
  }
  EXPECT_TRUE(LogContains("Pagination interrompue : page deja demandee"));
}

TEST_F(BridgeFetchTest, AnErrorStatusIsTracedWithHeadersAndBody) {
  FakeFault f;
  f.path = "/v3/aggregation/transactions";
  f.status = 503;
  f.times = kEssaisBridge; // outlasts the tries of the request
  f.body = R"({"errors":[{"code":"unavailable","message":"later"}]})";
  fake.AddFault(f);
  const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_EQ(r.fin, TFinFetch::Echec);
  EXPECT_EQ(r.statutHttp, 503);
  const auto info = LogMessages("INFO");
  ASSERT_GE(info.size(), 7u);
  const std::vector<std::string> tail(info.end() - 7, info.end());
  EXPECT_EQ(tail[0], "response status code = 503");
  EXPECT_EQ(tail[1], "Response Status Code = 503");
  EXPECT_EQ(tail[2], "Response Header:");
  EXPECT_NE(tail[3].find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(tail[4], "Response Body:");
  EXPECT_EQ(tail[5], f.body);
  EXPECT_EQ(tail[6], "Bootstrap account_id=11 : 0 lignes");
}

TEST_F(BridgeFetchTest, UnreadableDatesAndAmountsAreKeptAndWarned) {
  fake.SetTransactions(FakeJson::array());
  fake.AddTransactionRaw(R"({"id": 1, "account_id": 11, "amount": -5.5, "date": "05/03/2025"})");
  fake.AddTransactionRaw(R"({"id": 2, "account_id": 11, "amount": "12.50", "date": ""})");
  fake.AddTransactionRaw(R"({"id": 3, "account_id": 11, "amount": 7, "date": "2025-03-05T23:30:00-02:00"})");
  fake.AddTransactionRaw(R"({"id": 4, "account_id": 11, "amount": 1e2, "date": "2025-02-30"})");
  const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  ASSERT_TRUE(r.Complet());
  ASSERT_EQ(r.lignes, 4);
  std::map<std::string, TLigneBancaire> by;
  for (const TLigneBancaire& l : dm->FDMemTable1.rows) by[l.id] = l;
  EXPECT_FALSE(by["1"].date.isValid());
  EXPECT_EQ(by["1"].date_iso, "05/03/2025");
  EXPECT_FALSE(by["2"].date.isValid());
  EXPECT_EQ(by["2"].date_iso, "");
  EXPECT_DOUBLE_EQ(by["2"].amount, 12.5);
  EXPECT_EQ(by["2"].amount_txt, "12.50");
  EXPECT_EQ(by["3"].date, QDate(2025, 3, 6)); // kept in UTC
  EXPECT_FALSE(by["4"].date.isValid());
  EXPECT_DOUBLE_EQ(by["4"].amount, 100);
  auto warn = LogMessages("WARN");
  std::sort(warn.begin(), warn.end());
  EXPECT_EQ(warn, (std::vector<std::string>{
                      "Transaction 1 : date illisible '05/03/2025', ligne gardee sans date",
                      "Transaction 4 : date illisible '2025-02-30', ligne gardee sans date"}));
}

TEST_F(BridgeFetchTest, AFailedConnectionRequestsNothingAndWritesNoSummary) {
  // A blank row placed beforehand shows that a failed fetch neither empties the buffer nor adds to
  // it.
  dm->FDMemTable1.rows.push_back(TLigneBancaire{});
  fake.Stop();
  const TResultatFetch r = aggregation_paginated_with_since(*dm, token, "11", "2025-01-01", 0);
  EXPECT_EQ(r.fin, TFinFetch::Echec);
  EXPECT_FALSE(r.connecte);
  EXPECT_EQ(dm->FDMemTable1.RecordCount(), 1u); // the buffer is the caller's
  const auto info = LogMessages("INFO");
  // Exactly two entries, the reason code and a text. Unlike a failure on a page, a failed
  // connection adds no "Incremental" summary.
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "ConnectFailReason: " + std::to_string(kConnectRefused));
  EXPECT_FALSE(info[1].empty());
}

// Closing the account table forces the fetch to load the list itself. The IBAN found in row 0
// proves that this happened before the rows were built.
TEST_F(BridgeFetchTest, AnEmptyAccountListIsLoadedFirstAndA401DropsTheToken) {
  dm->FDMemTableaccount.Close();
  dm->bridge_token = token;
  const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_TRUE(r.Complet());
  EXPECT_EQ(LogMessages("INFO").front(), "Chargement automatique de la liste des comptes...");
  EXPECT_EQ(dm->FDMemTable1.rows[0].iban, kA);

  // This test sets only bridge_token, without the user and expiry given in the renewal test. The
  // 401 ends the fetch, and the stored token is emptied so that it is not used again.
  fake.RevokeTokens();
  const TResultatFetch refused = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_EQ(refused.fin, TFinFetch::Echec);
  EXPECT_EQ(refused.statutHttp, 401);
  EXPECT_TRUE(dm->bridge_token.empty());
}

// The last page may omit its link, hold a null or hold a text. All three must read as a normal end
// after three pages, never as a broken link.
TEST_F(BridgeFetchTest, EveryFormOfTheListEndEndsTheList) {
  fake.SetPageSize(2);
  for (test::FakeListEnd end : {test::FakeListEnd::Absent, test::FakeListEnd::Null, test::FakeListEnd::Text}) {
    SCOPED_TRACE(int(end));
    fake.SetListEnd(end);
    dm->FDMemTable1.EmptyDataSet();
    const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
    EXPECT_EQ(r.fin, TFinFetch::Complet) << r.motif;
    EXPECT_EQ(r.lignes, 5);
    EXPECT_EQ(r.pages, 3);
  }
  // The log is not cleared inside the loop, so this one check covers all three forms.
  EXPECT_FALSE(LogContains("Pagination interrompue"));
}

TEST_F(BridgeFetchTest, ALineWithoutAUsableIdOrAmountFailsTheChannelNamingIt) {
  struct Case {
    const char* line;
    const char* motif;
  } cases[] = {
      {R"({"id": 77, "account_id": 11, "amount": 1e300, "date": "2025-03-06"})",
       "Transaction 77 : montant '1e300' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "amount": -1e13, "date": "2025-03-06"})",
       "Transaction 77 : montant '-1e13' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "amount": 12345678901234567890, "date": "2025-03-06"})",
       "Transaction 77 : montant '12345678901234567890' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "amount": "NaN", "date": "2025-03-06"})",
       "Transaction 77 : montant 'NaN' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "amount": "12,50 €", "date": "2025-03-06"})",
       "Transaction 77 : montant '12,50 €' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "amount": "-12.5 EUR", "date": "2025-03-06"})",
       "Transaction 77 : montant '-12.5 EUR' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "amount": "(3+4)*2", "date": "2025-03-06"})",
       "Transaction 77 : montant '(3+4)*2' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "amount": {"value": 3}, "date": "2025-03-06"})",
       "Transaction 77 : montant '' hors limites ou illisible (page 1)"},
      {R"({"id": 77, "account_id": 11, "date": "2025-03-06"})",
       "Transaction 77 : montant '' hors limites ou illisible (page 1)"},
      {R"({"account_id": 11, "amount": 4, "date": "2025-03-06"})", "Transaction sans identifiant (ligne 1 de la page 1)"},
      {R"({"id": "", "account_id": 11, "amount": 4, "date": "2025-03-06"})",
       "Transaction sans identifiant (ligne 1 de la page 1)"},
      {R"({"id": {"n": 1}, "account_id": 11, "amount": 4, "date": "2025-03-06"})",
       "Transaction sans identifiant (ligne 1 de la page 1)"},
      {R"({"id": [1, 2], "account_id": 11, "amount": 4, "date": "2025-03-06"})",
       "Transaction sans identifiant (ligne 1 de la page 1)"},
  };
  fake.SetTransactions(FakeJson::array());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fake.SetTransactions(FakeJson::array());
    fake.AddTransactionRaw(Tx("1002", "250", "2025-03-04"));
    fake.AddTransactionRaw(c.line); // newest, so first on the page
    dm->FDMemTable1.EmptyDataSet();
    const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
    EXPECT_EQ(r.fin, TFinFetch::Echec);
    EXPECT_EQ(r.motif, c.motif);
    EXPECT_EQ(r.lignes, 0);
    EXPECT_TRUE(LogContains(c.motif));
  }
}

TEST_F(BridgeFetchTest, AnIdThatIsNotAPlainPositiveIntegerFailsTheChannelAndBigIdsStayExact) {
  struct Case {
    const char* id; // as written in the element
    const char* shown;
  } odd[] = {
      {"-5", "-5"},   {"1.5e20", "1.5e20"}, {R"("12a")", "12a"},   {"0", "0"},
      {"12.0", "12.0"}, {R"("007")", "007"}, {R"(" 12")", " 12"}, {"9223372036854775808", "9223372036854775808"},
  };
  for (const Case& c : odd) {
    SCOPED_TRACE(c.id);
    fake.SetTransactions(FakeJson::array());
    fake.AddTransactionRaw(Tx("1002", "250", "2025-03-04"));
    fake.AddTransactionRaw(std::string(R"({"id": )") + c.id + R"(, "account_id": 11, "amount": 4, "date": "2025-03-06"})");
    dm->FDMemTable1.EmptyDataSet();
    const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
    const std::string motif =
        std::string("Transaction d'identifiant invalide '") + c.shown + "' : entier positif attendu (ligne 1 de la page 1)";
    EXPECT_EQ(r.fin, TFinFetch::Echec);
    EXPECT_EQ(r.motif, motif);
    EXPECT_EQ(r.lignes, 0);
    EXPECT_TRUE(LogContains(motif));
  }

  // The largest ids keep every digit; a withdrawal under an odd id names no line.
  fake.SetTransactions(FakeJson::array());
  fake.AddTransactionRaw(Tx("9223372036854775807", "1", "2025-03-04"));
  fake.AddTransactionRaw(Tx("9007199254740993", "2", "2025-03-05"));
  fake.AddTransactionRaw(Tx("-7", "3", "2025-03-06", true));
  fake.AddTransactionRaw(Tx("1003", "3", "2025-03-06", true));
  dm->FDMemTable1.EmptyDataSet();
  const TResultatFetch r = aggregation_paginated_with_since(*dm, token, "11", "2025-01-01T00:00:00Z", 0);
  EXPECT_TRUE(r.Complet()) << r.motif;
  EXPECT_EQ(Ids(), (std::vector<std::string>{"9007199254740993", "9223372036854775807"}));
  ASSERT_EQ(r.suppressions.size(), 1u);
  EXPECT_EQ(r.suppressions[0].id, "1003");
}

TEST_F(BridgeFetchTest, APageBodyPastItsCapFailsTheChannelUnread) {
  FakeFault f;
  f.path = "/v3/aggregation/transactions";
  f.kind = FakeFaultKind::Huge;
  // 1024 bytes over the cap here and 1024 under it below. Only the size changes between the two
  // calls, so the size alone decides the outcome.
  f.bytes = kOctetsMaxPage + 1024;
  fake.AddFault(f);
  const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_EQ(r.fin, TFinFetch::Echec);
  EXPECT_EQ(r.motif, "Requete transactions impossible : Reponse du service trop volumineuse");
  EXPECT_EQ(r.lignes, 0);

  // Just under the cap the page is read (it holds no line).
  f.bytes = kOctetsMaxPage - 1024;
  // The first fault is removed before the smaller one is added, otherwise both would be
  // registered.
  fake.ClearFaults();
  fake.AddFault(f);
  const TResultatFetch sous = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_EQ(sous.fin, TFinFetch::Complet) << sous.motif;
}

// A list page whose own member names needed mending may hide where the list goes on: read
// as the last page, the older lines would never be asked for again.
TEST_F(BridgeFetchTest, APageWhoseEnvelopeNamesNeededMendingIsUnreadable) {
  const std::string suite = R"({"next_uri": "/v3/aggregation/transactions?account_id=11&after=C2&limit=2"}})";
  for (const std::string& corps :
       {R"({"resources": [)" + Tx("1002", "250", "2025-03-04") + R"(], "pagina)" "\xFF" R"(tion": )" + suite,
        R"({"resources": [)" + Tx("1002", "250", "2025-03-04") +
            R"(], "pagination": {"next)" "\xFF" R"(_uri": "/v3/x"}})",
        R"({"resources": [], "gene)" "\xFF" R"(rated_at": "2025-03-05T10:00:00Z", "pagination": )" + suite}) {
    SCOPED_TRACE(corps);
    for (const char* chemin : {"/v3/aggregation/transactions", "/v3/aggregation/accounts"}) {
      SCOPED_TRACE(chemin);
      fake.ClearFaults();
      FakeFault f;
      f.path = chemin;
      f.status = 200;
      f.body = corps;
      fake.AddFault(f);
      dm->FDMemTable1.EmptyDataSet();
      if (std::string(chemin) == "/v3/aggregation/accounts") {
        EXPECT_FALSE(liste_compte(*dm, token, false));
        continue;
      }
      const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
      EXPECT_EQ(r.fin, TFinFetch::Echec);
      EXPECT_EQ(r.motif, "Page 1 des transactions illisible (liste resources attendue)");
      EXPECT_EQ(dm->FDMemTable1.RecordCount(), 0);
    }
  }
}

TEST_F(BridgeFetchTest, ATokenThatStopsEarlyIsRenewedOnceAndThePageAskedAgain) {
  dm->bridge_token = token;
  dm->bridge_token_user = user;
  // The stored token is still good for an hour by its date, so the renewal can only come from the
  // service's 401 and not from an expiry check.
  dm->bridge_token_expire_at = QDateTime::currentDateTime().addSecs(3600);
  fake.SetPageSize(2);
  fake.SetTokenRequestLimit(2); // the token dies on page 3
  const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_EQ(r.fin, TFinFetch::Complet) << r.motif;
  EXPECT_EQ(r.lignes, 5);
  // The caller's own string still holds the old token, so the new one is handed back in r.token as
  // well as stored in dm.
  ASSERT_FALSE(r.token.empty());
  EXPECT_NE(r.token, token);
  EXPECT_EQ(dm->bridge_token, r.token);
  const auto pages = fake.RequestsTo("/v3/aggregation/transactions");
  // Pages 1 and 2, page 3 refused, then page 3 again. The repeated request has the same target, so
  // no line is lost or read twice.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2].status, 401);
  EXPECT_EQ(pages[3].target, pages[2].target);
  EXPECT_EQ(pages[3].Header("Authorization"), "Bearer " + r.token);
  // SetUp cleared the earlier requests, so this single token request is the renewal.
  EXPECT_EQ(fake.RequestsTo("/v3/aggregation/authorization/token").size(), 1u);
  EXPECT_TRUE(LogContains("Token refuse : page 3 demandee a nouveau avec un nouveau token"));

  // Refused again after the renewal: the channel fails, with no third token.
  fake.ClearRequests();
  fake.SetTokenRequestLimit(0);
  fake.RevokeTokens();
  FakeFault f;
  f.path = "/v3/aggregation/transactions";
  // With nth at 0 the fault answers every page request, so the retry with the renewed token gets a
  // 401 as well.
  f.nth = 0;
  f.status = 401;
  fake.AddFault(f);
  const TResultatFetch refuse = aggregation_paginated_bootstrap(*dm, r.token, "11", 0);
  EXPECT_EQ(refuse.fin, TFinFetch::Echec);
  EXPECT_EQ(refuse.statutHttp, 401);
  // The first attempt and one retry, with one token request between them. A second refusal must
  // end the fetch, or the client would loop against a service that keeps refusing.
  EXPECT_EQ(fake.RequestsTo("/v3/aggregation/transactions").size(), 2u);
  EXPECT_EQ(fake.RequestsTo("/v3/aggregation/authorization/token").size(), 1u);
  // No token issued during the test, whether refused, renewed or still valid, may show up in any
  // log line.
  for (const std::string& line : LogLines())
    for (const std::string& t : fake.IssuedTokens()) EXPECT_EQ(line.find(t), std::string::npos) << line;
}

} // namespace
} // namespace qv
