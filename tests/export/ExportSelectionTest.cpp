/*
 * Checks which stored lines ChargerExportEnMemTable selects, in what order, and how it turns
 * columns into export values. The tests insert lines, load them through Charger, then compare the
 * ids in FDMemTableExport, the display table, the counters and the log. A load changes state in
 * the data module that the next one starts from, which the test on invalid dates relies on. The
 * last test covers the list of accounts offered for the choice.
 */
#include "export/ExportSelection.h"
#include "ExportFixture.h"

namespace qv::test {
namespace {

class ExportSelectionTest : public ExportFixture {
protected:
  // Dates are given as dd/mm/yyyy and empty arguments set no limit. The result is the number of
  // loaded lines.
  int Charger(const std::string& iban = {}, const std::string& dmin = {}, const std::string& dmax = {},
              bool inclure = false, const std::string& filtre = "") {
    return ChargerExportEnMemTable(dm(), iban, dmin, dmax, "", inclure, filtre);
  }
  // Keeps the order of the loaded rows, so comparing ids also checks the sort.
  std::vector<long long> Ids() {
    std::vector<long long> v;
    for (const auto& r : dm().FDMemTableExport.rows) v.push_back(r.ecriture_id);
    return v;
  }
};

TEST_F(ExportSelectionTest, FilterWordsAndMarks) {
  const long long courant = Ajouter({.iban = "FR1"});
  // A card by its account type, whatever the case of the letters.
  const long long carte = Ajouter({.iban = "FR1CB01", .account_type = "Card"});
  // Its type is the default checking; the word in the bank name alone makes it a card.
  const long long carteParBanque = Ajouter({.iban = "FR1CB02", .bank_name = "Banque / carte"});
  const long long exportee = Ajouter({.iban = "FR1", .date_export = "2024-04-01", .heure_export = "10:00:00",
                                      .user_export = "bob"});
  // One mark is enough: with a user but no export date the line still counts as exported.
  const long long seulementUser = Ajouter({.iban = "FR1", .user_export = "bob"});
  Ajouter({.iban = "FR1CB01", .account_type = "card", .supprimee = 1}); // deleted by a correction

  struct Case {
    std::string filtre;
    bool inclure;
    std::vector<long long> ids;
  };
  // An empty filter and TOUS select the same lines. Including exported lines adds nothing to CARD,
  // because neither card line carries a mark.
  const Case cases[] = {
      {"NOCARD", false, {courant}},
      {"nocard", false, {courant}},
      {"card", false, {carte, carteParBanque}},
      {"", false, {courant, carte, carteParBanque}},
      {"TOUS", false, {courant, carte, carteParBanque}},
      {"NOCARD", true, {courant, exportee, seulementUser}},
      {"CARD", true, {carte, carteParBanque}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Charger({}, {}, {}, c.inclure, c.filtre), int(c.ids.size())) << c.filtre;
    EXPECT_EQ(Ids(), c.ids) << c.filtre << " " << c.inclure;
  }
  Charger({}, {}, {}, true, "NOCARD");
  std::vector<int> deja;
  for (const auto& r : dm().FDMemTableExport.rows) deja.push_back(r.deja_exportee);
  // In the order courant, exportee, seulementUser: the flag tells the marked lines apart once they
  // are loaded together.
  EXPECT_EQ(deja, (std::vector<int>{0, 1, 1}));
}

TEST_F(ExportSelectionTest, RowValues) {
  // Semicolons are removed rather than replaced, so "Paie;ment ; CB" becomes "Paiement  CB" with
  // two spaces left.
  const long long a = Ajouter({.date = "2024-03-05", .amount = -12.5, .description = "Paie;ment ; CB",
                               .provider = ";PAIEMENT;", .id_bridge = "B-1", .value_date = "2024-03-15T08:00:00Z"});
  // Zero is neither debit nor credit, and a value date already in dd/mm/yyyy passes unchanged.
  Ajouter({.date = "2024-03-06", .amount = 0, .value_date = "15/03/2024"});
  Ajouter({.date = "2024-03-07", .amount = 40, .value_date = "abc"});
  // With no entry date to fall back on, the value date stays empty.
  Ajouter({.date = "", .value_date = "", .amount_null = true});
  Ajouter({.date = "2024-03-08", .amount = 1, .value_date = "2024-03-09"});

  ASSERT_EQ(Charger(), 5);
  const auto& rows = dm().FDMemTableExport.rows;
  // NULL dates sort first in the statement's order.
  EXPECT_FALSE(rows[0].Date_ecriture.isValid());
  EXPECT_EQ(rows[0].date_valeur, "");
  EXPECT_FALSE(rows[0].debit.has_value());
  EXPECT_FALSE(rows[0].credit.has_value());

  const auto& r = rows[1];
  EXPECT_EQ(r.ecriture_id, a);
  EXPECT_EQ(r.compte_id, 1);
  EXPECT_EQ(r.id_bridge, "B-1");
  // The reference repeats the bridge id.
  EXPECT_EQ(r.reference, "B-1");
  EXPECT_EQ(r.Date_ecriture, QDate(2024, 3, 5));
  EXPECT_EQ(r.date_valeur, "15/03/2024");
  EXPECT_EQ(r.description, "Paiement  CB");
  EXPECT_EQ(r.libelle_origine, "PAIEMENT");
  // The debit is stored without its sign: -12.5 becomes 12.5.
  EXPECT_EQ(r.debit, 12.5);
  EXPECT_FALSE(r.credit.has_value());
  EXPECT_EQ(r.account_id, "1001");
  EXPECT_EQ(r.item_id, "item1");
  EXPECT_EQ(r.type_compte, "checking");
  EXPECT_EQ(r.updated_at, "2024-03-06T10:00:00Z");

  EXPECT_EQ(rows[2].date_valeur, "15/03/2024");
  EXPECT_FALSE(rows[2].debit.has_value());
  EXPECT_FALSE(rows[2].credit.has_value());
  EXPECT_EQ(rows[3].date_valeur, "07/03/2024"); // unreadable, shorter than 10: the entry date
  EXPECT_EQ(rows[3].credit, 40.0);
  EXPECT_EQ(rows[4].date_valeur, "09/03/2024");
}

// Both bounds are inclusive: 1 and 31 March are in, 29 February and 1 April are out.
TEST_F(ExportSelectionTest, BoundsIbanAndOrder) {
  const long long vide = Ajouter({.iban = "", .date = "2024-03-10"});
  const long long b1 = Ajouter({.iban = "FRB", .date = "2024-03-01", .id_bridge = "r1"});
  const long long b2 = Ajouter({.iban = "FRB", .date = "2024-03-31", .id_bridge = "r2"});
  const long long a1 = Ajouter({.iban = "FRA", .date = "2024-03-15", .id_bridge = "r3"});
  // Same IBAN and date as a1, so this pair checks that ties have a stable order.
  const long long a2 = Ajouter({.iban = "FRA", .date = "2024-03-15", .id_bridge = "r4"});
  Ajouter({.iban = "FRA", .date = "2024-04-01"});
  Ajouter({.iban = "FRA", .date = "2024-02-29"});

  EXPECT_EQ(Charger({}, "01/03/2024", "31/03/2024"), 5);
  // Ascending by IBAN, with the empty one first, then by date.
  EXPECT_EQ(Ids(), (std::vector<long long>{vide, a1, a2, b1, b2}));
  std::vector<long long> affichage;
  for (std::size_t i = 0; i < dm().KBMemTableExportFinal.RecordCount(); ++i)
    affichage.push_back(dm().KBMemTableExportFinal.Row(i).ecriture_id);
  // The display shows the exact reverse, including the two lines that tie on IBAN and date.
  EXPECT_EQ(affichage, (std::vector<long long>{b2, b1, a2, a1, vide}));
  EXPECT_EQ(dm().DateDebutDemandee, QDate(2024, 3, 1));

  EXPECT_EQ(Charger("FRB"), 2);
  EXPECT_EQ(Charger(" FRB"), 0); // the IBAN is bound as given
  EXPECT_EQ(Charger("  "), 7);   // spaces only: every IBAN
  // A load without a start date clears the one requested before.
  EXPECT_FALSE(dm().DateDebutDemandee.isValid());
}

TEST_F(ExportSelectionTest, InvalidDateKeepsThePreviousDisplay) {
  Ajouter({});
  Ajouter({});
  ASSERT_EQ(Charger({}, "01/03/2024"), 2);
  const long long before = LastLogId();
  // Well formed but not a calendar date, so checking the pattern alone would let it through.
  EXPECT_EQ(Charger({}, "31/02/2024"), 0);
  EXPECT_EQ(LogsAfter(before), (std::vector<std::string>{"ERREUR : date min invalide [31/02/2024]"}));
  EXPECT_TRUE(dm().FDMemTableExport.rows.empty());
  // The loaded rows are empty here while the display still has two, so it cannot be reading from
  // them at this point.
  EXPECT_EQ(dm().KBMemTableExportFinal.RecordCount(), 2u);
  EXPECT_EQ(dm().kMemetablerecapcomptesexport.rows.size(), 1u);
  // Still the start of the last good load, in step with the display that was kept.
  EXPECT_EQ(dm().DateDebutDemandee, QDate(2024, 3, 1));

  // The ISO form is refused even though the date exists.
  EXPECT_EQ(Charger({}, {}, "2024-03-31"), 0);
  EXPECT_EQ(Logs("ERREUR : date max%"), (std::vector<std::string>{"ERREUR : date max invalide [2024-03-31]"}));
  EXPECT_EQ(dm().KBMemTableExportFinal.RecordCount(), 2u);
  ASSERT_EQ(Charger(), 2);
  // A good load connects the display to the loaded rows again.
  EXPECT_EQ(dm().KBMemTableExportFinal.source, &dm().FDMemTableExport.rows);
}

// The two labels CARREFOUR differ as texts and still match, because the comparison uses the root
// of the label.
TEST_F(ExportSelectionTest, TwinsOfAnOlderChannelAreHiddenAndCounted) {
  // Channel 1001 was stored first; 2002 brings the same movements again.
  const long long o1 = Ajouter({.date = "2024-03-05", .amount = -20, .description = "CB CARREFOUR 05/03",
                                .account_id = "1001"});
  const long long o2 = Ajouter({.date = "2024-03-06", .amount = -7, .description = "SNCF", .account_id = "1001"});
  const long long t1 = Ajouter({.date = "2024-03-05", .amount = -20, .description = "CARREFOUR MARKET",
                                .account_id = "2002"});
  // Twin of o2 and already exported, so whether it counts as hidden depends on the load mode.
  Ajouter({.date = "2024-03-06", .amount = -7, .description = "SNCF", .account_id = "2002", .date_export = "2024-04-01"});
  const long long n = Ajouter({.date = "2024-03-07", .amount = -3, .description = "Nouvelle", .account_id = "2002"});

  const long long before = LastLogId();
  EXPECT_EQ(Charger(), 3);
  EXPECT_EQ(Ids(), (std::vector<long long>{o1, o2, n}));
  EXPECT_EQ(dm().NbJumeauxMasques, 1); // the exported twin is left out as exported
  const auto logs = LogsAfter(before);
  EXPECT_EQ(logs.front(), "Récap export : 1 compte(s)");
  // The message gives both counts: one twin hidden from this selection, two found among the stored
  // lines.
  EXPECT_EQ(logs[1],
            "1 ecriture(s) en double d'une ancienne agregation masquee(s) dans cette selection (2 jumeau(x) sur le "
            "perimetre). Regle : meme IBAN, date, montant et racine de libelle ; l'agregation la plus ancienne fait foi.");
  // The summary and the twins are logged before the load's own block, which therefore starts at
  // index 2.
  EXPECT_EQ(std::vector<std::string>(logs.begin() + 2, logs.end()),
            (std::vector<std::string>{"--- Chargement mémoire ---", "IBAN : (tous)", "Date min : (aucune)",
                                      "Date max : (aucune)",
                                      "Mode export normal : seules les écritures non exportées sont chargées",
                                      "Chargées : 3 écritures"}));
  // Must run before the next load, which may log its own row for the twins.
  EXPECT_EQ(Rows(db(), "SELECT operation, resultat, source FROM T_LOG_OPERATIONS WHERE operation = 'JUMEAUX'"),
            (std::vector<std::vector<std::string>>{{"JUMEAUX", "INFO", "Export"}}));

  EXPECT_EQ(Charger({}, {}, {}, true), 3);
  // With exported lines included, the exported twin is now hidden as a twin, so the count rises
  // from 1 to 2 and the selection stays the same.
  EXPECT_EQ(dm().NbJumeauxMasques, 2);
  EXPECT_EQ(Ids(), (std::vector<long long>{o1, o2, n}));
  (void)t1;
  EXPECT_EQ(Logs("Mode réexport%").size(), 1u);
}

TEST_F(ExportSelectionTest, AccountChoice) {
  Compte("FR2", "checking", "Banque B", std::nullopt, {}, "Dupont SARL");
  Compte("FR1", "card", "Banque A / CARTE");
  // Starts with a stale entry to prove that the list is replaced, not extended.
  std::vector<TChoixCompte> liste{{"old", "X"}};
  ChargerComptesEnListe(dm(), liste);
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0].texte, "-- Tous les comptes --");
  // The empty IBAN makes this entry usable as a load argument that means no limit.
  EXPECT_EQ(liste[0].iban, "");
  // FR1 was inserted second but comes first, so the list is sorted by IBAN. It has no owner: the
  // slash here belongs to the bank name.
  EXPECT_EQ(liste[1].texte, "FR1  [Banque A / CARTE]  (card)");
  EXPECT_EQ(liste[1].iban, "FR1");
  // The owner follows the bank name after a slash when there is one.
  EXPECT_EQ(liste[2].texte, "FR2  [Banque B / Dupont SARL]  (checking)");
}

} // namespace
} // namespace qv::test
