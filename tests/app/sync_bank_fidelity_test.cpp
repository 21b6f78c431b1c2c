// Synchronisation runs against the fake service playing a bank as it behaves over time:
// a reconnection after an ended consent, a pending card payment withdrawn, re-issued and
// booked, exported lines the bank changes afterwards. Scenarios: tests/fakes/scenarios.
#include "app/SyncRunFixture.h"
#include "export/CardJournal.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>


namespace qv {
namespace {

using test::FakeJson;

FakeJson Scenario(const std::string& AName) { return test::FakeBridgeService::Scenario(AName); }

const std::string kIban = "FR7630006000011234567890189";
const std::string kCarte = kIban + "CB01";
const std::string kIban2 = "FR7630006000019876543210144";

class BankFidelityTest : public test::SyncRunFixture<> {
protected:
  BankFidelityTest(const std::string& AScenario, const std::string& APremiereEtape)
      : SyncRunFixture(Scenario(AScenario)[APremiereEtape]), scenario(Scenario(AScenario)) {}
  // One synchronisation of the program run; the report mail it sent.
  test::ReceivedMail Synchroniser(bool AAttendu = true) {
    EXPECT_EQ(run->LancerSynchro(true), AAttendu);
    const auto mails = inst.smtp.WaitForMessages(++FMails);
    EXPECT_EQ(mails.size(), FMails);
    return mails.empty() ? test::ReceivedMail{} : mails.back();
  }
  long long Count(const std::string& sql) { return inst.Count(sql); }
  long long LogCount(const std::string& like) {
    return inst.Count("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE message LIKE '" + like + "'");
  }

  FakeJson scenario;
  std::size_t FMails = 0;
};

class ReconnectionTest : public BankFidelityTest {
protected:
  ReconnectionTest() : BankFidelityTest("reconnexion_banque.json", "avant") {}
  long long Attendu(const char* AQuoi) { return scenario["attendu"][AQuoi].get<long long>(); }
};

TEST_F(ReconnectionTest, ABankConnectedAgainAfterItsConsentEndedIsSynchronisedOnceUnderItsIbans) {
  Synchroniser();
  ASSERT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban + "'"), Attendu("courant_anciennes"));
  ASSERT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kCarte + "'"), Attendu("carte_anciennes"));

  // The old item's consent ended: still listed, its accounts "successful"; a new item
  // repeats the last twenty days under new ids and labels, then brings new lines.
  inst.fake.LoadDataSet(scenario["apres"]);
  const auto mail = Synchroniser();
  EXPECT_EQ(mail.subject.find("[Quorvane] Rapport de synchronisation - SUCCES"), 0u) << mail.subject;
  EXPECT_EQ(LogCount("%IGNORE account_id=6001%"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban + "'"),
            Attendu("courant_anciennes") + Attendu("courant_nouvelles"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id = '6001'"), Attendu("courant_nouvelles"));
  // The reconnected card keeps its pseudo-IBAN: its history is not doubled under a new one.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kCarte + "'"),
            Attendu("carte_anciennes") + Attendu("carte_nouvelles"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id = '6002'"), Attendu("carte_nouvelles"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban NOT IN ('" + kIban + "', '" + kCarte + "')"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_COMPTES WHERE iban LIKE '%CB02'"), 0);
  // One movement per day and amount, except the two genuine coffees of 30/03.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT iban, date_ecriture, amount FROM T_ECRITURES "
                  "GROUP BY iban, date_ecriture, amount HAVING COUNT(*) > 1)"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ACCOUNTS_DESACTIVES WHERE account_id IN ('5001', '5002')"), 2);

  // Every card line once in the journal.
  ASSERT_EQ(ChargerExportEnMemTable(*dm, "", "", "", "", false, "CARD", true),
            Attendu("carte_anciennes") + Attendu("carte_nouvelles"));
  EXPECT_EQ(dm->NbJumeauxMasques, 0);
  int fichiers = 0;
  const std::string dossier = (inst.folder.path() / "journal").string() + "/";
  std::filesystem::create_directories(dossier);
  EXPECT_EQ(ExporterComptableCartes(*dm, "CB", "51200000", dossier, "EXPORT", fichiers),
            Attendu("carte_anciennes") + Attendu("carte_nouvelles"));
  EXPECT_EQ(fichiers, 1);

  // From now on the old channel is left out, the new one read incrementally.
  Synchroniser();
  EXPECT_EQ(LogCount("  FILTRE account_id=5001%"), 1);
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 0);
}

TEST_F(ReconnectionTest, TheUnattendedRunExitsZeroWithTheReconnectedBankStored) {
  const auto synchro = [&] {
    const test::ChildResult r = test::RunChild(QUORVANE_BINARY, {"synchro", test::kAppCode});
    EXPECT_TRUE(r.exited) << r.err;
    return r.exitStatus;
  };
  EXPECT_EQ(synchro(), 0);
  inst.fake.LoadDataSet(scenario["apres"]);
  EXPECT_EQ(synchro(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban + "'"),
            Attendu("courant_anciennes") + Attendu("courant_nouvelles"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kCarte + "'"),
            Attendu("carte_anciennes") + Attendu("carte_nouvelles"));
  const auto mails = inst.smtp.WaitForMessages(2);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[1].subject, "[Quorvane] Rapport de synchronisation - SUCCES");
  EXPECT_NE(mails[1].body.find(std::to_string(Attendu("courant_nouvelles") + Attendu("carte_nouvelles")) +
                               " nouvelle(s) ecriture(s) ajoutee(s)."),
            std::string::npos)
      << mails[1].body;
}

