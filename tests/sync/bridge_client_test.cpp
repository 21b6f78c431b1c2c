/*
 * Runs the Bridge client against a fake HTTP service and checks three things side by side: what a
 * call returns or leaves in dm, which requests the fake recorded, and what went to the log. A test
 * prepares the fake's data or scripts a fault, calls the client, then reads the evidence back.
 * Google Test builds a new fixture for each test, but within one test requests, log lines and the
 * held token pile up. That is why requests, log and faults are cleared before a step whose
 * evidence must stand alone.
 */
#include "fakes/BridgeFixture.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "store/DataModule.h"
#include "sync/Accounts.h"
#include "sync/BridgeClient.h"
#include "sync/TransactionFetch.h"

#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

using test::FakeFault;
using test::FakeJson;

class BridgeClientTest : public test::BridgeFixture {};

// Keeps the received order, so comparing the result with a list checks order as well as presence.
// Headers outside the three skipped ones stay in, so an unexpected extra header fails the
// comparison too.
std::vector<std::string> FrameHeaders(const test::FakeRequest& r) {
  std::vector<std::string> names;
  for (const std::string& n : r.HeaderNames())
    if (n != "Host" && n != "Accept-Encoding" && n != "Content-Length") names.push_back(n);
  return names;
}

// Follows a next link in three stages: reduce it to a path, judge whether that path may be
// requested, then track the pages already asked for. The host of the link is dropped. In the last
// case the path starts at the first /v3/, so the leading /x goes and the later /v3/b stays. Blank
// text and null in either letter case mean there is no further page.
TEST(BridgePaging, NextUriGivesAPathOnTheOrigin) {
  struct Case {
    const char* next;
    const char* path;
  } cases[] = {
      {"https://api.example.test/v3/aggregation/transactions?after=abc", "/v3/aggregation/transactions?after=abc"},
      {"  /v3/providers?limit=500&after=x  ", "/v3/providers?limit=500&after=x"},
      {"", ""},
      {"   ", ""},
      {"null", ""},
      {" NULL ", ""},
      {" /other/path?x=1 ", "/other/path?x=1"},
      {"https://evil.example/x/v3/a/v3/b", "/v3/a/v3/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(BridgePathFromNextUri(c.next), c.path) << c.next;

  for (const char* ok : {"/v3/providers?limit=500&after=c2", "/v3/a"}) EXPECT_TRUE(CheminBridgeAutorise(ok)) << ok;
  // A leading double slash would name another host, and a line break would let text from the link
  // become a header of its own. The space, the backslash, the inner double slash and the missing
  // leading slash are refused as well.
  for (const char* bad : {"", "v3/a", "//evil.example/v3/a", "/v3//a", "/v3/a b", "/v3/a\r\nX: y", "/v3\\a"})
    EXPECT_FALSE(CheminBridgeAutorise(bad)) << bad;

  // The limit counts accepted pages only: /v3/a is accepted, its repeat is refused without using
  // up a place, and /v3/b still fits as the second. /v3/c then meets the limit. The two reasons
  // have different texts, so a loop can be told from a long list.
  TSuiviPagination suivi(2);
  std::string motif;
  EXPECT_TRUE(suivi.Accepter("/v3/a", motif));
  EXPECT_FALSE(suivi.Accepter("/v3/a", motif));
  EXPECT_NE(motif.find("deja demandee"), std::string::npos);
  EXPECT_TRUE(suivi.Accepter("/v3/b", motif));
  EXPECT_FALSE(suivi.Accepter("/v3/c", motif));
  EXPECT_NE(motif.find("plafond de 2 pages"), std::string::npos);
  EXPECT_FALSE(suivi.Accepter("https://evil.example/v3/c", motif));
}

TEST_F(BridgeClientTest, EveryEndpointGetsItsHeadersInOrderAndTheLogHoldsNoSecret) {
  fake.SetProviders(FakeJson::array({{{"id", 1}, {"name", "Banque Un"}, {"country_code", "FR"}}}));
  fake.SetAccounts(FakeJson::array({Account(11, "checking", "FR7611111111111111111111111", 5, "Courant", "successful", 1)}));
  fake.SetItems(FakeJson::array({{{"id", 5}, {"authentication_expires_at", "2025-06-01T00:00:00Z"}}}));
  fake.SetTransactionsOf("11", FakeJson::array({{{"id", 1001}, {"amount", -5.5}, {"date", "2025-03-01"},
                                                 {"updated_at", "2025-03-01T10:00:00Z"}}}));

  // The token comes first because the account and transaction calls below are given it; with
  // ASSERT the test stops here if there is none.
  std::string token;
  ASSERT_TRUE(RafraichirTokenBridge(*dm, user, token));
  std::string erreur;
  EXPECT_TRUE(CreerUtilisateurBridgeSiAbsent(*dm, "nouveau", erreur)) << erreur;
  liste_utilisateurs(*dm);
  EXPECT_EQ(ChargerTousLesProviders(*dm), 1);
  ASSERT_TRUE(liste_compte(*dm, token, true));
  EXPECT_TRUE(aggregation_paginated_bootstrap(*dm, token, "11", 0).Complet());

  // Three shapes of header list: application calls, calls with a body, which put content-type
  // before the credentials, and calls for a user, which end with Authorization. The user listing
  // has its own order and sends no accept.
  const std::vector<std::string> app = {"accept", "Bridge-Version", "Client-Secret", "Client-Id"};
  const std::vector<std::string> withBody = {"accept", "Bridge-Version", "content-type", "Client-Secret", "Client-Id"};
  const std::vector<std::string> forUser = {"accept", "Bridge-Version", "Client-Secret", "Client-Id", "Authorization"};
  const std::map<std::string, std::vector<std::string>> expected = {
      {"POST /v3/aggregation/authorization/token", withBody},
      {"POST /v3/aggregation/users", withBody},
      {"GET /v3/aggregation/users", {"Client-Secret", "Client-Id", "Bridge-Version"}},
      {"GET /v3/providers", app},
      {"GET /v3/aggregation/accounts", forUser},
      {"GET /v3/aggregation/items", forUser},
      {"GET /v3/aggregation/transactions", forUser},
  };
  // The key joins method and path without the query, since GET and POST on the users path expect
  // different lists.
  std::map<std::string, int> seen;
  for (const test::FakeRequest& r : fake.Requests()) {
    const std::string key = r.method + " " + r.path;
    // Must stay an ASSERT: expected.at below would throw for an unknown key.
    ASSERT_TRUE(expected.count(key)) << key;
    ++seen[key];
    EXPECT_TRUE(r.wireOrder);
    EXPECT_EQ(FrameHeaders(r), expected.at(key)) << key;
    EXPECT_FALSE(r.HasHeader("Expect")) << key;
    EXPECT_EQ(r.status < 400, true) << key << " " << r.status;
    EXPECT_EQ(r.Header("Bridge-Version"), "2025-01-15");
    if (r.HasHeader("Authorization")) { EXPECT_EQ(r.Header("Authorization"), "Bearer " + token); }
  }
  // The loop has shown that each seen key is an expected one, so equal sizes prove that no
  // expected endpoint was left uncalled.
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(fake.RequestsTo("/v3/aggregation/transactions").at(0).target,
            "/v3/aggregation/transactions?limit=500&account_id=11");

  // Failures log statuses, headers and bodies; never what the program sent.
  fake.RevokeTokens();
  EXPECT_FALSE(liste_compte(*dm, token, true));
  // Changes the secret on the fake's side only, so the client's unchanged credentials are now
  // refused.
  fake.SetCredentials(fake.ClientId(), "another-secret");
  EXPECT_FALSE(RafraichirTokenBridge(*dm, user, token));
  EXPECT_EQ(ChargerTousLesProviders(*dm), 0);
  fake.SetCredentials(fake.ClientId(), "fake-client-secret");

  const std::vector<std::string> lines = LogLines();
  // Without this an empty log would pass the checks below, which only look for text that must be
  // absent.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(LogContains("Response Status Code = 401"));
  std::vector<std::string> secrets = fake.IssuedTokens();
  secrets.push_back("fake-client-secret");
  for (const std::string& l : lines) {
    // Header labels are searched for as well as values, so a dump of the request headers fails
    // even if its values were masked.
    for (const std::string& s : secrets) EXPECT_EQ(l.find(s), std::string::npos) << l;
    EXPECT_EQ(l.find("Authorization:"), std::string::npos) << l;
    EXPECT_EQ(l.find("Bearer "), std::string::npos) << l;
    EXPECT_EQ(l.find("Client-Secret:"), std::string::npos) << l;
  }
}

// A token handed over by the caller is taken into dm after trimming and judged by the clock alone,
// as the empty request list at the end shows. The local lifetime is 1080 minutes, 18 hours, so a
// token adopted at 09:00 ends at 03:00 the next day.
TEST_F(BridgeClientTest, HandedOverTokensAreAdoptedAndExpireLocally) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0)));
  const QDateTime start = Now();
  EXPECT_FALSE(TokenBridgeValide(*dm, ""));
  EXPECT_FALSE(TokenBridgeValide(*dm, "   "));

  EXPECT_TRUE(TokenBridgeValide(*dm, "  tok-a  "));
  EXPECT_EQ(dm->bridge_token, "tok-a");
  EXPECT_EQ(dm->bridge_token_expire_at, start.addSecs(1080 * 60));

  // One hour later a different token replaces the held one but keeps the end at 03:00. If each
  // handed-over token restarted the lifetime, the expiry could be pushed back without limit.
  AdvanceFixedNow(3600);
  EXPECT_TRUE(TokenBridgeValide(*dm, "tok-b")); // inherits the live expiry
  EXPECT_EQ(dm->bridge_token, "tok-b");
  EXPECT_EQ(dm->bridge_token_expire_at, start.addSecs(1080 * 60));
  EXPECT_EQ(ObtenirTokenBridge(*dm, "", user), "tok-b");

  // 1 hour plus 17 hours is the full 18, so the expiry instant itself already counts as expired.
  AdvanceFixedNow(17 * 3600); // exactly at the expiry
  EXPECT_FALSE(TokenBridgeValide(*dm, "tok-b"));
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(BridgeClientTest, RefreshKeepsTheLocalLifetimeUnlessTheServiceEndsItSooner) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0)));
  std::string token;
  ASSERT_TRUE(RafraichirTokenBridge(*dm, "  " + user + " ", token));
  EXPECT_EQ(dm->bridge_token, token);
  EXPECT_EQ(dm->bridge_token_expire_at, Now().addSecs(1080 * 60));
  EXPECT_EQ(FakeJson::parse(fake.Requests().back().body)["external_user_id"], user); // trimmed only
  EXPECT_TRUE(LogContains("TOKEN|Token Bridge rafraîchi pour external_user_id=SOC1 ; expiration locale=" +
                          FrenchDateTime(Now().addSecs(1080 * 60)) + "|OK|Bridge"));

  // This end comes before the local 18 hours, so it wins. The check compares in UTC and the log
  // line in local time, so the test does not depend on the machine's time zone.
  fake.SetTokenExpiresAt("2025-03-10T10:30:00Z");
  ASSERT_TRUE(RafraichirTokenBridge(*dm, user, token));
  const QDateTime serviceEnd(QDate(2025, 3, 10), QTime(10, 30, 0), Qt::UTC);
  EXPECT_EQ(dm->bridge_token_expire_at.toUTC(), serviceEnd);
  EXPECT_TRUE(LogContains("expiration locale=" + FrenchDateTime(serviceEnd.toLocalTime())));

  fake.SetTokenExpiresAt("");
  ASSERT_TRUE(RafraichirTokenBridge(*dm, user, token));
  // The earlier end is not carried over: the full 1080 minutes count again from now.
  EXPECT_EQ(dm->bridge_token_expire_at, Now().addSecs(1080 * 60));

  // A 404 is not enough to have the user created again: with this plain not_found code the refresh
  // fails. The output token, still filled by the call before, must come back empty so that a
  // caller cannot go on with it.
  FakeFault refus;
  refus.path = "/v3/aggregation/authorization/token";
  refus.status = 404;
  refus.body = R"({"errors":[{"code":"not_found","message":"Not found"}]})";
  fake.AddFault(refus);
  EXPECT_FALSE(RafraichirTokenBridge(*dm, user, token));
  EXPECT_TRUE(token.empty());
  EXPECT_TRUE(LogContains("TOKEN|Erreur token Bridge HTTP 404 : {\"errors\""));
}

