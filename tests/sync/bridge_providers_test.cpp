#include "fakes/BridgeFixture.h"

#include "platform/Clock.h"
#include "store/DataModule.h"
#include "sync/Providers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

using test::FakeFault;
using test::FakeFaultKind;
using test::FakeJson;

class BridgeProvidersTest : public test::BridgeFixture {
protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // Six entries at two per page make three pages. One has no id and another has a text as id, so
    // five banks are expected from a complete read.
    fake.SetProviders(FakeJson::array({{{"id", 1}, {"name", "Banque Un"}, {"country_code", "FR"}},
                                       {{"id", 2}, {"name", "Banque Deux"}, {"country_code", "FR"}},
                                       {{"name", "Sans id"}, {"country_code", "FR"}},
                                       {{"id", "abc"}, {"name", "Id texte"}, {"country_code", "DE"}},
                                       {{"id", 123}, {"name", "Banque 123"}, {"country_code", "FR"}},
                                       {{"id", 7}, {"name", "Banque Sept"}, {"country_code", "ES"}}}));
    fake.SetPageSize(2);
  }
  // Replaces the whole cache with the given banks, all carrying the same stamp. The table is
  // created first because the DELETE would fail without it, and an empty list leaves an empty
  // table.
  void Cache(const std::vector<std::pair<int, std::string>>& banks, const QDateTime& stamp) {
    CreerTableProvidersSiInexistante(*dm);
    dm->Db().exec("DELETE FROM T_PROVIDERS");
    for (const auto& [id, name] : banks) {
      SQLite::Statement q(dm->Db(), "INSERT INTO T_PROVIDERS (id, name, country_code, date_maj) VALUES (?, ?, 'FR', ?)");
      q.bind(1, id);
      q.bind(2, name);
      q.bind(3, stamp.toString("yyyy-MM-dd HH:mm:ss").toStdString());
      q.exec();
    }
  }
  // Sorted by id, so the order differs from that of the service: the bank stored with id 0 comes
  // first and 123 last.
  std::vector<std::vector<std::string>> CacheRows() {
    return test::Rows(dm->Db(), "SELECT id, name, date_maj FROM T_PROVIDERS ORDER BY id");
  }
  std::vector<long long> Ids() {
    std::vector<long long> ids;
    for (const TProviderBanque& b : banques.rows) ids.push_back(b.ID);
    return ids;
  }
  // Makes the nth request for the provider list answer 503.
  void FailNth(int nth) {
    FakeFault f;
    f.path = "/v3/providers";
    f.nth = nth;
    f.status = 503;
    fake.AddFault(f);
  }
};

TEST_F(BridgeProvidersTest, ThreePagesAreReadWholeThenCached) {
  bool complet = false;
  EXPECT_EQ(ChargerTousLesProviders(*dm, &complet), 5);
  EXPECT_TRUE(complet);
  // The order is that in which the service lists the banks, across pages.
  EXPECT_EQ(Ids(), (std::vector<long long>{1, 2, 0, 123, 7})); // no id: skipped; a text id: 0
  EXPECT_EQ(banques.rows[2].name, "Id texte");
  EXPECT_EQ(banques.rows[2].country_code, "DE");
  const auto reqs = fake.RequestsTo("/v3/providers");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/v3/providers?limit=500");
  EXPECT_EQ(reqs[1].target, "/v3/providers?limit=500&after=c2");
  EXPECT_TRUE(LogContains("PROVIDERS|Providers charges : 5 en 3 page(s)|OK|DataModule"));

  // Frozen only now, after the load, because the stamp is written by the save that follows.
  test::FixedClock clock(QDateTime(QDate(2025, 3, 10), QTime(9, 0, 0)));
  EXPECT_EQ(EnregistrerProvidersDansCache(*dm), 5);
  EXPECT_EQ(CacheRows().size(), 5u);
  EXPECT_EQ(CacheRows()[0], (std::vector<std::string>{"0", "Id texte", "2025-03-10 09:00:00"}));
}