TEST_F(ReconnectionTest, ANewChannelBesideALiveConsentIsStillLeftOut) {
  Synchroniser();
  inst.fake.LoadDataSet(scenario["apres"]);
  inst.fake.LoadDataSet(scenario["ancien_consentement_actif"]);
  const auto mail = Synchroniser();
  EXPECT_EQ(mail.subject.find("[Quorvane] Rapport de synchronisation - SUCCES"), 0u) << mail.subject;
  EXPECT_EQ(LogCount("  IGNORE account_id=6001 %"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban + "'"), Attendu("courant_anciennes"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id = '6001'"), 0);
  // Both cards alive: the new one takes its own rank, as before.
  EXPECT_EQ(LogCount("Carte ID=6002 rattachée à IBAN=" + kIban + "CB02"), 1);
}

// Two cards of one name after a reconnection: the stored card listed again under a new id,
// beside the other holder's card; each movement once, under its own card.
class TwoCardsTest : public BankFidelityTest, public ::testing::WithParamInterface<const char*> {
protected:
  TwoCardsTest() : BankFidelityTest("reconnexion_deux_cartes.json", "avant") {}
  long long Attendu(const char* AQuoi) { return scenario["attendu"][AQuoi].get<long long>(); }
  // The one pseudo-IBAN that the lines of an account id carry ("" when none or several).
  std::string IbanDe(const std::string& AAccountId) {
    auto db = inst.OpenDb();
    SQLite::Statement q(*db, "SELECT DISTINCT iban FROM T_ECRITURES WHERE account_id = :acc");
    q.bind(":acc", AAccountId);
    std::string iban;
    int n = 0;
    while (q.executeStep()) {
      iban = q.getColumn(0).getString();
      ++n;
    }
    return n == 1 ? iban : std::string();
  }
};

const std::string kIban4 = "FR7630004000041234567890155";

TEST_P(TwoCardsTest, EachCardKeepsItsOwnMovementsOnce) {
  const std::string etape = GetParam();
  Synchroniser();
  ASSERT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban4 + "CB01'"), Attendu("anciennes"));
  inst.fake.LoadDataSet(scenario[etape]);
  const auto mail = Synchroniser();
  EXPECT_EQ(mail.subject.find("[Quorvane] Rapport de synchronisation - SUCCES"), 0u) << mail.subject;
  Synchroniser();

  // The first holder's card is the stored one listed again; the other is the second holder's.
  const std::string reprise = scenario["attendu"]["premier_titulaire"][etape].get<std::string>();
  const std::string autre = reprise == "16002" ? "16003" : "16002";
  const std::string ibanAutre = IbanDe(autre);
  EXPECT_EQ(ibanAutre.rfind(kIban4 + "CB", 0), 0u) << ibanAutre;
  EXPECT_NE(ibanAutre, kIban4 + "CB01");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + ibanAutre + "'"), Attendu("autre_titulaire"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE account_id = '" + autre + "'"), Attendu("autre_titulaire"));
  if (etape == "apres_sans_reprise") {
    // Nothing tells the stored card among the new ones: both get a rank of their own.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban4 + "CB01'"), Attendu("anciennes"));
    const std::string ibanReprise = IbanDe(reprise);
    EXPECT_NE(ibanReprise, kIban4 + "CB01");
    EXPECT_NE(ibanReprise, ibanAutre);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + ibanReprise + "'"), Attendu("nouvelles_reprise"));
  } else {
    // The stored card's pseudo-IBAN follows its own card; its repeated days are not stored twice.
    EXPECT_EQ(IbanDe(reprise), kIban4 + "CB01");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban4 + "CB01'"),
              Attendu("anciennes") + Attendu("nouvelles_reprise"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_COMPTES WHERE iban = '" + kIban4 + "CB01' AND account_id_bridge = '" +
                    reprise + "'"),
              1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM T_COMPTES WHERE iban LIKE '" + kIban4 + "CB%'"), 2);
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT iban, date_ecriture, amount FROM T_ECRITURES "
                  "GROUP BY iban, date_ecriture, amount HAVING COUNT(*) > 1)"),
            0);
}

