// Answers of the fake service holding bytes that are not text (invalid UTF-8, a lone
// \ud800), as a bank's nights bring them: free text is read mended and every account is
// synchronised; a damaged id, amount, date, currency, flag or member name leaves out only
// what it belongs to, until the clean answer stores it exactly. Scenario:
// tests/fakes/scenarios/reponses_abimees.json.
#include "app/SyncRunFixture.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>


namespace qv {
namespace {

using test::FakeJson;

FakeJson Scenario(const std::string& AName) { return test::FakeBridgeService::Scenario(AName); }

// Loaded once, at first use. Tests keep references into the returned object, which stay valid
// because it is static and const.
const FakeJson& Abimees() {
  static const FakeJson s = Scenario("reponses_abimees.json");
  return s;
}

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kPasTexte = " non valide (octets hors UTF-8 ou \\ud800 isole)";

// The application's data with the scenario's lists laid over it.
FakeJson Donnees(const FakeJson& AEtape, const FakeJson& ALignesEnPlus = FakeJson::array()) {
  FakeJson ds = test::AppDataSet();
  // The extra lines are appended first, then each list in AEtape replaces the one of the same name
  // whole: an AEtape with its own transactions would drop the extra lines. An empty object keeps
  // the standard data.
  for (const FakeJson& t : ALignesEnPlus) ds["transactions"].push_back(t);
  for (auto it = AEtape.begin(); it != AEtape.end(); ++it) ds[it.key()] = it.value();
  return ds;
}

std::string Texte(const std::vector<test::AppLogLine>& ALignes) {
  std::string t;
  for (const auto& l : ALignes) t += l.operation + " | " + l.message + " | " + l.resultat + "\n";
  return t;
}

// Runs the synchronisation through run->LancerSynchro, in contrast to the command tests further
// down, which start the binary. The installation lives through one test, so a first clean run
// gives the stored state against which the damaged night and the repaired one are then compared.
class DamagedAnswersTest : public test::SyncRunFixture<> {
protected:
  // One run of the program; the report mail it sent.
  test::ReceivedMail Synchroniser(bool AAttendu) {
    EXPECT_EQ(run->LancerSynchro(true), AAttendu);
    // Each run must send exactly one report. The messages add up, so FMails is raised first;
    // back() is then this run's mail, and the empty test avoids calling it on an empty list when
    // none came.
    const auto mails = inst.smtp.WaitForMessages(++FMails);
    EXPECT_EQ(mails.size(), FMails);
    return mails.empty() ? test::ReceivedMail{} : mails.back();
  }
  long long Count(const std::string& ASql) { return inst.Count(ASql); }
  long long Lignes(const std::string& AIban) {
    return Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + AIban + "' AND COALESCE(deleted, 0) = 0");
  }
  // Searches the log without a starting id, so it suits only messages that a single run of the
  // test can have written.
  bool Journal(const std::string& AMessage) { return test::HasMessage(inst.Log(), AMessage); }
  std::size_t FMails = 0;
};

// --- accounts ---

class DamagedAccountTest : public DamagedAnswersTest, public ::testing::WithParamInterface<const char*> {};

// The clean first run makes IBAN B a known account with 2 lines. The damaged night must neither
// lose nor extend it, and the clean list then brings in the line that had been waiting.
TEST_P(DamagedAccountTest, OnlyTheDamagedAccountIsLeftOutUntilTheCleanListReadsIt) {
  Synchroniser(true);
  ASSERT_EQ(Lignes(test::kAppIbanB), 2);
  const FakeJson& etapes = Abimees()["compte_abime"];
  inst.fake.LoadDataSet(Donnees(etapes[GetParam()], etapes["nouvelles"]));
  const auto echec = Synchroniser(false);
  EXPECT_EQ(echec.subject, "[Quorvane] Rapport de synchronisation - ECHEC");
  const std::string cas = GetParam();
  const std::string ligne =
      (cas == "id" ? std::string("Compte de la ligne 3 de la page 1") : std::string("Compte ID=2001")) +
      " non synchronise : membre '" +
      (cas == "solde" ? "balance" : cas == "statut" ? "last_refresh_status" : cas) + "'" + kPasTexte +
      " dans la liste des comptes";
  EXPECT_TRUE(Journal(ligne)) << Texte(inst.Log());
  EXPECT_NE(echec.body.find(ligne), std::string::npos) << echec.body;
  // The other accounts were read that night; the damaged one was not said gone.
  EXPECT_EQ(Lignes(test::kAppIbanA), 4);
  EXPECT_EQ(Lignes(test::kAppCarte), 2);
  EXPECT_EQ(Lignes(test::kAppIbanB), 2);
  EXPECT_EQ(echec.body.find("connexions bancaires doivent etre refaites"), std::string::npos) << echec.body;
  // U+FFFD may mend free text but not an identifier: a mended IBAN or id would be stored as
  // another account.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_COMPTES WHERE iban LIKE '%" + kFffd + "%' OR account_id_bridge LIKE '%" +
                  kFffd + "%'"),
            0);

  inst.fake.LoadDataSet(Donnees(FakeJson::object(), etapes["nouvelles"]));
  EXPECT_EQ(Synchroniser(true).subject, "[Quorvane] Rapport de synchronisation - SUCCES");
  // The waiting line is now stored, 2 + 1, while IBAN A stays at 4 because its new line is not
  // taken twice.
  EXPECT_EQ(Lignes(test::kAppIbanB), 3);
  EXPECT_EQ(Lignes(test::kAppIbanA), 4);
}

