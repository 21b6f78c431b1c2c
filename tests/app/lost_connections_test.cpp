// A service user created again has no bank connection, and when no stored account is listed
// any more nothing is read: the run says so as a failure, naming the IBANs no longer read.
// Accounts gone one by one (closed, a connection deleted) leave the others going on: the
// report names them, with an alert the first time.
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

TEST_F(LostConnectionsTest, OnlyTheAccountsGoneFromTheListAreNamedAndTheOthersGoOn) {
  // The second bank's connection was removed: its account is no longer listed at all.
  ListerSauf({2001});
  long long from = inst.LastLogId();
  EXPECT_TRUE(run->LancerSynchro(true));
  EXPECT_TRUE(EchecsSynchro(from).empty());
  EXPECT_TRUE(test::HasMessage(inst.Log(from), "Comptes que Bridge ne liste plus (compte clos ou connexion supprimee), "
                                               "non synchronises : IBAN " + test::kAppIbanB));
  ++mails;
  ASSERT_EQ(inst.smtp.WaitForMessages(mails).size(), mails);

  // A card gone while its checking account is still read is not a lost connection.
  ListerSauf({1002});
  from = inst.LastLogId();
  EXPECT_TRUE(run->LancerSynchro(true));
  EXPECT_TRUE(EchecsSynchro(from).empty());
  EXPECT_FALSE(test::HasMessage(inst.Log(from), "Comptes que Bridge ne liste plus (compte clos ou connexion "
                                                "supprimee), non synchronises : IBAN " + test::kAppCarte));
}

// The nights that asked for every connection to be made again are no alert of their own: an
// account still missing once the others are connected again is alerted then.
TEST_F(LostConnectionsTest, AnAccountStillMissingOnceTheOthersAreConnectedAgainIsAlerted) {
  inst.fake.LoseUser(test::kAppUser);
  dm->bridge_token.clear();
  etat.Edit2.clear();
  EXPECT_FALSE(run->LancerSynchro(true));
  EXPECT_FALSE(run->LancerSynchro(true));
  mails += 2;
  ASSERT_EQ(inst.smtp.WaitForMessages(mails).size(), mails);

  inst.fake.SetItems(test::AppDataSet()["items"]);
  ListerSauf({2001});
  EXPECT_TRUE(run->LancerSynchro(true));
  const auto received = inst.smtp.WaitForMessages(++mails);
  ASSERT_EQ(received.size(), mails);
  EXPECT_EQ(received.back().subject, "[Quorvane] Rapport de synchronisation - SUCCES - ALERTE CONSENTEMENT");
  EXPECT_NE(received.back().body.find("[COMPTE PLUS LISTE] Banque=Banque Beta | IBAN=" + test::kAppIbanB),
            std::string::npos)
      << received.back().body;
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

// The service made the user and lost its answer (a 500, a cut connection): the conflict that
// answers the new try is that very creation, so the run knows the banks are to connect again.
TEST(OwnCreationRetried, AConflictAnsweringTheRetryOfTheProgramsOwnCreationIsACreation) {
  for (const test::FakeFaultKind kind : {test::FakeFaultKind::Status, test::FakeFaultKind::Drop}) {
    SCOPED_TRACE(kind == test::FakeFaultKind::Status ? "500" : "coupure");
    test::AppInstallation inst;
    inst.Seed();
    auto dm = test::OpenStore(inst.folder);
    dm->user_courant_login = kLoginCommande;
    dm->user_courant_niveau = 9;
    dm->utilisateur_token_soc = test::kAppUser;
    TEtatFenetrePrincipale etat;
    etat.Edit1 = test::kAppUser;
    AttacherListeBanques(&etat.FDMemTable1);
    MessagesView vue;
    TSyncRun run(*dm, etat, vue);
    inst.fake.LoseUser(test::kAppUser);
    test::FakeFault perdue;
    perdue.path = "/v3/aggregation/users";
    perdue.kind = kind;
    perdue.status = 500;
    perdue.processed = true;
    inst.fake.AddFault(perdue);

    EXPECT_FALSE(run.LancerSynchro(true));
    const auto posts = inst.fake.RequestsTo("/v3/aggregation/users");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].status, 409);
    const auto log = inst.Log();
    EXPECT_TRUE(test::HasMessage(log, "Synchronisation incomplete : Utilisateur Bridge cree a nouveau au service, sans "
                                      "connexion bancaire : les connexions bancaires doivent etre refaites (aucun "
                                      "compte enregistre)"));
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const test::AppLogLine& l) {
      return l.message.find("existait deja au service") != std::string::npos;
    }));
    const auto received = inst.smtp.WaitForMessages(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].subject, "[Quorvane] Rapport de synchronisation - ECHEC");
    AttacherListeBanques(nullptr);
  }
}