// Page one arrives and page two fails, so two fresh banks are known when the error comes. Saving
// them with today's date would make a partial list pass as current, so table and memory must both
// fall back to the old cache.
TEST_F(BridgeProvidersTest, AFailedLaterPageNeverStampsAPartialListAsFresh) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 20), QTime(12, 0, 0)));
  const QDateTime old = Now().addDays(-10);
  // Bank 50 exists only in the cache, so finding it in the list later shows where the rows came
  // from.
  Cache({{1, "Banque Un"}, {2, "Banque Deux"}, {123, "Banque 123"}, {7, "Banque Sept"}, {50, "Ancienne"}}, old);
  const auto before = CacheRows();

  FailNth(2);
  EXPECT_EQ(ChargerProvidersAvecCache(*dm, 7), 5);
  EXPECT_EQ(CacheRows(), before);
  EXPECT_EQ(Ids(), (std::vector<long long>{1, 2, 7, 50, 123})); // the cache, not the first page
  EXPECT_TRUE(LogContains("PROVIDERS|HTTP 503 sur /v3/providers (page 2)|ECHEC|DataModule"));
  EXPECT_TRUE(LogContains("Liste Bridge incomplete, utilisation du cache existant (age 10,0 j)|INFO"));

  // A fault is used up by the request it fails, so it is set again here, and the reset further
  // down succeeds without clearing any.
  FailNth(2);
  // The reset has to fetch before it deletes: after a failure it returns 0 and the old rows are
  // still there.
  EXPECT_EQ(ReinitialiserCacheProviders(*dm), 0);
  EXPECT_EQ(CacheRows(), before);
  EXPECT_TRUE(LogContains("Reinitialisation annulee : liste Bridge incomplete, cache conserve|ECHEC"));

  // A whole answer resets the cache in one go.
  EXPECT_EQ(ReinitialiserCacheProviders(*dm), 5);
  const auto after = CacheRows();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[0][0], "0");
  // Bank 50 is gone and all stamps are new. A reset replaces the table, whereas an ordinary save
  // only adds to it.
  for (const auto& r : after) {
    EXPECT_NE(r[1], "Ancienne");
    EXPECT_EQ(r[2], "2025-03-20 12:00:00");
  }
}

TEST_F(BridgeProvidersTest, AMendedNameServesThisRunOnlyAndADamagedIdLeavesItsBankOut) {
  fake.SetProviders(FakeJson::array({{{"id", 1}, {"name", "Banque Un"}, {"country_code", "FR"}}}));
  fake.AddProviderRaw(R"({"id": 2, "name": "Banque D)" "\xFF" R"(ux", "country_code": "FR"})");
  fake.AddProviderRaw(R"({"id": "3)" "\xFF" R"(", "name": "Banque Trois", "country_code": "FR"})");
  test::FixedClock clock(QDateTime(QDate(2025, 3, 20), QTime(12, 0, 0)));

  // No cache yet: the mended name names the bank for this run, nothing is cached.
  bool complet = true;
  EXPECT_EQ(ChargerTousLesProviders(*dm, &complet), 2);
  EXPECT_FALSE(complet);
  EXPECT_EQ(Ids(), (std::vector<long long>{1, 2}));
  EXPECT_EQ(banques.rows[1].name, "Banque D\xEF\xBF\xBDux");
  EXPECT_TRUE(LogContains("WARN|Banque ID=2 : nom non valide (octets hors UTF-8 ou \\ud800 isole) remplace par U+FFFD"));
  EXPECT_TRUE(LogContains("PROVIDERS|Banque de la ligne 1 de la page 2 ignoree : membre 'id' non valide"));
  EXPECT_EQ(ChargerProvidersAvecCache(*dm, 7), 2);
  EXPECT_TRUE(CacheRows().empty());

  // An old cache keeps its names rather than take the mended one.
  const QDateTime old = Now().addDays(-10);
  Cache({{1, "Banque Un"}, {2, "Banque Deux"}}, old);
  EXPECT_EQ(ChargerProvidersAvecCache(*dm, 7), 2);
  EXPECT_EQ(banques.rows[1].name, "Banque Deux");
  EXPECT_EQ(CacheRows()[1][2], old.toString("yyyy-MM-dd HH:mm:ss").toStdString());
}

