// A service user created again has no bank connection, and accounts gone from the list are
// read no more: the run says so as a failure, naming the IBANs no longer read.
#include "app/StartupSequence.h"
#include "app/SyncRun.h"
#include "platform/HttpClient.h"
#include "support/AppTestData.h"
#include "sync/BridgeClient.h"
#include "sync/Providers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

using test::FakeJson;

const char* const kARefaire = "les connexions bancaires doivent etre refaites";

class MessagesView : public TVuePrincipale {
public:
  std::vector<std::string> messages;
  void AfficherMessage(const std::string& m) override { messages.push_back(m); }
};

class LostConnectionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    inst.Seed();
    dm = test::OpenStore(inst.folder);
    dm->user_courant_login = kLoginCommande;
    dm->user_courant_niveau = 9;
    dm->utilisateur_token_soc = test::kAppUser;
    etat.Edit1 = test::kAppUser;
    AttacherListeBanques(&etat.FDMemTable1);
    run = std::make_unique<TSyncRun>(*dm, etat, vue);
    ASSERT_TRUE(run->LancerSynchro(true)); // everything stored once
    ++mails;
    ASSERT_EQ(inst.smtp.WaitForMessages(mails).size(), mails);
  }
  void TearDown() override { AttacherListeBanques(nullptr); }
  std::vector<std::string> EchecsSynchro(long long from) {
    std::vector<std::string> out;
    for (const auto& l : inst.Log(from))
      if (l.operation == "SYNCHRO" && l.resultat == "ECHEC" && l.message.find(kARefaire) != std::string::npos)
        out.push_back(l.message);
    return out;
  }
  // The accounts of the data set but those given.
  void ListerSauf(const std::vector<long long>& AIds) {
    const FakeJson data = test::AppDataSet();
    FakeJson accounts = FakeJson::array();
    for (const FakeJson& a : data["accounts"])
      if (std::find(AIds.begin(), AIds.end(), a["id"].get<long long>()) == AIds.end()) accounts.push_back(a);
    inst.fake.SetAccounts(accounts);
  }

  test::AppInstallation inst;
  std::unique_ptr<TDataModule1> dm;
  TEtatFenetrePrincipale etat;
  MessagesView vue;
  std::unique_ptr<TSyncRun> run;
  std::size_t mails = 0;
};

TEST_F(LostConnectionsTest, AUserCreatedAgainWithoutBanksFailsTheRunAndNamesTheIbansNoLongerRead) {
  inst.fake.LoseUser(test::kAppUser);
  dm->bridge_token.clear();
  etat.Edit2.clear();
  const long long from = inst.LastLogId();
  vue.messages.clear();
  EXPECT_FALSE(run->LancerSynchro(false)); // interactive
  const auto log = EchecsSynchro(from);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], std::string("Utilisateur Bridge cree a nouveau au service, sans connexion bancaire : ") + kARefaire +
                        " ; IBAN plus lu(s) : " + test::kAppIbanA + ", " + test::kAppCarte + ", " + test::kAppIbanB);
  EXPECT_FALSE(test::HasMessage(inst.Log(from), "Synchronisation bancaire terminee"));
  // The report and the message say it.
  const auto received = inst.smtp.WaitForMessages(++mails);
  ASSERT_EQ(received.size(), mails);
  EXPECT_EQ(received.back().subject, "[Quorvane] Rapport de synchronisation - ECHEC");
  EXPECT_NE(received.back().body.find(log[0]), std::string::npos) << received.back().body;
  EXPECT_TRUE(std::any_of(vue.messages.begin(), vue.messages.end(),
                          [&](const std::string& m) { return m.find(log[0]) != std::string::npos; }));

  // The next night, with the banks still not connected again, says it again.
  const long long from2 = inst.LastLogId();
  EXPECT_FALSE(run->LancerSynchro(true));
  const auto again = EchecsSynchro(from2);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0], std::string("Comptes enregistres que Bridge ne liste plus : ") + kARefaire +
                          " ; IBAN plus lu(s) : " + test::kAppIbanA + ", " + test::kAppCarte + ", " +
                          test::kAppIbanB);
  ++mails;
  ASSERT_EQ(inst.smtp.WaitForMessages(mails).size(), mails);

  // Connected again: the run is a success once more.
  inst.fake.SetAccounts(test::AppDataSet()["accounts"]);
  inst.fake.SetItems(test::AppDataSet()["items"]);
  EXPECT_TRUE(run->LancerSynchro(true));
}

TEST_F(LostConnectionsTest, OnlyTheAccountsGoneFromTheListAreNamed) {
  // The second bank's connection was removed: its account is no longer listed at all.
  ListerSauf({2001});
  long long from = inst.LastLogId();
  EXPECT_FALSE(run->LancerSynchro(true));
  auto log = EchecsSynchro(from);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], std::string("Comptes enregistres que Bridge ne liste plus : ") + kARefaire +
                        " ; IBAN plus lu(s) : " + test::kAppIbanB);

  // A card gone while its checking account is still read is not a lost connection.
  ListerSauf({1002});
  from = inst.LastLogId();
  EXPECT_TRUE(run->LancerSynchro(true));
  EXPECT_TRUE(EchecsSynchro(from).empty());
}

TEST_F(LostConnectionsTest, ARecreationAnsweredByConflictSaysTheUserAlreadyExisted) {
  inst.fake.DeleteUser(test::kAppUser);
  test::FakeFault conflit;
  conflit.path = "/v3/aggregation/users";
  conflit.status = 409;
  conflit.body = R"({"errors":[{"code":"user.already_exists","message":"User already exists"}]})";
  inst.fake.AddFault(conflit);
  const long long from = inst.LastLogId();
  std::string token;
  RafraichirTokenBridge(*dm, test::kAppUser, token);
  const auto log = test::Messages(inst.Log(from));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& m) {
    return m.rfind(std::string("Utilisateur Bridge ") + test::kAppUser + " existait deja au service (HTTP 409)", 0) == 0;
  }));
  EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                           [](const std::string& m) { return m.find("cree a nouveau apres") != std::string::npos; }));
  EXPECT_FALSE(dm->bridge_utilisateur_recree);
}

} // namespace
} // namespace qv