test::FakeJson Scenario(const std::string& AName) { return test::FakeBridgeService::Scenario(AName); }

class ClosedAccountTest : public ::testing::Test {
protected:
  ClosedAccountTest() : scenario(Scenario("compte_clos.json")), inst(scenario["avant"]) {}
  void SetUp() override {
    inst.Seed();
    dm = test::OpenStore(inst.folder);
    dm->user_courant_login = kLoginCommande;
    dm->user_courant_niveau = 9;
    dm->utilisateur_token_soc = test::kAppUser;
    etat.Edit1 = test::kAppUser;
    AttacherListeBanques(&etat.FDMemTable1);
    run = std::make_unique<TSyncRun>(*dm, etat, vue);
  }
  void TearDown() override { AttacherListeBanques(nullptr); }
  void Servir(const char* AEtape) {
    const test::FakeJson& e = scenario[AEtape];
    inst.fake.SetAccounts(e["accounts"]);
    inst.fake.SetItems(e["items"]);
    inst.fake.SetTransactions(e["transactions"]);
  }
  // One unattended night and the report it mailed.
  test::ReceivedMail Nuit(bool ASucces) {
    EXPECT_EQ(run->LancerSynchro(true), ASucces);
    const auto received = inst.smtp.WaitForMessages(++mails);
    EXPECT_EQ(received.size(), mails);
    return received.empty() ? test::ReceivedMail{} : received.back();
  }
  static bool Dit(const test::ReceivedMail& AMail, const std::string& ATexte) {
    return AMail.body.find(ATexte) != std::string::npos;
  }
  std::string Iban(const char* AName) { return scenario["attendu"][AName].get<std::string>(); }

  test::FakeJson scenario;
  test::AppInstallation inst;
  std::unique_ptr<TDataModule1> dm;
  TEtatFenetrePrincipale etat;
  MessagesView vue;
  std::unique_ptr<TSyncRun> run;
  std::size_t mails = 0;
};

// The consent of an account no longer listed ends with nothing to renew: the account is
// named as gone, and no consent alert marks every later report for it.
TEST(ClosedAccountConsent, AnAccountNoLongerListedRaisesNoConsentAlert) {
  const std::string bientot = QDate::currentDate().addDays(3).toString(Qt::ISODate).toStdString();
  test::AppInstallation inst(test::AppDataSet("2030-06-30", bientot));
  inst.Seed();
  auto dm = test::OpenStore(inst.folder);
  dm->user_courant_login = kLoginCommande;
  dm->user_courant_niveau = 9;
  dm->utilisateur_token_soc = test::kAppUser;
  TEtatFenetrePrincipale etat;
  etat.Edit1 = test::kAppUser;
  AttacherListeBanques(&etat.FDMemTable1);
  MessagesView vue;
  TSyncRun run(*dm, etat, vue);
  std::size_t mails = 0;
  auto nuit = [&] {
    EXPECT_TRUE(run.LancerSynchro(true));
    const auto received = inst.smtp.WaitForMessages(++mails);
    return received.size() == mails ? received.back() : test::ReceivedMail{};
  };
  const std::string fin = "[FIN DE CONSENTEMENT] Banque=Banque Beta | IBAN=" + test::kAppIbanB;
  test::ReceivedMail m = nuit();
  EXPECT_NE(m.body.find(fin), std::string::npos) << m.body;

  // The second bank's connection deleted: gone, alerted once as such, its consent no more.
  FakeJson ds = test::AppDataSet();
  ds["accounts"].erase(2);
  ds["items"].erase(1);
  inst.fake.SetAccounts(ds["accounts"]);
  inst.fake.SetItems(ds["items"]);
  m = nuit();
  EXPECT_NE(m.body.find("[COMPTE PLUS LISTE] Banque=Banque Beta | IBAN=" + test::kAppIbanB), std::string::npos)
      << m.body;
  EXPECT_EQ(m.body.find(fin), std::string::npos) << m.body;
  m = nuit();
  EXPECT_EQ(m.subject, "[Quorvane] Rapport de synchronisation - SUCCES") << m.body;
  AttacherListeBanques(nullptr);
}