// A link that leads back to the page just read would loop forever. The two banks of that page stay
// in memory, but the list is reported as incomplete after a single request.
TEST_F(BridgeProvidersTest, ASelfReferencingNextUriStopsTheList) {
  FakeFault f;
  f.path = "/v3/providers";
  f.kind = FakeFaultKind::NextUri;
  f.nextUri = "SELF";
  f.nth = 0;
  fake.AddFault(f);
  // Starts as true, the opposite of what is expected, so the check fails if the function never
  // writes it.
  bool complet = true;
  EXPECT_EQ(ChargerTousLesProviders(*dm, &complet), 2);
  EXPECT_FALSE(complet);
  EXPECT_EQ(fake.RequestsTo("/v3/providers").size(), 1u);
  EXPECT_TRUE(LogContains("PROVIDERS|Pagination interrompue : page deja demandee (/v3/providers?limit=500)|ECHEC"));

  // A link to another host is refused as well, with its own message and again with only the first
  // page kept.
  f.nextUri = "https://evil.example//steal";
  fake.ClearFaults();
  fake.AddFault(f);
  EXPECT_EQ(ChargerTousLesProviders(*dm, &complet), 2);
  EXPECT_FALSE(complet);
  EXPECT_TRUE(LogContains("Pagination interrompue : next_uri hors du service refuse"));
}

// The limit is strict: at 6.9 days the cache is used without any request, at exactly 7.0 the list
// is fetched again. When the service fails, an old cache still serves, and with no cache the
// result is 0.
TEST_F(BridgeProvidersTest, TheCacheIsUsedWhileYoungerThanTheLimit) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 20), QTime(12, 0, 0)));
  struct Case {
    const char* what;
    double ageDays; // < 0: no cache
    bool serviceUp;
    int expected;
    int requests;
    bool restamped;
  } cases[] = {
      {"empty cache", -1, true, 5, 3, true},
      {"6.9 days", 6.9, true, 2, 0, false},
      {"exactly 7 days", 7.0, true, 5, 3, true},
      {"service down, 10 days", 10.0, false, 2, 1, false},
      {"service down, no cache", -1, false, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearLog();
    fake.ClearRequests();
    fake.ClearFaults();
    // Rounded because 6.9 * 86400 need not be exactly 596160 in floating point, and a cut fraction
    // would shift the stamp by a second. An age of -1 gives a stamp in the future, which does not
    // matter since no row is written with it.
    const QDateTime stamp = Now().addSecs(-qint64(std::llround(c.ageDays * 86400)));
    if (c.ageDays >= 0)
      Cache({{1, "Banque Un"}, {9, "Neuf"}}, stamp);
    else
      Cache({}, stamp);
    if (!c.serviceUp) FailNth(1);
    EXPECT_EQ(ChargerProvidersAvecCache(*dm, 7), c.expected);
    EXPECT_EQ(int(fake.RequestsTo("/v3/providers").size()), c.requests);
    EXPECT_EQ(int(banques.RecordCount()), c.expected);
    const auto rows = CacheRows();
    // The last row is enough to tell: a fetch renews its stamp, while reading from the cache must
    // leave the old one, or the cache would never age.
    if (c.restamped) {
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back()[2], "2025-03-20 12:00:00");
    } else if (c.ageDays >= 0) {
      EXPECT_EQ(rows.back()[2], stamp.toString("yyyy-MM-dd HH:mm:ss").toStdString());
    }
  }
  // Depends on the last case of the table, which leaves the cache empty. An age of -1 means there
  // is no cache.
  EXPECT_DOUBLE_EQ(AgeCacheProvidersJours(*dm), -1);
}