INSTANTIATE_TEST_SUITE_P(IbanIdBalanceOrStatus, DamagedAccountTest,
                         ::testing::Values("iban", "id", "solde", "statut"));

// A damaged account is still listed: beside an account gone for good it is never taken for
// a lost connection, nor is an account it may be said gone.
struct DamagedAndGoneCase {
  const char* name;
  const char* raw;     // the damaged account of the list, beside the card 1002
  bool avec1001;       // and the checking account 1001 (IBAN A); 2001 (IBAN B) is gone
  bool ibanBPerdu;     // IBAN B is named as gone
  friend void PrintTo(const DamagedAndGoneCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedAndGoneTest : public DamagedAnswersTest, public ::testing::WithParamInterface<DamagedAndGoneCase> {};

TEST_P(DamagedAndGoneTest, ADamagedAccountIsNeverALostConnection) {
  const DamagedAndGoneCase& c = GetParam();
  Synchroniser(true);
  FakeJson ds = test::AppDataSet();
  // Built from the standard accounts before the list is overwritten: the card first, then 1001
  // where the case asks for it. 2001 is in none of the cases, and the damaged account comes in
  // through accounts_raw.
  FakeJson comptes = FakeJson::array({ds["accounts"][1]});
  if (c.avec1001) comptes.push_back(ds["accounts"][0]);
  ds["accounts"] = comptes;
  ds["accounts_raw"] = FakeJson::array({c.raw});
  inst.fake.LoadDataSet(ds);
  const auto m = Synchroniser(false);
  EXPECT_EQ(m.body.find("doivent etre refaites"), std::string::npos) << m.body;
  const std::string gone = "Comptes que Bridge ne liste plus (compte clos ou connexion supprimee), non synchronises "
                           ": IBAN " + test::kAppIbanB;
  // Comparing two booleans checks both ways: the notice must be there when ibanBPerdu is set and
  // absent when it is not.
  EXPECT_EQ(m.body.find(gone) != std::string::npos, c.ibanBPerdu) << m.body;
  EXPECT_EQ(m.body.find("[COMPTE PLUS LISTE]") != std::string::npos, c.ibanBPerdu) << m.body;
  EXPECT_EQ(Lignes(test::kAppIbanA), 3);
  EXPECT_EQ(Lignes(test::kAppIbanB), 2);
}

// In the first case the damaged account still shows IBAN A, so IBAN B is truly unlisted and is
// named. In the second the damaged account carries IBAN B under the id 2002, so B is still listed.
// In the third its IBAN is unreadable and might be B, so B is not said to be gone.
INSTANTIATE_TEST_SUITE_P(
    CheckingDamagedBesideAClosedOne, DamagedAndGoneTest,
    ::testing::Values(
        DamagedAndGoneCase{"the other account closed",
                           "{\"id\": 1001, \"item_id\": 501, \"type\": \"checking\", \"name\": \"Compte courant "
                           "Alpha\", \"iban\": \"FR7612345000011111111111111\", \"provider_id\": 62, \"balance\": "
                           "\"10\\xC3.5\", \"currency_code\": \"EUR\", \"last_refresh_status\": \"successful\"}",
                           false, true},
        DamagedAndGoneCase{"reconnected under a new id, balance damaged",
                           "{\"id\": 2002, \"item_id\": 503, \"type\": \"checking\", \"name\": \"Compte Beta\", "
                           "\"iban\": \"FR7612345000022222222222222\", \"provider_id\": 122, \"balance\": "
                           "\"10\\xC3.5\", \"currency_code\": \"EUR\", \"last_refresh_status\": \"successful\"}",
                           true, false},
        DamagedAndGoneCase{"reconnected under a new id, IBAN damaged",
                           "{\"id\": 2002, \"item_id\": 503, \"type\": \"checking\", \"name\": \"Compte Beta\", "
                           "\"iban\": \"FR76123450000222\\xFF22222222222\", \"provider_id\": 122, \"balance\": "
                           "1000.5, \"currency_code\": \"EUR\", \"last_refresh_status\": \"successful\"}",
                           true, false}));

// --- lines ---

class DamagedLineTest : public DamagedAnswersTest, public ::testing::WithParamInterface<int> {};

// Damage in one line fails the channel of its account for that night, so IBAN B keeps its 2 lines,
// while IBAN A goes from 3 to 4. When the same line comes clean, it is stored or applied with its
// exact values.
TEST_P(DamagedLineTest, ADamagedValueFailsItsChannelAndTheCleanPageStoresItExactly) {
  const FakeJson& cas = Abimees()["lignes_abimees"][std::size_t(GetParam())];
  SCOPED_TRACE(cas["cas"].get<std::string>());
  const FakeJson enPlus = FakeJson::array({Abimees()["compte_abime"]["nouvelles"][0]}); // a new line on IBAN A
  Synchroniser(true);
  inst.fake.LoadDataSet(Donnees(FakeJson{{"transactions_raw", FakeJson::array({cas["abimee"]})}}, enPlus));
  const auto echec = Synchroniser(false);
  const std::string motif =
      "Transaction illisible (ligne 1 de la page 1) : membre '" + cas["membre"].get<std::string>() + "'" + kPasTexte;
  EXPECT_NE(echec.body.find("Canal account_id=2001 (IBAN " + test::kAppIbanB + ") incomplet : " + motif),
            std::string::npos)
      << echec.body;
  // Nothing of the damaged line, nor of its IBAN; the other IBAN's new line is stored.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = '9000013'"), 0);
  // A line whose deletion flag cannot be read must not delete anything.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + test::kAppIbanB + "' AND deleted = 1"), 0);
  EXPECT_EQ(Lignes(test::kAppIbanB), 2);
  EXPECT_EQ(Lignes(test::kAppIbanA), 4);

  inst.fake.LoadDataSet(Donnees(FakeJson{{"transactions_raw", FakeJson::array({cas["propre"]})}}, enPlus));
  EXPECT_EQ(Synchroniser(true).subject, "[Quorvane] Rapport de synchronisation - SUCCES");
  // Members whose name begins with delet carry a deletion: the clean line marks 9000011 as deleted
  // and IBAN B falls from 2 to 1. The other cases add 9000013, so it rises from 2 to 3, with the
  // amount compared to the exact -12.5.
  if (cas["membre"].get<std::string>().rfind("delet", 0) == 0) {
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = '9000011' AND deleted = 1"), 1);
    EXPECT_EQ(Lignes(test::kAppIbanB), 1);
  } else {
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = '9000013' AND amount = -12.5 AND "
                    "date_ecriture = '2026-02-05' AND currency_code = 'EUR' AND iban = '" +
                    test::kAppIbanB + "'"),
              1);
    EXPECT_EQ(Lignes(test::kAppIbanB), 3);
  }
}