TEST_F(ClosedAccountTest, AClosedAccountIsAlertedOnceThenNamedWhileTheOthersGoOn) {
  const std::string livret = Iban("iban_livret"), gamma = Iban("iban_gamma"), courant = Iban("iban_courant");
  const std::string sujet = "[Quorvane] Rapport de synchronisation - ";
  const std::string nomme = "Comptes que Bridge ne liste plus (compte clos ou connexion supprimee), non synchronises : IBAN ";
  const std::string alerte = "[COMPTE PLUS LISTE] Banque=";
  const std::string conseil = " | Bridge ne liste plus ce compte (compte clos ou connexion bancaire supprimee) : "
                              "s'il est toujours ouvert, refaites sa connexion bancaire";
  test::ReceivedMail m = Nuit(true);
  EXPECT_EQ(m.subject, sujet + "SUCCES");

  // The savings account is closed: the first night without it alerts, the others are read.
  Servir("livret_clos");
  const long long avant = inst.Count("SELECT COUNT(*) FROM T_ECRITURES");
  m = Nuit(true);
  EXPECT_EQ(m.subject, sujet + "SUCCES - ALERTE CONSENTEMENT");
  EXPECT_TRUE(Dit(m, "Statut : SUCCES")) << m.body;
  EXPECT_TRUE(Dit(m, alerte + "Banque Alpha | IBAN=" + livret + " | ")) << m.body;
  EXPECT_TRUE(Dit(m, conseil)) << m.body;
  EXPECT_TRUE(Dit(m, nomme + livret)) << m.body;
  EXPECT_FALSE(Dit(m, "doivent etre refaites")) << m.body;
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), avant + scenario["attendu"]["nouvelles_livret_clos"].get<int>());
  EXPECT_TRUE(Dit(m, "Nouvelles ecritures : 2")) << m.body;

  // Later nights still name it, without the alert.
  m = Nuit(true);
  EXPECT_EQ(m.subject, sujet + "SUCCES");
  EXPECT_TRUE(Dit(m, nomme + livret)) << m.body;
  EXPECT_FALSE(Dit(m, alerte)) << m.body;

  // Another bank's connection deleted: only that one is alerted, both are named.
  Servir("connexion_gamma_supprimee");
  m = Nuit(true);
  EXPECT_EQ(m.subject, sujet + "SUCCES - ALERTE CONSENTEMENT");
  EXPECT_TRUE(Dit(m, alerte + "Banque Gamma | IBAN=" + gamma + " | ")) << m.body;
  EXPECT_FALSE(Dit(m, "IBAN=" + livret)) << m.body;
  EXPECT_TRUE(Dit(m, livret)) << m.body;

  // Nothing stored is read any more: that is the failure to act on.
  Servir("tout_supprime");
  m = Nuit(false);
  EXPECT_EQ(m.subject.rfind(sujet + "ECHEC", 0), 0u) << m.subject;
  EXPECT_TRUE(Dit(m, "Comptes enregistres que Bridge ne liste plus : les connexions bancaires doivent etre refaites ; "
                     "IBAN plus lu(s) : ")) << m.body;
  EXPECT_TRUE(Dit(m, courant)) << m.body;

  // Connected again: nothing missing; lost again later: alerted again.
  Servir("avant");
  m = Nuit(true);
  EXPECT_EQ(m.subject, sujet + "SUCCES");
  EXPECT_FALSE(Dit(m, nomme)) << m.body;
  Servir("livret_clos");
  m = Nuit(true);
  EXPECT_EQ(m.subject, sujet + "SUCCES - ALERTE CONSENTEMENT");
  EXPECT_TRUE(Dit(m, alerte + "Banque Alpha | IBAN=" + livret + " | ")) << m.body;
}

} // namespace
} // namespace qv