// Here the connection itself fails, unlike the 503 cases, and the log says the service is
// unreachable instead of calling the list incomplete.
TEST_F(BridgeProvidersTest, ServiceDownWithAnOldCacheSaysItsAge) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 20), QTime(12, 0, 0)));
  Cache({{1, "Banque Un"}}, Now().addDays(-10));
  fake.Stop();
  EXPECT_EQ(ChargerProvidersAvecCache(*dm, 7), 1);
  EXPECT_TRUE(LogContains("PROVIDERS|Connexion Bridge echouee : "));
  EXPECT_TRUE(LogContains("PROVIDERS|Bridge injoignable, utilisation du cache existant (age 10,0 j)|INFO|DataModule"));
  EXPECT_NEAR(AgeCacheProvidersJours(*dm), 10.0, 1e-9);
}

// Bank 1 is already stored, so its old name stays and only bank 2 is counted as added. The date is
// renewed on both rows, because it records when the list was last checked.
TEST_F(BridgeProvidersTest, SavingAddsNewBanksOnlyAndRenewsEveryStamp) {
  test::FixedClock clock(QDateTime(QDate(2025, 3, 20), QTime(12, 0, 0)));
  Cache({{1, "Ancien nom"}}, Now().addDays(-3));
  banques.Open();
  banques.rows = {{1, "Nouveau nom", "FR"}, {2, "Deux", "FR"}};
  EXPECT_EQ(EnregistrerProvidersDansCache(*dm), 1);
  EXPECT_EQ(CacheRows(), (std::vector<std::vector<std::string>>{{"1", "Ancien nom", "2025-03-20 12:00:00"},
                                                                 {"2", "Deux", "2025-03-20 12:00:00"}}));
  // One minute later nothing is new, yet the stamps move to 12:01:00.
  AdvanceFixedNow(60);
  EXPECT_EQ(EnregistrerProvidersDansCache(*dm), 0);
  EXPECT_EQ(CacheRows()[0][2], "2025-03-20 12:01:00");
  EXPECT_TRUE(LogContains("PROVIDERS|Cache banques verifie : 0 nouvelle(s) banque(s) ajoutee(s)|OK|DataModule"));
  EXPECT_EQ(ChargerProvidersDepuisCache(*dm), 2);
  // Reloading from the table overwrites the newer name that was in memory.
  EXPECT_EQ(banques.rows[0].name, "Ancien nom");
}

// A name is replaced only when it starts with "Provider", with that capital, followed by the
// number of a bank whose name is known. What follows the number is kept, as in "/ CARTE", and
// extra spaces go. Bank 5 is in the list but has an empty name, so its placeholder stays.
TEST_F(BridgeProvidersTest, PlaceholdersTurnIntoBankNames) {
  banques.Open();
  banques.rows = {{123, "Banque 123", "FR"}, {5, "", "FR"}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Provider 123", "Banque 123"},
      {"Provider 123 / CARTE", "Banque 123 / CARTE"},
      {"Provider  123 ", "Banque 123"},
      {"Provider abc", "Provider abc"},
      {"Provider 999", "Provider 999"},
      {"Provider 5", "Provider 5"},
      {"provider 123", "provider 123"},
      {"Provider 0", "Provider 0"},
      {"Ma Banque", "Ma Banque"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ResoudreNomBanque(c.in), c.out) << c.in;
  // With no list attached, names come back unchanged and both loaders return 0 without sending a
  // request.
  AttacherListeBanques(nullptr);
  EXPECT_EQ(ResoudreNomBanque("Provider 123"), "Provider 123");
  EXPECT_EQ(ChargerTousLesProviders(*dm), 0);
  EXPECT_EQ(ChargerProvidersDepuisCache(*dm), 0);
  EXPECT_TRUE(fake.Requests().empty());
}

} // namespace
} // namespace qv
