// The review windows and their dialogs as widgets: pages, controls by level, search edits,
// recap focus, the cards window's double-click, the journal options and the line edit.
#include "ModalDriver.h"
#include "ReviewFixture.h"

#include "windows/UCartesBancairesModal.h"
#include "windows/UCorrectionsCartesModal.h"
#include "windows/UExportComptableCartesOptions.h"
#include "windows/UModifierCarteModal.h"
#include "windows/URelevesBancairesModal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

namespace qv::test {
namespace {

using ui::ScriptedPrompts;

class ReviewWindowsTest : public ReviewFixture {
protected:
  void SetUp() override {
    ReviewFixture::SetUp();
    const long long a = Compte(kA, "checking", "Banque Alpha");
    const long long b = Compte(kB, "checking", "Banque Beta");
    carte_ = Compte(kC, "card", "Banque Alpha / CARTE");
    LigneRevue l;
    l.iban = kA;
    l.compte_id = a;
    l.description = "Loyer";
    Ajouter(l);
    l.description = "Electricite";
    Ajouter(l);
    l.iban = kB;
    l.compte_id = b;
    l.bank_name = "Banque Beta";
    l.description = "Frais";
    Ajouter(l);
    ligneCarte_ = Carte(carte_, -9, "Cafe", "TX-C", kC);
  }
  static constexpr const char* kA = "FR7610001000000000000000001";
  static constexpr const char* kB = "FR7620002000000000000000002";
  static constexpr const char* kC = "FR7610001000000000000000001CB01";
  long long carte_ = 0, ligneCarte_ = 0;
};

TEST_F(ReviewWindowsTest, TheStatementsWindowLoadsFiltersAndFollowsTheRecap) {
  TFormRelevesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer("", false));
  EXPECT_EQ(f.windowTitle().toStdString(), "Relevés bancaires");
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsSelection);
  EXPECT_EQ(f.cbCompte->count(), 3);
  EXPECT_EQ(f.cbCompte->currentIndex(), 0);
  EXPECT_FALSE(f.chkReexport->isHidden());
  EXPECT_TRUE(f.BtnExportOFX()->isEnabled());

  f.BtnGo->click();
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsResultat);
  EXPECT_EQ(f.LabelAvertissement->text().toStdString(),
            "3 ecriture(s) a exporter. Les ecritures deja exportees sont masquees.");
  auto& detail = f.Controleur().Detail();
  EXPECT_EQ(detail.RowCount(), 3);
  EXPECT_EQ(detail.Text(0, detail.ColumnIndex("deja_exportee")), "A exporter");

  QTest::keyClicks(f.EditFiltreLibelle, "LOY");
  EXPECT_TRUE(detail.RecordFilterEnabled());
  EXPECT_EQ(detail.RowCount(), 1);
  f.BtnEffacerFiltres->click();
  EXPECT_TRUE(f.EditFiltreLibelle->text().isEmpty());
  EXPECT_FALSE(detail.RecordFilterEnabled());

  auto& recap = f.Controleur().Recap();
  const int col = recap.ColumnIndex("iban");
  const int rowB = recap.Text(0, col) == kB ? 0 : 1;
  f.viewRecap->SetFocusedRow(rowB);
  EXPECT_EQ(detail.RowCount(), 1);
  EXPECT_EQ(f.viewDetail->FooterShown(detail.ColumnIndex("iban")), "1");
  f.viewRecap->SetFocusedRow(1 - rowB);
  EXPECT_EQ(detail.RowCount(), 2);
  // Clearing the filters drops a recap criterion but keeps the focused account's lines.
  recap.SetCriterion("iban", ui::Cell(std::string(kB)), kB, true);
  ASSERT_EQ(recap.RowCount(), 1);
  f.BtnEffacerFiltres->click();
  EXPECT_FALSE(recap.FilterActive());
  EXPECT_EQ(recap.Text(f.viewRecap->FocusedRow(), col), kB);
  EXPECT_EQ(detail.RowCount(), 1);

  f.BtnNouvelleSelection->click();
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsSelection);
}