// The refresh goes through three steps: a refused token request, the creation of the user, and a
// second token request. That accounts for the one creation and two token requests counted below.
TEST_F(BridgeClientTest, AUserDeletedAtTheServiceIsCreatedAgainUnderItsIdAndTheTokenFollows) {
  // The service's answers: its own 404 in the errors envelope, the bare form, and the 401.
  const std::pair<int, const char*> reponses[] = {
      {404, ""},
      {404, R"({"code":"user.not_found","message":"User not found"})"},
      {401, R"({"errors":[{"code":"user.authentication.unauthorized","message":"Unauthorized"}]})"}};
  for (const auto& [statut, body] : reponses) {
    SCOPED_TRACE(body);
    // Needed in each round, because the round before created the user again. If it still existed,
    // the creation would be answered with 409, not 201.
    fake.DeleteUser(user);
    if (*body) {
      FakeFault f;
      f.path = "/v3/aggregation/authorization/token";
      f.status = statut;
      f.body = body;
      fake.AddFault(f);
    }
    // Otherwise lines and requests from the previous round could satisfy or upset the checks of
    // this one.
    ClearLog();
    fake.ClearRequests();
    std::string token;
    ASSERT_TRUE(RafraichirTokenBridge(*dm, user, token));
    EXPECT_FALSE(token.empty());
    fake.ClearFaults();
    const auto created = fake.RequestsTo("/v3/aggregation/users");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(FakeJson::parse(created[0].body)["external_user_id"], user); // the stored id, as it is
    EXPECT_EQ(created[0].status, 201);
    EXPECT_EQ(fake.RequestsTo("/v3/aggregation/authorization/token").size(), 2u);
    EXPECT_TRUE(LogContains("TOKEN|Utilisateur Bridge SOC1 inconnu du service (HTTP " + std::to_string(statut) +
                            ") : il est cree a nouveau|INFO"));
    EXPECT_TRUE(LogContains("UTILISATEUR_BRIDGE|Utilisateur Bridge SOC1 cree a nouveau apres sa suppression au "
                            "service | HTTP=201"));
    EXPECT_TRUE(LogContains("Token Bridge rafraîchi pour external_user_id=SOC1"));
    for (const std::string& line : LogLines()) {
      EXPECT_EQ(line.find(token), std::string::npos) << line;
      EXPECT_EQ(line.find(fake.ClientSecret()), std::string::npos) << line;
    }
  }
}

