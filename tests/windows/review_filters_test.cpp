// The search filters and "Effacer filtres" of both review windows on a long list: the user's
// line stays where it is shown, and clearing brings back the whole load on that same line.
#include "ReviewFixture.h"

#include "windows/UCartesBancairesModal.h"
#include "windows/URelevesBancairesModal.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace qv::test {
namespace {

// Runs one scenario against the statements window and the cards window, both driven through their
// common base class. The data is written first, the window loads it, and the test then follows one
// line by its ecriture_id while searches, funnels, an amount bound and the recap focus narrow the
// grid. Row numbers change with each narrowing, so the id identifies the line and the row number
// is compared again only once the full list is back.
class ReviewFiltersTest : public ReviewFixture, public ::testing::WithParamInterface<TTypeRevue> {
protected:
  static constexpr const char* kUn = "FR7610001000000000000000001CB01";
  static constexpr const char* kDeux = "FR7610001000000000000000001CB02";
  static constexpr int kParCompte = 5000;

  // Two accounts (cards or statements) of 5,000 lines each; line i's label holds "num <i> fin".
  void Remplir(bool ACartes) {
    // A SQLiteCpp transaction rolls back in its destructor unless commit() was reached, so a
    // failure midway leaves no half-filled accounts.
    SQLite::Transaction t(db());
    for (const char* iban : {kUn, kDeux}) {
      const long long c = Compte(iban, ACartes ? "card" : "checking", ACartes ? "Banque Alpha / CARTE" : "Banque Alpha");
      for (int i = 0; i < kParCompte; ++i) {
        LigneRevue l;
        l.iban = iban;
        l.compte_id = c;
        l.account_type = ACartes ? "card" : "checking";
        l.bank_name = ACartes ? "Banque Alpha / CARTE" : "Banque Alpha";
        // The word after the number ends it for a search: "num 17 fin" does not match "num 170
        // fin". The test on iban compares pointers, which works because the loop takes its values
        // from the same two constants.
        l.description = "Achat num " + std::to_string(i) + " fin " + (iban == kUn ? "un" : "deux");
        l.amount = -1 - (i % 100);
        // Days run from 1 to 28, valid in any month: i = 8 gives "09" with the added zero, i = 9
        // gives "10" without it.
        l.date = "2024-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(1 + i % 28);
        Ajouter(l);
      }
    }
    t.commit();
  }