TEST_F(ReviewWindowsTest, LowerLevelsSeeFewerControls) {
  dm().user_courant_niveau = 6;
  TFormCartesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer("", false));
  EXPECT_EQ(f.windowTitle().toStdString(), "Cartes bancaires");
  EXPECT_TRUE(f.chkReexport->isHidden());
  EXPECT_FALSE(f.BtnExportCSV->isEnabled());
  EXPECT_FALSE(f.BtnExportComptable()->isEnabled());
  EXPECT_FALSE(f.EditRepertoire->isEnabled());
  EXPECT_FALSE(f.BtnModifier->isEnabled());
  EXPECT_TRUE(f.BtnCorrections->isEnabled());
  EXPECT_EQ(f.LabelCompte->text().toStdString(), "Selection carte :");
}

TEST_F(ReviewWindowsTest, WithoutConnectionTheWindowNeverOpens) {
  dm().CloseDatabase();
  ModalDriver driver; // any window that opened would be rejected and recorded
  TFormRelevesBancairesModal::Executer(nullptr, dm(), "", false, &prompts_);
  TFormCartesBancairesModal::Executer(nullptr, dm(), "", &prompts_);
  EXPECT_TRUE(driver.unexpected.empty());
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>(2, "Base SQLite non connectee."));
}

TEST_F(ReviewWindowsTest, OnlyALeftDoubleClickAtLevelNineOpensTheCardLineEdit) {
  TFormCartesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer(kC, false)); // full history of the card
  f.resize(1200, 800);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  ASSERT_EQ(f.Controleur().Detail().RowCount(), 1);
  int ouvertures = 0;
  long long vu = 0;
  f.Controleur().FDemandes.ModifierCarte = [&](QDate&, std::string&, std::string&, std::string& b, double&) {
    ++ouvertures;
    vu = f.EcritureIdCourante();
    EXPECT_EQ(b, "Cafe");
    return false;
  };
  QTableView* t = f.viewDetail->Table();
  const QPoint p = t->visualRect(t->model()->index(0, 2)).center();
  QTest::mouseDClick(t->viewport(), Qt::RightButton, {}, p);
  EXPECT_EQ(ouvertures, 0);
  dm().user_courant_niveau = 8;
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(ouvertures, 0);
  dm().user_courant_niveau = 9;
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, p);
  EXPECT_EQ(ouvertures, 1);
  EXPECT_EQ(vu, ligneCarte_);
  f.hide();
}

TEST_F(ReviewWindowsTest, TheCorrectionsWindowRestoresAndTheCardsWindowReloads) {
  TFormCartesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer(kC, false));
  prompts_.answers = {ScriptedPrompts::Answer::Yes, ScriptedPrompts::Answer::Yes};
  f.viewDetail->SetFocusedRow(0);
  f.BtnSupprimer->click();
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsSelection); // the last line went: nothing found
  EXPECT_EQ(prompts_.LastText(), "Aucune ecriture trouvee pour cette selection.");

  f.BtnNouvelleSelection->click();
  f.BtnGo->click(); // still nothing
  ModalDriver driver;
  driver.Then<TFormCorrectionsCartesModal>([](TFormCorrectionsCartesModal* c) {
    EXPECT_EQ(c->LabelTotal->text().toStdString(), "1 correction(s)");
    EXPECT_FALSE(c->BtnRestaurer->isEnabled());
    c->lvCorrections->setCurrentItem(c->lvCorrections->topLevelItem(0));
    EXPECT_TRUE(c->BtnRestaurer->isEnabled());
    EXPECT_EQ(c->LabelApres[3]->text().toStdString(), "(ligne supprimee de la base)");
    c->BtnRestaurer->click();
    EXPECT_EQ(c->LabelTotal->text().toStdString(), "0 correction(s)");
    c->BtnFermer->click();
  });
  f.BtnCorrections->click();
  EXPECT_TRUE(driver.Done());
  EXPECT_EQ(prompts_.LastText(), "Suppression annulee. La ligne reapparait dans les grilles et les exports.");
  // The selection page was shown: no reload; GO brings the line back.
  f.BtnGo->click();
  EXPECT_EQ(f.Controleur().Detail().RowCount(), 1);
}