// The whole log is compared, so the order counts: the automatic request is announced first, then
// the refresh stops at the blank user before anything is sent.
TEST_F(BridgeClientTest, NoTokenIsAskedForAnEmptyUser) {
  ClearLog();
  EXPECT_EQ(ObtenirTokenBridge(*dm, "", "  "), "");
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "TOKEN|Token Bridge absent ou expiré : demande automatique pour external_user_id=|INFO|Bridge",
                "TOKEN|Rafraîchissement impossible : external_user_id vide|ECHEC|Bridge"}));
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(BridgeClientTest, A401DropsTheHeldTokenForGood) {
  const std::string first = ObtenirTokenBridge(*dm, "", user);
  ASSERT_FALSE(first.empty());
  // A token that is still live is handed back as it is; the count of issued tokens below confirms
  // that no new one was requested.
  EXPECT_EQ(ObtenirTokenBridge(*dm, first, user), first);
  fake.RevokeTokens();
  EXPECT_FALSE(liste_compte(*dm, first, false));
  // Both fields are reset together, so no expiry is left for a later token to inherit.
  EXPECT_TRUE(dm->bridge_token.empty());
  EXPECT_FALSE(dm->bridge_token_expire_at.isValid());
  // The main window still holds the refused token: it is not taken back.
  const std::string second = ObtenirTokenBridge(*dm, first, user);
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);
  // One token from the start and one replacement. An unknown token would be adopted, so the
  // refused one has to be told apart even after dm was emptied; a caller still passing it gets the
  // replacement.
  EXPECT_EQ(fake.IssuedTokens().size(), 2u);
  EXPECT_EQ(ObtenirTokenBridge(*dm, first, user), second);
}

