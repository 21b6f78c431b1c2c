// Card line corrections: modification, logical deletion and restore, each one transaction
// over the correction row and the line, and the corrections list.
#include "ReviewFixture.h"

#include "windows/CorrectionsCartes.h"
#include "windows/RevueControleur.h"

namespace qv::test {
namespace {

using ui::ScriptedPrompts;

// Each test starts from one card account with two lines: avecId_, which carries the service id
// TX-1, and sansId_, whose reference is "-". A test scripts the edit dialog with Saisir or queues
// a Yes in prompts_, acts through revue_ or a TCorrectionsControleur, then reads the stored rows
// back with Ligne and Correction. Both readers go straight to SQLite, so they still see a line
// that the grids hide once it is logically deleted.
class CardsCorrectionsTest : public ReviewFixture {
protected:
  // The order matters: the lines need the account id, and revue_ is opened after the inserts so
  // that its grid holds both. Clearing the prompts last makes shown.at(0) the first prompt raised
  // by the test itself.
  void SetUp() override {
    ReviewFixture::SetUp();
    carte_ = Compte(kC, "card", "Banque Alpha / CARTE");
    avecId_ = Carte(carte_, -45.9, "Boulangerie", "TX-1", kC);
    sansId_ = Carte(carte_, -10, "Tabac", "-", kC);
    revue_ = std::make_unique<TRevueControleur>(dm(), prompts_, TTypeRevue::Cartes);
    ASSERT_TRUE(revue_->Ouvrir(kC, false)); // full history of the card
    prompts_.Clear();
  }
  // The controller was built on dm() and prompts_, so it is released before the base fixture tears
  // down.
  void TearDown() override {
    revue_.reset();
    ReviewFixture::TearDown();
  }

  // The edit dialog answers with these values (nullopt: cancelled).
  void Saisir(std::optional<TValeursCarte> v) {
    // The lambda keeps its own copy of v, because the tests pass temporaries, and it stays in
    // place until the next Saisir. Returning false leaves the output references untouched, as a
    // cancelled dialog does.
    revue_->FDemandes.ModifierCarte = [v](QDate& d, std::string& dv, std::string& o, std::string& b, double& m) {
      if (!v) return false;
      d = ParseIso(v->date_ecriture);
      dv = v->date_valeur;
      o = v->libelle_original;
      b = v->libelle_bridge;
      m = v->montant;
      return true;
    };
  }
  // A text that is not an ISO date gives a null QDate, not an exception.
  static QDate ParseIso(const std::string& s) { return QDate::fromString(QString::fromStdString(s), Qt::ISODate); }
  // Returns the line as text, or no row if the id is unknown. COALESCE turns a NULL value date
  // into "" and a NULL supprimee into "0". The amount is a real number converted by SQLite, so -13
  // reads "-13.0", while amount_txt shows the stored text "-13.00".
  RowsT Ligne(long long id) {
    SQLite::Statement q(db(), "SELECT date_ecriture, COALESCE(value_date,''), provider_description, description, "
                              "amount, amount_txt, COALESCE(supprimee,0) FROM T_ECRITURES WHERE ecriture_id = :id");
    q.bind(":id", static_cast<int64_t>(id));
    RowsT out;
    while (q.executeStep()) {
      std::vector<std::string> r;
      // The bound must equal the number of selected columns. Tests use the positions: 3 is
      // description, 6 is supprimee.
      for (int i = 0; i < 7; ++i) r.push_back(q.getColumn(i).getString());
      out.push_back(r);
    }
    return out;
  }
  // Looks a correction up by its key, either the service id or "LOCAL-" plus the line id. An empty
  // result means that no correction is recorded.
  RowsT Correction(const std::string& cle) {
    SQLite::Statement q(db(), "SELECT action, ecriture_id_origine, ancienne_date_ecriture, nouvelle_date_ecriture, "
                              "ancien_libelle_bridgeio, nouveau_libelle_bridgeio, ancien_montant, nouveau_montant, "
                              "user_correction FROM T_CORRECTIONS_CARTES WHERE id_bridge = :c");
    q.bind(":c", cle);
    RowsT out;
    while (q.executeStep()) {
      std::vector<std::string> r;
      // Nine columns, in the order of the SELECT: the action first, then the origin line, old and
      // new values in pairs, and the user.
      for (int i = 0; i < 9; ++i) r.push_back(q.getColumn(i).getString());
      out.push_back(r);
    }
    return out;
  }