INSTANTIATE_TEST_SUITE_P(ReconnectionOfTwoCardsOfOneName, TwoCardsTest,
                         ::testing::Values("apres_reprise_id_bas", "apres_reprise_id_haut", "apres_sans_reprise"));

// A pending card payment across a reconnection: the new channel's copy of it is refused as a
// twin of the old channel's stored line; whatever the bank then does with it, the books end
// with that movement once, live and booked.
struct PendingTwinCase {
  const char* name;
  std::vector<const char*> etapes; // after "avant", one synchronisation each
  std::string id, montant, date;   // the live line of the payment at the end
  friend void PrintTo(const PendingTwinCase& c, std::ostream* os) { *os << c.name; }
};

class PendingTwinTest : public BankFidelityTest, public ::testing::WithParamInterface<PendingTwinCase> {
protected:
  PendingTwinTest() : BankFidelityTest("reconnexion_paiement_en_attente.json", "avant") {}
};

const std::string kIban3 = "FR7630004000031234567890143";

TEST_P(PendingTwinTest, EndsAsOneLiveBookedLine) {
  const PendingTwinCase& c = GetParam();
  Synchroniser();
  ASSERT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = '80010006' AND future = 1"), 1);
  for (const char* etape : c.etapes) {
    inst.fake.LoadDataSet(scenario[etape]);
    const auto mail = Synchroniser();
    EXPECT_EQ(mail.subject.find("[Quorvane] Rapport de synchronisation - SUCCES"), 0u) << etape << mail.subject;
  }
  // Once more with nothing new: the books stay as they are.
  Synchroniser();

  const std::string paiement = "iban = '" + kIban3 + "' AND description LIKE '%HOTEL DU PORT%' AND COALESCE(deleted, 0) = 0";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE " + paiement), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE " + paiement + " AND id_bridge = '" + c.id +
                  "' AND COALESCE(future, 0) = 0 AND date_ecriture = '" + c.date + "' AND amount = " + c.montant),
            1);
  // Six movements of the old connection, the payment among them, and the new one's two.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE iban = '" + kIban3 + "' AND COALESCE(deleted, 0) = 0"), 8);
  ChargerExportEnMemTable(*dm, kIban3, "", "", "", false, "NOCARD", true);
  std::vector<std::string> ids;
  for (const auto& r : dm->FDMemTableExport.rows) ids.push_back(r.id_bridge);
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), c.id), 1);
}

INSTANTIATE_TEST_SUITE_P(
    ReconnectionAndPendingPayment, PendingTwinTest,
    ::testing::Values(PendingTwinCase{"withdrawn by the new id, re-issued booked with another amount",
                                      {"apres", "retiree_reemise_autre_montant"}, "90010009", "-52.3", "2026-03-07"},
                      PendingTwinCase{"withdrawn by the new id, re-issued booked with the same amount and day",
                                      {"apres", "retiree_reemise_meme_montant"}, "90010009", "-50.0", "2026-03-06"},
                      PendingTwinCase{"already booked under a new id when the new channel is first read",
                                      {"apres_deja_comptabilisee"}, "80010006", "-50.0", "2026-03-06"},
                      PendingTwinCase{"corrected by the old channel in the run that reads the new one",
                                      {"apres_ancien_corrige"}, "80010006", "-52.3", "2026-03-07"}));