// An existing user is recognised from the fake's 409, but also from the text of a 400 or 422,
// whatever its letter case: ALREADY in x1, exists in x2. Another refusal, as in x3, shows its
// status and body. A blank id is turned down with a message of its own.
TEST_F(BridgeClientTest, UserCreationOutcomes) {
  struct Case {
    const char* id;
    int status;       // 0: the fake answers by itself
    const char* body; // scripted body
    bool ok;
    const char* erreur;
  } cases[] = {
      {"abc", 0, "", true, ""},
      {"SOC1", 0, "", false, "Cet utilisateur Bridge existe deja."},
      {"x1", 400, R"({"errors":[{"code":"invalid","message":"User ALREADY registered"}]})", false,
       "Cet utilisateur Bridge existe deja."},
      {"x2", 422, R"({"errors":[{"code":"invalid","message":"user exists"}]})", false,
       "Cet utilisateur Bridge existe deja."},
      {"x3", 400, R"({"errors":[{"code":"invalid","message":"nope"}]})", false,
       R"(Bridge a refuse la creation (HTTP 400) : {"errors":[{"code":"invalid","message":"nope"}]})"},
      {"   ", 0, "", false, "Utilisateur Bridge obligatoire"},
  };
  for (const Case& c : cases) {
    fake.ClearFaults();
    fake.ClearRequests();
    if (c.status) {
      FakeFault f;
      f.path = "/v3/aggregation/users";
      f.status = c.status;
      f.body = c.body;
      fake.AddFault(f);
    }
    // Starts non-empty so that the first case proves success clears the message.
    std::string erreur = "before";
    EXPECT_EQ(CreerUtilisateurBridgeSiAbsent(*dm, c.id, erreur), c.ok) << c.id;
    EXPECT_EQ(erreur, c.erreur) << c.id;
  }
  // A long refusal shows its first 1000 characters in the box; an oversized one is not read.
  fake.ClearFaults();
  FakeFault longue;
  longue.path = "/v3/aggregation/users";
  longue.status = 400;
  longue.body = std::string(5000, 'x');
  longue.times = 2;
  fake.AddFault(longue);
  std::string erreur;
  EXPECT_FALSE(CreerUtilisateurBridgeSiAbsent(*dm, "x4", erreur));
  // 5000 characters received less 1000 shown leaves the 4000 announced.
  EXPECT_EQ(erreur, "Bridge a refuse la creation (HTTP 400) : " + std::string(1000, 'x') +
                        " [... 4000 octet(s) de plus non affiche(s)]");
  fake.ClearFaults();
  // 2 << 20 is 2,097,152 bytes. The message then says the answer is too large and quotes none of
  // it, hence the search for a run of x rather than a single one, which the id could contain.
  longue.body = std::string(2 << 20, 'x');
  fake.AddFault(longue);
  EXPECT_FALSE(CreerUtilisateurBridgeSiAbsent(*dm, "x5", erreur));
  EXPECT_EQ(erreur.find("xxxx"), std::string::npos) << erreur.substr(0, 200);
  EXPECT_NE(erreur.find("trop volumineuse"), std::string::npos) << erreur.substr(0, 200);
  fake.ClearFaults();
  // created upper-case, logged with its status
  EXPECT_TRUE(LogContains("UTILISATEUR_BRIDGE|Creation utilisateur Bridge ABC | HTTP=201 | {"));
  EXPECT_TRUE(LogContains("UTILISATEUR_BRIDGE|Creation utilisateur Bridge SOC1 | HTTP=409 | "));
  std::string message;
  // The name is trimmed and upper-cased before it is sent, so " neuf " and "neuf" are the same
  // user NEUF and the second call meets the first one's user.
  EXPECT_TRUE(creation_utilisateur(*dm, " neuf ", message));
  EXPECT_EQ(message, "Utilisateur NEUF cree avec succes!");
  EXPECT_FALSE(creation_utilisateur(*dm, "neuf", message));
  EXPECT_EQ(message, "Erreur pendant la creation de l'utilisateur Bridge :\nCet utilisateur Bridge existe deja.");
}