  // The account, the lines and the opened revue_ share this reference, which is how the grid comes
  // to show these lines.
  static constexpr const char* kC = "FR7610001000000000000000001CB01";
  long long carte_ = 0, avecId_ = 0, sansId_ = 0;
  std::unique_ptr<TRevueControleur> revue_;
};

TEST_F(CardsCorrectionsTest, ModifyingTwiceKeepsTheBankValuesAndRewritesTheLine) {
  Saisir(TValeursCarte{"2024-03-06", "2024-03-07", "ORIG", "Pain", 12.5});
  // The mark is taken before the first change, so LogsDepuis returns nothing from the set-up.
  const long long avant = DernierLog();
  revue_->ModifierSelection(avecId_);
  // Both forms of the amount must follow the dialog: 12.5 is stored as the number and as the
  // two-decimal text "12.50".
  EXPECT_EQ(Ligne(avecId_), (RowsT{{"2024-03-06", "2024-03-07", "ORIG", "Pain", "12.5", "12.50", "0"}}));
  Saisir(TValeursCarte{"2024-03-06", "", "ORIG", "Pain complet", -13});
  revue_->ModifierSelection(avecId_);
  EXPECT_EQ(Ligne(avecId_), (RowsT{{"2024-03-06", "", "ORIG", "Pain complet", "-13.0", "-13.00", "0"}}));
  EXPECT_EQ(Correction("TX-1"), (RowsT{{"MODIFICATION", std::to_string(avecId_), "2024-03-05", "2024-03-06",
                                        "Boulangerie", "Pain complet", "-45.9", "-13.0", "alice"}}));
  const RowsT logs = LogsDepuis(avant);
  ASSERT_EQ(logs.size(), 2u);
  // The log writes amounts with a comma and two decimals, and "avant" is the state before this
  // modification.
  EXPECT_EQ(logs[0], (std::vector<std::string>{"CARTE_MODIFICATION",
                                               "Ligne carte modifiee : ecriture_id=" + std::to_string(avecId_) +
                                                   " ref=TX-1 | avant : 2024-03-05 Boulangerie -45,90 | apres : "
                                                   "2024-03-06 Pain 12,50",
                                               "OK", "Cartes"}));
  // Cancelling writes nothing.
  Saisir(std::nullopt);
  // The dialog returns false here, so the count stays at the two entries of the earlier
  // modifications.
  revue_->ModifierSelection(avecId_);
  EXPECT_EQ(LogsDepuis(avant).size(), 2u);
}

TEST_F(CardsCorrectionsTest, ALineWithoutServiceIdIsKeyedLocallyDeletedAndRestoredByItsLocalId) {
  const std::string cle = "LOCAL-" + std::to_string(sansId_);
  // A reference made of blanks counts as none; a real one is trimmed and the line id is then
  // ignored, so " TX-9 " with 4 gives "TX-9".
  EXPECT_EQ(TCorrectionsCartes::CleCorrection("  ", sansId_), cle);
  EXPECT_EQ(TCorrectionsCartes::CleCorrection(" TX-9 ", 4), "TX-9");
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  revue_->SupprimerSelection(sansId_);
  // The question shows the date as day/month/year, whereas the log line further down keeps the ISO
  // form.
  EXPECT_EQ(prompts_.shown.at(0).text,
            "Supprimer definitivement cette ligne de carte ?\r\n05/03/2024 - Tabac\r\n-10,00\r\n\r\nElle disparaitra "
            "des grilles et des exports.\r\nLa suppression est annulable a tout moment depuis le bouton Corrections.");
  EXPECT_FALSE(prompts_.shown.at(0).defaultYes); // Enter keeps the line
  // The deletion is logical: the row is still in the table with supprimee at 1.
  EXPECT_EQ(Ligne(sansId_).at(0).at(6), "1");
  EXPECT_EQ(revue_->Detail().RowCount(), 1); // reloaded without the line
  EXPECT_EQ(Correction(cle).at(0).at(0), "SUPPRESSION");
  // The reference after "ref=" is empty for such a line; the LOCAL key is not written into the
  // message.
  EXPECT_EQ(Rows(db(), "SELECT message FROM T_LOG_OPERATIONS WHERE operation = 'CARTE_SUPPRESSION'"),
            (RowsT{{"Ligne carte supprimee (logique) : ecriture_id=" + std::to_string(sansId_) +
                    " ref= du 2024-03-05 Tabac montant -10,00"}}));

  // Opened after the deletion, so that its list already contains the new correction.
  TCorrectionsControleur c(dm(), prompts_);
  ASSERT_TRUE(c.Ouvrir());
  ASSERT_EQ(c.Liste().size(), 1u);
  EXPECT_EQ(c.Total(), "1 correction(s)");
  const TCorrectionListe& l = c.Liste()[0];
  EXPECT_EQ(l.cle, cle);
  // The list and the detail use different texts for a deleted line, and both leave the amount
  // after correction empty.
  EXPECT_EQ(l.libelle_apres, "(ligne supprimee)");
  EXPECT_EQ(l.montant_avant, "-10,00");
  EXPECT_EQ(l.montant_apres, "");
  // A literal second can match only while the clock is pinned; with a running clock this would
  // fail.
  EXPECT_EQ(l.quand, "2024-05-20 14:30:05");
  // Opening selects nothing, so restoring stays disabled until a row is chosen.
  EXPECT_FALSE(c.RestaurerActif());
  c.Selectionner(0);
  EXPECT_TRUE(c.RestaurerActif());
  EXPECT_TRUE(c.Detail().suppression);
  EXPECT_EQ(c.Detail().bridge.apres, "(ligne supprimee de la base)");
  EXPECT_EQ(c.Detail().montant.apres, "");

  // Drops the deletion question, so that the restore question becomes shown.at(0).
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  c.Restaurer();
  EXPECT_EQ(prompts_.Texts(),
            (std::vector<std::string>{"Annuler la suppression de cette ecriture ?\r\nElle reapparaitra immediatement "
                                      "dans les grilles et les exports.",
                                      "Suppression annulee. La ligne reapparait dans les grilles et les exports."}));
  EXPECT_FALSE(prompts_.shown.at(0).defaultYes);
  // One restore changes three things: the flag returns to 0, the correction row goes, and the open
  // list is refreshed without another Ouvrir.
  EXPECT_EQ(Ligne(sansId_).at(0).at(6), "0");
  EXPECT_TRUE(Correction(cle).empty());
  EXPECT_TRUE(c.Liste().empty());
}

TEST_F(CardsCorrectionsTest, DeletingAModifiedLineThenCancellingKeepsTheModifiedValues) {
  Saisir(TValeursCarte{"2024-03-05", "", "ORIG", "Pain", -40});
  revue_->ModifierSelection(avecId_);
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  revue_->SupprimerSelection(avecId_);
  EXPECT_EQ(Correction("TX-1"), (RowsT{{"SUPPRESSION", std::to_string(avecId_), "2024-03-05", "2024-03-05",
                                        "Boulangerie", "Pain", "-45.9", "-40.0", "alice"}}));
  TCorrectionsControleur c(dm(), prompts_);
  ASSERT_TRUE(c.Ouvrir());
  c.Selectionner(0);
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  c.Restaurer();
  EXPECT_EQ(Ligne(avecId_), (RowsT{{"2024-03-05", "", "ORIG", "Pain", "-40.0", "-40.00", "0"}}));
  // No correction remains for TX-1 afterwards, although the line still reads "Pain" at -40.0.
  EXPECT_TRUE(Correction("TX-1").empty());
}

TEST_F(CardsCorrectionsTest, RestoringAModificationPutsBackTheBankValues) {
  // "ACHAT CB" is the label the line already holds, which gives the detail view one unchanged
  // field beside the changed ones.
  Saisir(TValeursCarte{"2024-03-09", "2024-03-10", "ACHAT CB", "Pain", 1});
  revue_->ModifierSelection(avecId_);
  TCorrectionsControleur c(dm(), prompts_);
  ASSERT_TRUE(c.Ouvrir());
  c.Selectionner(0);
  EXPECT_EQ(c.Detail().date.avant, "2024-03-05");
  EXPECT_EQ(c.Detail().date.apres, "2024-03-09");
  EXPECT_TRUE(c.Detail().date.differe);
  EXPECT_EQ(c.Detail().original.apres, "ACHAT CB");
  EXPECT_FALSE(c.Detail().original.differe); // unchanged values keep the normal colour
  EXPECT_EQ(c.Detail().montant.apres, "1,00");
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  // Taken after the modification, so that the restore is the one operation in the compared log.
  const long long avant = DernierLog();
  c.Restaurer();
  EXPECT_EQ(prompts_.shown.at(0).text, "Restaurer les valeurs bancaires d'origine ?\r\n2024-03-05 - Boulangerie - -45,90");
  EXPECT_EQ(prompts_.LastText(), "Valeurs bancaires d'origine restaurees.");
  // The value date goes back to empty, and amount_txt is rewritten from the restored number as
  // "-45.90".
  EXPECT_EQ(Ligne(avecId_), (RowsT{{"2024-03-05", "", "ACHAT CB", "Boulangerie", "-45.9", "-45.90", "0"}}));
  EXPECT_EQ(LogsDepuis(avant),
            (RowsT{{"CARTE_RESTAURATION",
                    "Correction restauree (MODIFICATION) : ref=TX-1 | valeurs d'origine : 2024-03-05 Boulangerie "
                    "-45,90 | lignes mises a jour : 1",
                    "OK", "Cartes"}}));
}

// The restore finds no card line to update, yet it still removes the correction and tells the user
// so.
TEST_F(CardsCorrectionsTest, ARestoreWhoseLineIsNoLongerACardOnlyLiftsTheCorrection) {
  Saisir(TValeursCarte{"2024-03-05", "", "ORIG", "Pain", -40});
  revue_->ModifierSelection(avecId_);
  // There is no WHERE clause: both lines stop being card lines, in account type and in bank name.
  db().exec("UPDATE T_ECRITURES SET account_type = 'checking', bank_name = 'Banque Alpha'");
  TCorrectionsControleur c(dm(), prompts_);
  ASSERT_TRUE(c.Ouvrir());
  c.Selectionner(0);
  prompts_.Clear();
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  c.Restaurer();
  EXPECT_EQ(prompts_.LastText(), "La correction a ete levee, mais l'ecriture n'a pas pu etre retrouvee en base.");
  EXPECT_TRUE(Correction("TX-1").empty());
  // The line keeps the modified label because the bank values were not written back.
  EXPECT_EQ(Ligne(avecId_).at(0).at(3), "Pain");
}

TEST_F(CardsCorrectionsTest, AFailedWriteLeavesNeitherTheCorrectionNorTheLineChanged) {
  // An UPDATE OF trigger fires when the named column is assigned. This one stops the deletion,
  // which sets supprimee; the next stops the modification, which rewrites amount_txt.
  db().exec("CREATE TRIGGER test_panne BEFORE UPDATE OF supprimee ON T_ECRITURES "
            "BEGIN SELECT RAISE(ABORT, 'panne'); END");
  db().exec("CREATE TRIGGER test_panne2 BEFORE UPDATE OF amount_txt ON T_ECRITURES "
            "BEGIN SELECT RAISE(ABORT, 'panne'); END");
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  const long long avant = DernierLog();
  EXPECT_ANY_THROW(revue_->SupprimerSelection(avecId_));
  Saisir(TValeursCarte{"2024-03-05", "", "ORIG", "Pain", -40});
  EXPECT_ANY_THROW(revue_->ModifierSelection(avecId_));
  // Zero rows after two failures shows that the correction is undone together with the line
  // update.
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_CORRECTIONS_CARTES"), (RowsT{{"0"}}));
  // The six-decimal "-45.900000" is the text from the initial insert. A modification that had gone
  // through would have left two decimals.
  EXPECT_EQ(Ligne(avecId_), (RowsT{{"2024-03-05", "", "ACHAT CB", "Boulangerie", "-45.9", "-45.900000", "0"}}));
  EXPECT_TRUE(LogsDepuis(avant).empty());
  // SQLite refuses BEGIN inside an open transaction, so success here proves that both failures
  // rolled back.
  EXPECT_NO_THROW(db().exec("BEGIN; COMMIT;")); // no transaction left open
}

// The cases follow the order of the checks: access level, then a selected line (id 0 means none),
// then its existence in the table.
TEST_F(CardsCorrectionsTest, RefusalsBelowLevelNineAndWithoutALine) {
  struct Cas {
    int niveau;
    long long id;
    const char* modifier;
    const char* supprimer;
  };
  const Cas cas[] = {
      {8, 1, "La correction des cartes est reservee au niveau 9.",
       "La suppression des lignes de carte est reservee au niveau 9."},
      {9, 0, "Selectionnez d'abord une ligne dans la grille.", "Selectionnez d'abord une ligne dans la grille."},
      {9, 999, "Ecriture introuvable en base.", "Ecriture introuvable en base."},
  };
  for (const Cas& c : cas) {
    // The level is read at the time of the call: revue_ was opened earlier and still obeys the new
    // value.
    dm().user_courant_niveau = c.niveau;
    prompts_.Clear();
    revue_->ModifierSelection(c.id);
    revue_->SupprimerSelection(c.id);
    // Exactly two texts, one per call, so a refused deletion does not reach its confirmation
    // question.
    EXPECT_EQ(prompts_.Texts(), (std::vector<std::string>{c.modifier, c.supprimer}));
  }
  dm().user_courant_niveau = 8;
  prompts_.Clear();
  TCorrectionsControleur corr(dm(), prompts_);
  ASSERT_TRUE(corr.Ouvrir());
  // Nothing is selected, yet the level message appears: the level is checked first. Opening the
  // list is allowed at level 8.
  corr.Restaurer();
  EXPECT_EQ(prompts_.LastText(), "La restauration est reservee au niveau 9.");
  EXPECT_EQ(Rows(db(), "SELECT COUNT(*) FROM T_CORRECTIONS_CARTES"), (RowsT{{"0"}}));
}

// A correction outlives its line because it is keyed by the service id. The reinserted rows are
// new, so the old ecriture_id could not find them.
TEST_F(CardsCorrectionsTest, CorrectionsSurviveAReimportOfTheSameTransaction) {
  const long long autre = Carte(carte_, -20, "Librairie", "TX-2", kC);
  Saisir(TValeursCarte{"2024-03-06", "2024-03-07", "ORIG", "Livres", -21.5});
  revue_->ModifierSelection(autre);
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  revue_->SupprimerSelection(avecId_);
  // The stored rows go; the service sends both transactions again.
  db().exec("DELETE FROM T_ECRITURES WHERE id_bridge IN ('TX-1', 'TX-2')");
  // Both inserts carry the original bank values, so whatever differs below comes from the stored
  // corrections.
  Carte(carte_, -45.9, "Boulangerie", "TX-1", kC);
  Carte(carte_, -20, "Librairie", "TX-2", kC);
  // The query does not filter on supprimee: TX-1 is absent because its deletion keeps the row out
  // of the table, not because it is flagged.
  EXPECT_EQ(Rows(db(), "SELECT id_bridge, date_ecriture, value_date, provider_description, description, amount, "
                       "amount_txt FROM T_ECRITURES WHERE id_bridge IN ('TX-1', 'TX-2')"),
            (RowsT{{"TX-2", "2024-03-06", "2024-03-07", "ORIG", "Livres", "-21.5", "-21.50"}}));
}

// These rules need no store, hence TEST without the fixture. Comma and point both serve as decimal
// separator and outer blanks are dropped, but a blank inside, as in "1 000", makes the amount
// invalid.
TEST(CardsCorrectionsInput, TheEditDialogsAmountAndLabelRules) {
  struct Cas {
    const char* montant;
    const char* libelle;
    bool ok;
    double valeur;
    const char* message;
  };
  for (const Cas& c : {Cas{"12,5", "Pain", true, 12.5, ""}, Cas{" 12.5 ", "Pain", true, 12.5, ""},
                       Cas{"-3", "Pain", true, -3, ""}, Cas{"abc", "Pain", false, 0, "Montant invalide."},
                       Cas{"1 000", "Pain", false, 0, "Montant invalide."},
                       Cas{"5", "   ", false, 0, "Le libelle BridgeIO ne peut pas etre vide."}}) {
    double v = 0;
    std::string message;
    TCorrectionsCartes::TChampSaisie champ;
    EXPECT_EQ(TCorrectionsCartes::ValiderSaisie(c.montant, c.libelle, v, message, champ), c.ok) << c.montant;
    EXPECT_EQ(message, c.message);
    // The amount is compared for accepted input alone; after a refusal its value is not relied on.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.valeur);
    }
  }
}

} // namespace
} // namespace qv::test