class PendingPaymentTest : public BankFidelityTest {
protected:
  PendingPaymentTest() : BankFidelityTest("paiement_en_attente.json", "en_attente") {}
  std::vector<std::vector<std::string>> Lines(const std::string& where) {
    std::vector<std::vector<std::string>> out;
    auto db = inst.OpenDb();
    SQLite::Statement q(*db, "SELECT id_bridge, amount, COALESCE(date_ecriture, ''), COALESCE(future, 0), "
                             "COALESCE(deleted, 0) FROM T_ECRITURES WHERE " + where + " ORDER BY ecriture_id");
    while (q.executeStep()) {
      std::vector<std::string> r;
      for (int i = 0; i < 5; ++i) r.push_back(q.getColumn(i).getString());
      out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> SelectionIds(bool APourExport) {
    ChargerExportEnMemTable(*dm, kIban2, "", "", "", false, "NOCARD", APourExport);
    std::vector<std::string> ids;
    for (const auto& r : dm->FDMemTableExport.rows) ids.push_back(r.id_bridge);
    return ids;
  }
  using Rows = std::vector<std::vector<std::string>>;
};

TEST_F(PendingPaymentTest, WithdrawnReissuedAndBookedLinesEndAsOneLiveLineAndExportedOnesAreOnlyReported) {
  auto mail = Synchroniser();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES"), 6);
  // A line without a readable date is named in the report, not only in the log.
  EXPECT_NE(mail.body.find("Ecriture enregistree sans date lisible : id=70010099 (IBAN " + kIban2 +
                           ", date recue '2026-02-30'"),
            std::string::npos)
      << mail.body;
  EXPECT_EQ(Lines("id_bridge = '70010005'"), (Rows{{"70010005", "-50.0", "2026-03-06", "1", "0"}}));
  // The pending payment shows in the review but is not exported before the bank books it.
  const auto revue = SelectionIds(false);
  EXPECT_NE(std::find(revue.begin(), revue.end(), "70010005"), revue.end());
  const auto aExporter = SelectionIds(true);
  EXPECT_EQ(std::find(aExporter.begin(), aExporter.end(), "70010005"), aExporter.end());

  // Three lines go to the books.
  ASSERT_EQ(ChargerExportEnMemTable(*dm, kIban2, "01/03/2026", "03/03/2026", "", false, "NOCARD", true), 3);
  const std::string dossier = (inst.folder.path() / "exports").string();
  std::filesystem::create_directories(dossier);
  ASSERT_EQ(ExporterCSVCompte(*dm, "", dossier, "", "", "EXPORT", false), 3);

  // The bank withdraws the pending payment and re-issues it under a new id, withdraws an
  // exported line, corrects another, and a second identical coffee comes.
  inst.fake.LoadDataSet(scenario["retiree_et_reemise"]);
  mail = Synchroniser();
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 2);
  EXPECT_EQ(Lines("id_bridge IN ('70010005', '70010006')"),
            (Rows{{"70010005", "-50.0", "2026-03-06", "1", "1"}, {"70010006", "-50.0", "2026-03-06", "1", "0"}}));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = '70010005' AND deleted_date IS NOT NULL"), 1);
  // Two genuine coffees of one day, fetched by two synchronisations of one run: both kept.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_ECRITURES WHERE description = 'CAFE DU COIN'"), 2);
  // What is in the books stays as it is, and is said.
  EXPECT_EQ(Lines("id_bridge IN ('70010002', '70010003')"),
            (Rows{{"70010002", "-35.5", "2026-03-02", "0", "0"}, {"70010003", "-60.0", "2026-03-03", "0", "0"}}));
  EXPECT_EQ(LogCount("Ecriture deja exportee supprimee par la banque, conservee : id=70010002 %"), 1);
  EXPECT_EQ(LogCount("Ecriture deja exportee modifiee par la banque, conservee telle quelle : id=70010003 "
                     "% : montant -60.00 -> -65.00"),
            1);
  EXPECT_NE(mail.body.find("Ecriture deja exportee supprimee par la banque, conservee : id=70010002"),
            std::string::npos)
      << mail.body;
  EXPECT_NE(mail.body.find("Ecriture deja exportee modifiee par la banque, conservee telle quelle : id=70010003"),
            std::string::npos);

  // Booked, a day later and with another amount.
  inst.fake.LoadDataSet(scenario["comptabilisee"]);
  Synchroniser();
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 0);
  EXPECT_EQ(Lines("description = 'CB HOTEL DU PORT' AND COALESCE(deleted, 0) = 0"),
            (Rows{{"70010006", "-52.3", "2026-03-07", "0", "0"}}));
  const auto finale = SelectionIds(true);
  EXPECT_EQ(std::count(finale.begin(), finale.end(), "70010006"), 1);
  EXPECT_EQ(std::count(finale.begin(), finale.end(), "70010005"), 0);

  // Nothing comes again: the starting point moved past the changes, no new audit row, no
  // second report of the exported lines.
  const long long audits = Count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES");
  inst.fake.ClearRequests();
  mail = Synchroniser();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), audits);
  EXPECT_EQ(LogCount("Ecriture deja exportee %"), 2);
  EXPECT_EQ(mail.body.find("Ecriture deja exportee"), std::string::npos);
  const auto fetches = inst.fake.RequestsTo("/v3/aggregation/transactions");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].Param("since"), "2026-03-07T10:00:00Z");

  // The same ids fetched again within the run are duplicates, not new lines.
  inst.fake.SetSinceStrict(false);
  Synchroniser();
  EXPECT_EQ(dm->FTotalNouvellesEcritures, 0);
  ASSERT_EQ(dm->FDMemTableDoublons.rows.size(), 1u);
  EXPECT_EQ(dm->FDMemTableDoublons.rows[0].transaction_id, "70010006");
}

} // namespace
} // namespace qv
