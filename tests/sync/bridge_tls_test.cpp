/*
 * Runs the client from token to transaction lines over TLS, then shows that without the configured
 * CA file nothing gets through. The steps of the first test build on each other: the token opens
 * the account list, the banks give the accounts their names, and the accounts must be known before
 * their lines are read.
 */
#include "fakes/BridgeFixture.h"

#include "platform/InstallationSettings.h"
#include "store/DataModule.h"
#include "sync/Accounts.h"
#include "sync/BridgeClient.h"
#include "sync/Providers.h"
#include "sync/TransactionFetch.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::FakeJson;

class BridgeTlsTest : public test::BridgeFixture {
protected:
  void SetUp() override {
    // Starts the fake in TLS mode, in place of the base SetUp used by the other Bridge tests.
    StartWith(true);
    fake.SetProviders(FakeJson::array({{{"id", 1}, {"name", "Banque Un"}, {"country_code", "FR"}}}));
    fake.SetAccounts(FakeJson::array({Account(11, "checking", "FR7611", 5, "Courant", "successful", 1)}));
    fake.SetItems(FakeJson::array({{{"id", 5}, {"authentication_expires_at", "2030-01-01T00:00:00Z"}}}));
    fake.SetTransactionsOf("11", FakeJson::array({{{"id", 1}, {"amount", -1.25}, {"date", "2025-03-01"}}}));
  }
};

TEST_F(BridgeTlsTest, TheWholeClientWorksOverTlsWithTheTrustOfTheSettings) {
  ASSERT_EQ(Installation().ApiBaseUrl.rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_FALSE(Installation().ServiceCaFile.empty());
  const std::string token = ObtenirTokenBridge(*dm, "", user);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(ChargerProvidersAvecCache(*dm, 7), 1);
  ASSERT_TRUE(liste_compte(*dm, token, false));
  EXPECT_EQ(dm->FDMemTableaccount.rows.at(0).Banque, "Banque Un");
  const TResultatFetch r = aggregation_paginated_bootstrap(*dm, token, "11", 0);
  EXPECT_TRUE(r.Complet());
  ASSERT_EQ(dm->FDMemTable1.RecordCount(), 1u);
  EXPECT_EQ(dm->FDMemTable1.rows[0].amount_txt, "-1.25");
  // The consent end comes from item 5, to which account 11 belongs, and is stored as a date
  // without its time.
  EXPECT_EQ(test::Rows(dm->Db(), "SELECT date_fin_consentement FROM T_COMPTES"),
            (std::vector<std::vector<std::string>>{{"2030-01-01"}}));
}

TEST_F(BridgeTlsTest, ACertificateTheSettingsDoNotTrustIsRefused) {
  InstallationSettings s = Installation();
  // Only the CA file is removed, so the address still points at the running fake and trust is the
  // one thing that changes.
  s.ServiceCaFile.clear();
  SetInstallation(s);
  std::string token;
  EXPECT_FALSE(RafraichirTokenBridge(*dm, user, token));
  EXPECT_EQ(ChargerTousLesProviders(*dm), 0);
  EXPECT_TRUE(LogContains("TOKEN|Connexion Bridge impossible : "));
  EXPECT_TRUE(LogContains("PROVIDERS|Connexion Bridge echouee : "));
  // The handshake fails before any HTTP is sent, so neither the token nor the provider call
  // reaches the fake.
  EXPECT_TRUE(fake.Requests().empty());
}

} // namespace
} // namespace qv