  // A row of -1 (no focus) gives false before its height is asked for, and a row cut at either
  // edge counts as not visible.
  static bool LigneVisible(QTableView* t, int row) {
    const int top = t->verticalHeader()->sectionViewportPosition(row);
    return row >= 0 && top >= 0 && top + t->rowHeight(row) <= t->viewport()->height();
  }
};

// Gives 0 when no row has the focus.
long long Courante(TFormRevueBase& f) {
  const int r = f.viewDetail->FocusedRow();
  return r >= 0 ? f.Controleur().Detail().RowAt(r).ecriture_id : 0;
}

TEST_P(ReviewFiltersTest, AFilterKeepsTheLineShownAndClearingBringsBackTheWholeLoadOnIt) {
  const bool cartes = GetParam() == TTypeRevue::Cartes;
  Remplir(cartes);
  std::unique_ptr<TFormRevueBase> fenetre;
  if (cartes)
    fenetre = std::make_unique<TFormCartesBancairesModal>(nullptr, dm(), prompts_);
  else
    fenetre = std::make_unique<TFormRelevesBancairesModal>(nullptr, dm(), prompts_);
  TFormRevueBase& f = *fenetre;
  ASSERT_TRUE(f.Demarrer("", false));
  f.resize(1000, 700);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  f.BtnGo->click();
  auto& detail = f.Controleur().Detail();
  ASSERT_EQ(detail.RowCount(), 2 * kParCompte) << "the load shows every line of both accounts";
  QTableView* t = f.viewDetail->Table();

  // A line far down the list.
  const int ligne = 9952;
  f.viewDetail->FocusRowInView(ligne);
  const long long choisie = Courante(f);
  const std::string libelle = detail.RowAt(ligne).description;
  // Cutting at the last space drops "un" or "deux", so "Achat num 17 fin un" becomes "Achat num 17
  // fin" and matches one line per account.
  const std::string numero = libelle.substr(0, libelle.rfind(' ')); // "Achat num N fin": in both accounts

  QTest::keyClicks(f.EditFiltreLibelle, QString::fromStdString(numero));
  QTest::keyClick(f.EditFiltreLibelle, Qt::Key_Return);
  ASSERT_EQ(detail.RowCount(), 2) << "that number in each account";
  EXPECT_EQ(Courante(f), choisie) << "the line is shown: it stays the current one";
  EXPECT_TRUE(LigneVisible(t, f.viewDetail->FocusedRow()));

  // A filter that hides it moves to the first line shown.
  const std::string autre = numero == "Achat num 17 fin" ? "Achat num 18 fin" : "Achat num 17 fin";
  f.EditFiltreLibelle->setText(QString::fromStdString(autre));
  ASSERT_EQ(detail.RowCount(), 2);
  EXPECT_EQ(f.viewDetail->FocusedRow(), 0);
  EXPECT_NE(Courante(f), choisie);
  f.EditFiltreLibelle->setText(QString::fromStdString(numero));
  // The two matches may come in either order, so the id decides which row to focus.
  f.viewDetail->SetFocusedRow(detail.RowAt(0).ecriture_id == choisie ? 0 : 1);
  ASSERT_EQ(Courante(f), choisie);
  const std::string compte = detail.RowAt(f.viewDetail->FocusedRow()).iban;

  // A funnel on the recap (its account focused) and on the detail, and an amount bound.
  auto& recap = f.Controleur().Recap();
  const int colIban = recap.ColumnIndex("iban");
  recap.SetCriterion("iban", ui::Cell(compte), compte, true);
  // The recap is down to one row, so row 0 is the account of the chosen line; its focus cuts the
  // detail from two lines to one.
  f.viewRecap->SetFocusedRow(0);
  const int colType = detail.ColumnIndex("type_compte");
  // The criterion takes the value of the line shown, so it is active without hiding that line.
  detail.SetCriterion("type_compte", detail.Value(0, colType), detail.Text(0, colType), true);
  // The generated amounts are -1 to -100, at least 1 in size, so this bound is active but hides
  // none of them.
  f.EditFiltreMontantMini->setText("1");
  ASSERT_EQ(detail.RowCount(), 1);
  EXPECT_EQ(Courante(f), choisie) << "the account's narrowing and the funnels keep the line too";
  // A funnel that hides it moves to the first line shown, as a search does.
  const int colLibelle = detail.ColumnIndex("description");
  detail.SetCriterion("description", ui::Cell(std::string("ailleurs")), "ailleurs", true);
  EXPECT_EQ(detail.RowCount(), 0);
  detail.RemoveCriterion("description");
  ASSERT_EQ(detail.RowCount(), 1);
  ASSERT_EQ(detail.Text(0, colLibelle), libelle);
  f.viewDetail->SetFocusedRow(0);
  ASSERT_EQ(Courante(f), choisie);

  f.BtnEffacerFiltres->click();
  EXPECT_TRUE(f.EditFiltreLibelle->text().isEmpty());
  EXPECT_TRUE(f.EditFiltreMontantMini->text().isEmpty());
  EXPECT_FALSE(detail.RecordFilterEnabled());
  EXPECT_FALSE(detail.FilterActive()) << "no funnel left on the detail";
  EXPECT_FALSE(recap.FilterActive()) << "nor on the recap";
  EXPECT_EQ(recap.RowCount(), 2);
  EXPECT_EQ(recap.Text(f.viewRecap->FocusedRow(), colIban), compte) << "the recap stays on its account";
  EXPECT_EQ(detail.RowCount(), 2 * kParCompte) << "exactly the rows of the last load";
  EXPECT_EQ(Courante(f), choisie) << "on the same line";
  // The load is unchanged and its order too, so the line must be back at the very row it was
  // picked from.
  EXPECT_EQ(f.viewDetail->FocusedRow(), ligne);
  EXPECT_TRUE(LigneVisible(t, ligne)) << "brought into view";
  std::string actif;
  EXPECT_FALSE(f.Controleur().FiltreRechercheActif(actif)) << actif;
  f.hide();
}

INSTANTIATE_TEST_SUITE_P(BothWindows, ReviewFiltersTest, ::testing::Values(TTypeRevue::Releves, TTypeRevue::Cartes),
                         [](const auto& AInfo) { return AInfo.param == TTypeRevue::Cartes ? "Cards" : "Statements"; });

} // namespace
} // namespace qv::test