// Range excludes its end, so the cases are 0 to 5; a case added to lignes_abimees runs only if the
// 6 is raised too.
INSTANTIATE_TEST_SUITE_P(AmountDateCurrencyIdOrMemberName, DamagedLineTest, ::testing::Range(0, 6));

// --- the card probe ---

class CardProbeTest : public test::SyncRunFixture<>, public ::testing::WithParamInterface<const char*> {
protected:
  // The installation starts on the state before the reconnection, so a card already has its stored
  // history when the new list arrives.
  CardProbeTest() : SyncRunFixture(Scenario("reconnexion_deux_cartes.json")["avant"]) {}
  bool Synchroniser(std::string* ACorps = nullptr) {
    const bool ok = run->LancerSynchro(true);
    const auto mails = inst.smtp.WaitForMessages(++FMails);
    if (ACorps && !mails.empty()) *ACorps = mails.back().body;
    return ok;
  }
  long long Count(const std::string& ASql) { return inst.Count(ASql); }
  std::size_t FMails = 0;
};

const std::string kIban4 = "FR7630004000041234567890155";

// Two cards share one name, and the movements of card 16003 are needed to tell which of them
// continues the stored card. When they cannot be read, a guess could put one holder's lines under
// the other's card, so both cards are left out and the decision waits for the next run.
TEST_P(CardProbeTest, AFailedProbeLeavesOutOnlyTheCardsItCouldNotTellApart) {
  const FakeJson deuxCartes = Scenario("reconnexion_deux_cartes.json");
  ASSERT_TRUE(Synchroniser());
  ASSERT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban4 + "CB01'"), 40);
  const long long courant = Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban4 + "'");

  inst.fake.LoadDataSet(deuxCartes["apres_reprise_id_bas"]);
  std::string raison;
  if (std::string(GetParam()) == "500") {
    test::FakeFault f;
    f.path = "/v3/aggregation/transactions";
    // Three failures and then normal answers again, since the other accounts must still be read in
    // the same run.
    f.times = 3;
    inst.fake.AddFault(f);
    raison = "HTTP 500";
  } else {
    // This second load brings only the damaged line; the account list of the load before it is
    // still relied on below.
    inst.fake.LoadDataSet(FakeJson{{"transactions_raw", FakeJson::array({Abimees()["sonde_carte_abimee"]})}});
    raison = "membre 'date'" + kPasTexte;
  }
  std::string corps;
  EXPECT_FALSE(Synchroniser(&corps));
  // Both cards are refused with the same reason, naming 16003, the card whose movements were asked
  // for.
  for (const char* carte : {"16003", "16002"}) {
    const std::string ligne = std::string("Carte ID=") + carte + " 'Visa Business' (item 1601) non synchronisee : " +
                              "mouvements de la carte ID=16003 illisibles (" + raison +
                              "), cartes de ce nom non rattachees avant la prochaine synchronisation";
    EXPECT_NE(corps.find(ligne), std::string::npos) << corps;
    EXPECT_TRUE(test::HasMessage(inst.Log(), ligne));
  }
  // Nothing of them stored; every other account read.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id IN ('16002', '16003')"), 0);
  // No account row either, so that the next night finds no half-made attachment to build on.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_COMPTES WHERE account_id_bridge IN ('16002', '16003')"), 0);
  EXPECT_EQ(corps.find("Canal account_id="), std::string::npos) << corps;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id = '16001'"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban4 + "'"), courant + 2);

  // The next night decides again, as if nothing had failed.
  inst.fake.ClearFaults();
  inst.fake.LoadDataSet(deuxCartes["apres_reprise_id_bas"]);
  EXPECT_TRUE(Synchroniser());
  // 16002 takes over the stored card CB01, and 16003 gets a CB number of its own, so the two
  // holders' lines stay apart.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id = '16002' AND iban = '" + kIban4 + "CB01'"),
            deuxCartes["attendu"]["nouvelles_reprise"].get<long long>());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id = '16003' AND iban LIKE '" + kIban4 +
                  "CB%' AND iban <> '" + kIban4 + "CB01'"),
            deuxCartes["attendu"]["autre_titulaire"].get<long long>());
}