TEST_F(ReviewWindowsTest, TheJournalOptionsDialogValidatesWhatIsTyped) {
  TFormExportComptableCartesOptions d(nullptr, prompts_);
  EXPECT_EQ(d.windowTitle().toStdString(), "Options de l'export comptable des cartes");
  QTest::keyClicks(d.EditJournal, "ach-2_x");
  EXPECT_EQ(d.EditJournal->text().toStdString(), "ACH-2_X");
  QTest::keyClicks(d.EditJournal, "12345");
  EXPECT_EQ(d.EditJournal->text().size(), 10);
  d.EditJournal->setText("AC H");
  d.EditCompte->setText("5112");
  d.BoutonExporterClick();
  EXPECT_EQ(prompts_.LastText(), "Le code journal est obligatoire (1 a 10 lettres, chiffres, - ou _).");
  EXPECT_EQ(prompts_.Last()->kind, ui::PromptKind::Warning);
  EXPECT_NE(d.result(), QDialog::Accepted);
  d.EditJournal->setText(" ach ");
  d.EditCompte->setText("512");
  d.BoutonExporterClick();
  EXPECT_EQ(prompts_.LastText(), "Le compte carte / caisse est obligatoire, numerique et doit commencer par 511 ou 58.");
  d.EditCompte->setText(" 580 ");
  d.BoutonExporterClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.CodeJournal, "ACH");
  EXPECT_EQ(d.Compte511, "580");

  ModalDriver driver;
  driver.Then<TFormExportComptableCartesOptions>([](TFormExportComptableCartesOptions* o) { o->BoutonAnnuler->click(); });
  std::string j = "x", k = "y";
  EXPECT_FALSE(TFormExportComptableCartesOptions::Executer(nullptr, j, k, &prompts_));
  EXPECT_TRUE(j.empty() && k.empty());
}

TEST_F(ReviewWindowsTest, TheLineEditShowsTheLineAndReturnsTrimmedValues) {
  TFormModifierCarteModal d(nullptr, prompts_);
  d.Initialiser(QDate(2024, 3, 5), "2024-03-07T00:00:00Z", "ORIG", "Cafe", -45.9);
  EXPECT_TRUE(d.ChkDateValeur->isChecked());
  EXPECT_EQ(d.DateValeur->date(), QDate(2024, 3, 7));
  EXPECT_EQ(d.EditMontant->text().toStdString(), "-45,90");
  d.EditMontant->setText("douze");
  d.BtnEnregistrerClick();
  EXPECT_EQ(prompts_.LastText(), "Montant invalide.");
  EXPECT_NE(d.result(), QDialog::Accepted);
  d.EditMontant->setText("12.5");
  d.EditBridgeIO->setText("  ");
  d.BtnEnregistrerClick();
  EXPECT_EQ(prompts_.LastText(), "Le libelle BridgeIO ne peut pas etre vide.");
  d.EditBridgeIO->setText("  Cafe noir ");
  d.ChkDateValeur->setChecked(false);
  d.BtnEnregistrerClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  QDate date;
  std::string valeur = "x", original, bridge;
  double montant = 0;
  d.Lire(date, valeur, original, bridge, montant);
  EXPECT_EQ(date, QDate(2024, 3, 5));
  EXPECT_EQ(valeur, "");
  EXPECT_EQ(bridge, "Cafe noir");
  EXPECT_DOUBLE_EQ(montant, 12.5);

  TFormModifierCarteModal e(nullptr, prompts_);
  e.Initialiser(QDate(2024, 3, 5), "n'importe", "", "x", 1);
  EXPECT_FALSE(e.ChkDateValeur->isChecked());
  EXPECT_EQ(e.DateValeur->date(), QDate(2024, 3, 5));
}

} // namespace
} // namespace qv::test