// A user this program created and does not keep is deleted by the uuid its creation gave;
// nothing but a uuid's letters ever reaches the path.
TEST_F(BridgeClientTest, AUserCreatedInVainIsDeletedByItsUuidOnly) {
  std::string erreur, uuid;
  ASSERT_TRUE(CreerUtilisateurBridgeSiAbsent(*dm, "en-trop", erreur, &uuid)) << erreur;
  ASSERT_FALSE(uuid.empty());
  ASSERT_TRUE(fake.HasUser("EN-TROP"));
  fake.ClearRequests();
  // Put into a path, these would climb to another resource, add a segment, add a query, or leave
  // no id at all. The empty request list shows they are stopped before sending.
  for (const std::string& autre : {std::string("../users"), uuid + "/x", uuid + "?a=1", std::string()})
    EXPECT_FALSE(SupprimerUtilisateurBridge(*dm, "EN-TROP", autre)) << autre;
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_TRUE(SupprimerUtilisateurBridge(*dm, "EN-TROP", uuid));
  EXPECT_FALSE(fake.HasUser("EN-TROP"));
  EXPECT_TRUE(fake.HasUser(user));
  EXPECT_TRUE(LogContains("Suppression utilisateur Bridge EN-TROP | HTTP=204"));
  // Gone already: said, and false.
  EXPECT_FALSE(SupprimerUtilisateurBridge(*dm, "EN-TROP", uuid));
  EXPECT_TRUE(LogContains("Suppression utilisateur Bridge EN-TROP | HTTP=404"));
}

TEST_F(BridgeClientTest, UsersListReadsTheFirstPageOnly) {
  fake.AddUser("SOC2", "uuid-2");
  fake.SetPageSize(1);
  // A row from an earlier load, there to show that the listing replaces the table's content
  // instead of adding to it.
  dm->FDMemTableusers.rows.push_back({"old", "old", ""});
  liste_utilisateurs(*dm);
  ASSERT_EQ(dm->FDMemTableusers.RecordCount(), 1u);
  EXPECT_EQ(dm->FDMemTableusers.rows[0].external_user_id, "SOC1");
  EXPECT_FALSE(dm->FDMemTableusers.rows[0].uuid.empty());
  // With two users and one per page a second page exists, yet only one request goes out. The log
  // line checked below still carries the path of that next page.
  EXPECT_EQ(fake.Requests().size(), 1u);
  const auto json = LogMessages("JSON");
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0], "--- Début JSON ---");
  EXPECT_NE(json[1].find(" ; SOC1 ; "), std::string::npos);
  EXPECT_NE(json[1].find(" ; /v3/aggregation/users?after=c1"), std::string::npos);
}

} // namespace
} // namespace qv