INSTANTIATE_TEST_SUITE_P(ServerErrorOrBadBytes, CardProbeTest, ::testing::Values("500", "octets"));

// --- command runs: bank names, and a list that cannot be read at all ---

struct BankNameCase {
  const char* name;
  bool fault;             // the providers list unreadable: the fallback name
  const char* premierNom; // the bank name of IBAN B's lines after the first night
  friend void PrintTo(const BankNameCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedNamesCommandTest : public ::testing::TestWithParam<BankNameCase> {};

TEST_P(DamagedNamesCommandTest, NamesAreReadMendedAndALaterGoodNightPutsTheBankNameBack) {
  const BankNameCase& c = GetParam();
  test::AppInstallation inst(Donnees(Abimees()["noms_abimes"]));
  if (c.fault) {
    test::FakeFault f;
    f.path = "/v3/providers";
    f.nth = 0;
    f.kind = test::FakeFaultKind::Garbage;
    inst.fake.AddFault(f);
  }
  inst.Seed();
  const test::ChildResult r = test::RunChild(QUORVANE_BINARY, {"synchro", test::kAppCode});
  ASSERT_EQ(r.exitStatus, 0) << r.err << Texte(inst.Log());
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 7);
  const auto log = inst.Log();
  for (const char* compte : {"1001", "2001"})
    EXPECT_TRUE(test::HasMessage(log, std::string("Compte ID=") + compte +
                                          " : texte non valide (octets hors UTF-8 ou \\ud800 isole) remplace par "
                                          "U+FFFD, compte lu"))
        << Texte(log);
  EXPECT_TRUE(test::HasMessage(log, "Item ID=502 : texte non valide (octets hors UTF-8 ou \\ud800 isole) remplace "
                                    "par U+FFFD, item lu"));
  // Only the damaged spot becomes U+FFFD; the bracket after it is kept.
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_name = 'Compte B" + kFffd + "(ta'"), 2);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES WHERE bank_name = '" + std::string(c.premierNom) + "'"), 2);
  // With the list unreadable there is no name to mend, so the message must be absent in that case.
  EXPECT_EQ(test::HasMessage(log, "Banque ID=122 : nom non valide (octets hors UTF-8 ou \\ud800 isole) remplace par "
                                  "U+FFFD"),
            !c.fault);

  inst.fake.ClearFaults();
  inst.fake.LoadDataSet(test::AppDataSet());
  ASSERT_EQ(test::RunChild(QUORVANE_BINARY, {"synchro", test::kAppCode}).exitStatus, 0);
  // The lines are already stored from the first night, so the good name has to be written back to
  // them, as well as to the account and provider rows.
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES WHERE bank_name = 'Banque Beta'"), 2);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_COMPTES WHERE iban = '" + test::kAppIbanB +
                       "' AND nom_banque = 'Banque Beta'"),
            1);
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_PROVIDERS WHERE id = 122 AND name = 'Banque Beta'"), 1);
}

INSTANTIATE_TEST_SUITE_P(MendedOrFallback, DamagedNamesCommandTest,
                         ::testing::Values(BankNameCase{"mended bank name", false, "Banque B\xEF\xBF\xBDta"},
                                           BankNameCase{"providers list unreadable", true, "Provider 122"}));

// With no list from an earlier run to fall back on, the run has to fail with status 1 and still
// mail its report.
TEST(UnreadableAccountListTest, AFirstNightWithoutAnyListSaysSoAndFails) {
  test::AppInstallation inst;
  test::FakeFault f;
  f.path = "/v3/aggregation/accounts";
  f.nth = 0;
  f.kind = test::FakeFaultKind::Garbage;
  inst.fake.AddFault(f);
  inst.Seed();
  const test::ChildResult r = test::RunChild(QUORVANE_BINARY, {"synchro", test::kAppCode});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(inst.Count("SELECT COUNT(*) FROM T_ECRITURES"), 0);
  const auto log = inst.Log();
  EXPECT_TRUE(test::HasMessage(log, "Liste des comptes Bridge non lue et aucune liste precedente : aucun compte "
                                    "synchronise"))
      << Texte(log);
  // This other message belongs to the case where an earlier list exists; writing it here would
  // claim a synchronisation that did not take place.
  EXPECT_FALSE(
      test::HasMessage(log, "Liste des comptes Bridge non rafraichie : synchronisation sur la liste precedente"));
  const auto mails = inst.smtp.WaitForMessages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "[Quorvane] Rapport de synchronisation - ECHEC");
  EXPECT_NE(mails[0].body.find("liste des comptes Bridge non lue, aucun compte synchronise"), std::string::npos)
      << mails[0].body;
}

} // namespace
} // namespace qv
