// The review windows and their dialogs as widgets: pages, controls by level, search edits,
// recap focus, the cards window's double-click, the journal options and the line edit.
#include "ModalDriver.h"
#include "ReviewFixture.h"

#include "ui/ColumnFilterPopup.h"
#include "windows/CorrectionsCartes.h"
#include "windows/UCartesBancairesModal.h"
#include "windows/UCorrectionsCartesModal.h"
#include "windows/UExportComptableCartesOptions.h"
#include "windows/UModifierCarteModal.h"
#include "windows/URelevesBancairesModal.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QMainWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QScreen>
#include <QTreeWidget>

namespace qv::test {
namespace {

using ui::ScriptedPrompts;

// Drives the real windows and dialogs over a small database and checks what they show, what they
// ask and what they store. SetUp writes three statement lines and one card line; the tests then
// start a window with Demarrer, load with GO or directly for a given account, and act through the
// widgets. Messages go to the scripted prompts_, whose answers are set before the click that needs
// them. Modal dialogs block their caller, so their steps are handed to a ModalDriver before the
// click that opens them.
class ReviewWindowsTest : public ReviewFixture {
protected:
  void SetUp() override {
    // The base SetUp comes first, since the accounts and lines below are written to the database
    // it prepares.
    ReviewFixture::SetUp();
    const long long a = Compte(kA, "checking", "Banque Alpha");
    const long long b = Compte(kB, "checking", "Banque Beta");
    carte_ = Compte(kC, "card", "Banque Alpha / CARTE");
    // One record is reused, so each Ajouter writes the fields set so far: "Electricite" keeps the
    // account of "Loyer", and the third line must change iban, compte_id and bank_name together to
    // belong to the other account.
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
    // The id is kept so that a test can check which line the double-click acted on.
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
  // Two lines of the first account and one of the second; the card line is not part of a
  // statements load.
  EXPECT_EQ(detail.RowCount(), 3);
  EXPECT_EQ(detail.Text(0, detail.ColumnIndex("deja_exportee")), "A exporter");

  // No Return key follows: the filter acts while typing, and "LOY" finds "Loyer" whatever the
  // case.
  QTest::keyClicks(f.EditFiltreLibelle, "LOY");
  EXPECT_TRUE(detail.RecordFilterEnabled());
  EXPECT_EQ(detail.RowCount(), 1);
  f.BtnEffacerFiltres->click();
  EXPECT_TRUE(f.EditFiltreLibelle->text().isEmpty());
  EXPECT_FALSE(detail.RecordFilterEnabled());

  auto& recap = f.Controleur().Recap();
  const int col = recap.ColumnIndex("iban");
  // The order of the recap is not assumed: with two rows, rowB is 0 or 1 and 1 - rowB is the other
  // account.
  const int rowB = recap.Text(0, col) == kB ? 0 : 1;
  f.viewRecap->SetFocusedRow(1 - rowB); // the recap keeps its row through the clearing: move off it first
  f.viewRecap->SetFocusedRow(rowB);
  EXPECT_EQ(detail.RowCount(), 1);
  // The footer counts the rows shown, not the three rows loaded.
  EXPECT_EQ(f.viewDetail->FooterShown(detail.ColumnIndex("iban")), "1");
  f.viewRecap->SetFocusedRow(1 - rowB);
  EXPECT_EQ(detail.RowCount(), 2);
  // Clearing the filters drops a recap criterion, keeps the focused account and brings back the whole load.
  recap.SetCriterion("iban", ui::Cell(std::string(kB)), kB, true);
  ASSERT_EQ(recap.RowCount(), 1);
  // The focus was on the other account before the criterion hid it. The detail must return to 3
  // lines although a recap row stays focused: clearing must not narrow it again to that account.
  f.BtnEffacerFiltres->click();
  EXPECT_FALSE(recap.FilterActive());
  EXPECT_EQ(recap.Text(f.viewRecap->FocusedRow(), col), kB);
  EXPECT_EQ(detail.RowCount(), 3);

  f.BtnNouvelleSelection->click();
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsSelection);
}

TEST_F(ReviewWindowsTest, LowerLevelsSeeFewerControls) {
  // The level is set before the window is built and started, so the controls are already in the
  // state for level 6 when they are checked.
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
  // The connection is closed before either call, so both must stop at the check and leave one
  // message each, hence the two equal texts expected below.
  dm().CloseDatabase();
  ModalDriver driver; // any window that opened would be rejected and recorded
  TFormRelevesBancairesModal::Executer(nullptr, dm(), "", false, &prompts_);
  TFormCartesBancairesModal::Executer(nullptr, dm(), "", &prompts_);
  EXPECT_TRUE(driver.unexpected.empty());
  EXPECT_EQ(prompts_.Texts(), std::vector<std::string>(2, "Base SQLite non connectee."));
}

TEST_F(ReviewWindowsTest, OnlyALeftDoubleClickAtLevelNineOpensTheCardLineEdit) {
  TFormCartesBancairesModal f(nullptr, dm(), prompts_);
  // Starting with an account loads it at once: the detail has its row without a click on GO.
  ASSERT_TRUE(f.Demarrer(kC, false)); // full history of the card
  f.resize(1200, 800);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  ASSERT_EQ(f.Controleur().Detail().RowCount(), 1);
  int ouvertures = 0;
  long long vu = 0;
  // Replaces the edit dialog by a function that counts the calls. It returns false, as a cancelled
  // edit would, so the line is not changed between clicks.
  f.Controleur().FDemandes.ModifierCarte = [&](QDate&, std::string&, std::string&, std::string& b, double&) {
    ++ouvertures;
    // The id is read during the call, which shows that the double-clicked line is already the
    // current one when the edit is asked for.
    vu = f.EcritureIdCourante();
    EXPECT_EQ(b, "Cafe");
    return false;
  };
  QTableView* t = f.viewDetail->Table();
  // visualRect gives viewport coordinates, so the mouse events below go to the viewport and not to
  // the table itself.
  const QPoint p = t->visualRect(t->model()->index(0, 2)).center();
  QTest::mouseDClick(t->viewport(), Qt::RightButton, {}, p);
  EXPECT_EQ(ouvertures, 0);
  // The level changes while the window is open: it is read at each double-click, so 8 is refused
  // and 9 accepted without a restart.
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
  // Two answers are queued: the first confirms the deletion, the second the restore made later
  // inside the corrections window.
  prompts_.answers = {ScriptedPrompts::Answer::Yes, ScriptedPrompts::Answer::Yes};
  f.viewDetail->SetFocusedRow(0);
  f.BtnSupprimer->click();
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsSelection); // the last line went: nothing found
  EXPECT_EQ(prompts_.LastText(), "Aucune ecriture trouvee pour cette selection.");

  f.BtnNouvelleSelection->click();
  f.BtnGo->click(); // still nothing
  ModalDriver driver;
  // The steps must be queued before the click on BtnCorrections, which does not return until the
  // dialog is closed.
  driver.Then<TFormCorrectionsCartesModal>([](TFormCorrectionsCartesModal* c) {
    EXPECT_EQ(c->LabelTotal->text().toStdString(), "1 correction(s)");
    EXPECT_TRUE(c->lvCorrections->styleSheet().contains("border-bottom")) << "a report list with grid lines";
    // Nothing is selected when the dialog opens, so there is nothing to restore until an item
    // becomes current.
    EXPECT_FALSE(c->BtnRestaurer->isEnabled());
    c->lvCorrections->setCurrentItem(c->lvCorrections->topLevelItem(0));
    EXPECT_TRUE(c->BtnRestaurer->isEnabled());
    // A deletion has no values after it, so the text says so in their place.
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
  // Seven characters are already there, so the five typed would make 12; the field stops at 10.
  QTest::keyClicks(d.EditJournal, "12345");
  EXPECT_EQ(d.EditJournal->text().size(), 10);
  // setText bypasses a line edit's validator, so the inner space reaches the check made on export.
  // The account below is valid, which leaves the journal code as the one reason for the refusal.
  d.EditJournal->setText("AC H");
  d.EditCompte->setText("5112");
  d.BoutonExporterClick();
  EXPECT_EQ(prompts_.LastText(), "Le code journal est obligatoire (1 a 10 lettres, chiffres, - ou _).");
  EXPECT_EQ(prompts_.Last()->kind, ui::PromptKind::Warning);
  EXPECT_NE(d.result(), QDialog::Accepted);
  // Outer spaces are trimmed and letters put in capitals, so " ach " passes as "ACH"; this time
  // the account is what fails, as 512 starts with neither 511 nor 58.
  d.EditJournal->setText(" ach ");
  d.EditCompte->setText("512");
  d.BoutonExporterClick();
  EXPECT_EQ(prompts_.LastText(), "Le compte carte / caisse est obligatoire, numerique et doit commencer par 511 ou 58.");
  // Trimmed to "580", which passes by its prefix 58.
  d.EditCompte->setText(" 580 ");
  d.BoutonExporterClick();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.CodeJournal, "ACH");
  EXPECT_EQ(d.Compte511, "580");

  ModalDriver driver;
  driver.Then<TFormExportComptableCartesOptions>([](TFormExportComptableCartesOptions* o) { o->BoutonAnnuler->click(); });
  // The strings start non-empty to show that a cancel empties them and does not merely leave them
  // alone.
  std::string j = "x", k = "y";
  EXPECT_FALSE(TFormExportComptableCartesOptions::Executer(nullptr, j, k, &prompts_));
  EXPECT_TRUE(j.empty() && k.empty());
}

TEST_F(ReviewWindowsTest, TheLineEditShowsTheLineAndReturnsTrimmedValues) {
  TFormModifierCarteModal d(nullptr, prompts_);
  // The value date comes as text with a time part; its day, 7 March, is kept and ticks the box.
  d.Initialiser(QDate(2024, 3, 5), "2024-03-07T00:00:00Z", "ORIG", "Cafe", -45.9);
  EXPECT_TRUE(d.ChkDateValeur->isChecked());
  EXPECT_EQ(d.DateValeur->date(), QDate(2024, 3, 7));
  EXPECT_EQ(d.EditMontant->text().toStdString(), "-45,90");
  // The label is still valid here, so the message can come only from the amount.
  d.EditMontant->setText("douze");
  d.BtnEnregistrerClick();
  EXPECT_EQ(prompts_.LastText(), "Montant invalide.");
  EXPECT_NE(d.result(), QDialog::Accepted);
  // A point is accepted as decimal separator although the field itself shows a comma, as in
  // "-45,90".
  d.EditMontant->setText("12.5");
  // A label of spaces alone counts as empty.
  d.EditBridgeIO->setText("  ");
  d.BtnEnregistrerClick();
  EXPECT_EQ(prompts_.LastText(), "Le libelle BridgeIO ne peut pas etre vide.");
  d.EditBridgeIO->setText("  Cafe noir ");
  // Unticking the box drops the value date: Lire then returns an empty text, overwriting the "x"
  // put there first.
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
  // A text that is no date leaves the box unticked, and the date field falls back on the entry
  // date.
  e.Initialiser(QDate(2024, 3, 5), "n'importe", "", "x", 1);
  EXPECT_FALSE(e.ChkDateValeur->isChecked());
  EXPECT_EQ(e.DateValeur->date(), QDate(2024, 3, 5));
}

// Pixels of the header's funnel drawn in the highlight colour (filled: a filter is active).
int PixelsActifs(ui::DataGridView* AGrille, int AColonne) {
  QHeaderView* h = AGrille->Table()->horizontalHeader();
  const QImage image = h->viewport()->grab().toImage();
  const QRect r = AGrille->FunnelRect(AColonne);
  const QRgb couleur = h->palette().color(QPalette::Highlight).rgb();
  int n = 0;
  // QRect's bottom and right are the last pixels inside it, hence the <= in both loops.
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (image.rect().contains(x, y) && image.pixel(x, y) == couleur) ++n;
  return n;
}

TEST_F(ReviewWindowsTest, TheHeaderFunnelListsEveryDistinctValueSortedAndSearchable) {
  LigneRevue l;
  l.iban = kA;
  for (int i = 0; i < 600; ++i) {
    char libelle[32];
    // Labels are inserted in descending order, "Achat 0599" first, so a list left in insertion
    // order would fail the sort checks.
    std::snprintf(libelle, sizeof libelle, "Achat %04d", 599 - i);
    l.description = libelle;
    // The amounts are multiples of 1.5, from 1.50 to 900. 12.50 is not one (8 x 1.5 = 12, 9 x 1.5
    // = 13.5), so the lines of SetUp add a 601st value.
    l.amount = -(i + 1) * 1.5;
    // i % 90 spreads the lines over 90 days from 1 January 2024; the lines of SetUp bring no
    // further date.
    l.date = QDate(2024, 1, 1).addDays(i % 90).toString(Qt::ISODate).toStdString();
    Ajouter(l);
  }
  TFormRelevesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer("", false));
  f.resize(1400, 800);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  f.BtnGo->click();
  auto& detail = f.Controleur().Detail();
  // Lifts the narrowing to a recap account, so the count is 600 + 3 whichever recap row has the
  // focus.
  f.Controleur().AppliquerFiltreDetail(""); // every account
  ASSERT_EQ(detail.RowCount(), 603);
  const int col = detail.ColumnIndex("description");

  // Numbers by value, dates by date, not by their texts.
  auto debits = detail.DistinctValues(detail.ColumnIndex("debit"));
  ASSERT_EQ(debits.size(), 601u); // 600 amounts and the three lines' 12.50
  EXPECT_TRUE(std::is_sorted(debits.begin(), debits.end(),
                             [](const auto& a, const auto& b) { return a.first.toDouble() < b.first.toDouble(); }));
  auto dates = detail.DistinctValues(detail.ColumnIndex("Date_ecriture"));
  EXPECT_EQ(dates.size(), 90u);
  EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end(),
                             [](const auto& a, const auto& b) { return a.first.toDate() < b.first.toDate(); }));

  // A click on the funnel opens the list: every value, sorted, "(Tous)" first, a search line.
  QHeaderView* header = f.viewDetail->Table()->horizontalHeader();
  // The funnel must lie inside the header's viewport, both for the click and for the pixel count.
  f.viewDetail->Table()->scrollTo(detail.index(0, col));
  // The count before any filter: without it, the check for more than 0 pixels later would prove
  // nothing.
  EXPECT_EQ(PixelsActifs(f.viewDetail, col), 0);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, f.viewDetail->FunnelRect(col).center());
  ui::ColumnFilterPopup* liste = f.viewDetail->ColumnFilterList();
  ASSERT_NE(liste, nullptr);
  EXPECT_EQ(liste->ValueCount(), 603);
  QStringList textes = liste->Texts();
  // One more than ValueCount, because "(Tous)" takes index 0. The 600 "Achat" labels fill 1 to
  // 600, and the three labels of SetUp come after them.
  ASSERT_EQ(textes.size(), 604);
  EXPECT_EQ(textes.front(), "(Tous)");
  EXPECT_EQ(textes.at(1), "Achat 0000");
  EXPECT_EQ(textes.at(600), "Achat 0599");
  EXPECT_TRUE(std::is_sorted(textes.begin() + 1, textes.end()));
  ASSERT_NE(liste->SearchEdit(), nullptr);
  QTest::keyClicks(liste->SearchEdit(), "achat 059");
  // "achat 059" matches "Achat 0590" to "Achat 0599", ten values, plus "(Tous)", which stays
  // during a search.
  EXPECT_EQ(liste->Texts().size(), 11);
  // Choose counts from 0 among the values found, without "(Tous)": 0 is "Achat 0590", so 9 is
  // "Achat 0599".
  liste->Choose(9); // "Achat 0599": far beyond the first 500 values
  EXPECT_EQ(detail.RowCount(), 1);
  EXPECT_EQ(detail.Text(0, col), "Achat 0599");
  ASSERT_EQ(detail.Criteria().size(), 1u);
  EXPECT_TRUE(detail.Criteria()[0].user);
  EXPECT_GT(PixelsActifs(f.viewDetail, col), 0) << "an active filter fills its funnel";
  std::string filtres;
  // A column criterion counts as an active search filter too, and the text returned names it.
  EXPECT_TRUE(f.Controleur().FiltreRechercheActif(filtres));
  EXPECT_EQ(filtres, "\r\n- filtre sur une colonne de la grille (entonnoir dans l'en-tete)");

  // "(Tous)" clears it; a right-click on the header opens the same list.
  QTest::mouseClick(header->viewport(), Qt::RightButton, {}, f.viewDetail->FunnelRect(col).center());
  ASSERT_NE(f.viewDetail->ColumnFilterList(), nullptr);
  f.viewDetail->ColumnFilterList()->ChooseAll();
  EXPECT_FALSE(detail.FilterActive());
  EXPECT_EQ(detail.RowCount(), 603);
  f.hide();
}

TEST_F(ReviewWindowsTest, AFailedLoadLeavesGridsThatPaintWhatTheTablesHold) {
  TFormRelevesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer("", false));
  f.resize(1200, 800);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  f.BtnGo->click();
  auto& detail = f.Controleur().Detail();
  auto& recap = f.Controleur().Recap();
  f.Controleur().AppliquerFiltreDetail("");
  ASSERT_EQ(detail.RowCount(), 3);
  ASSERT_EQ(recap.RowCount(), 2);
  // The next load fails after the lines were read, while it builds the recap.
  f.BtnNouvelleSelection->click();
  // The next load covers one account with a single line, fewer than the 3 lines and 2 accounts
  // shown now, so a grid that kept its old rows would point past the new data.
  f.cbCompte->setCurrentIndex(f.cbCompte->findData(QString(kB)));
  // The lines can still be read, but the recap needs T_COMPTES and fails once it is renamed.
  db().exec("ALTER TABLE T_COMPTES RENAME TO T_COMPTES_ABSENT");
  // Forgets the earlier prompts so that the size check counts only what this load shows.
  prompts_.Clear();
  f.BtnGo->click();
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].kind, ui::PromptKind::Error);
  // Both grids read what the tables now hold, and every cell of them paints.
  EXPECT_LE(detail.RowCount(), int(detail.SourceCount()));
  EXPECT_LE(recap.RowCount(), int(recap.SourceCount()));
  for (ui::DataGridModel* m : {static_cast<ui::DataGridModel*>(&detail), static_cast<ui::DataGridModel*>(&recap)})
    for (int r = 0; r < m->RowCount(); ++r)
      for (int c = 0; c < m->ColumnCount(); ++c) EXPECT_NO_THROW(m->data(m->index(r, c)));
  // The failed load may leave the other page in front, and a hidden grid would not be painted by
  // the grab.
  f.pcPages->setCurrentWidget(f.tsResultat);
  EXPECT_FALSE(f.grab().isNull());
  // With the table back, the same window must load normally: the failure leaves no lasting state
  // behind.
  db().exec("ALTER TABLE T_COMPTES_ABSENT RENAME TO T_COMPTES");
  f.BtnGo->click();
  EXPECT_EQ(detail.RowCount(), 1);
  EXPECT_EQ(recap.RowCount(), 1);
  f.hide();
}

TEST_F(ReviewWindowsTest, BehindTheExportConfirmationTheGridShowsEveryLineItCounts) {
  TFormRelevesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer("", false));
  f.BtnGo->click();
  auto& detail = f.Controleur().Detail();
  f.EditRepertoire->setText(QString::fromStdString(out("exports").string()));
  // -1 cannot be a row count, so the check below also fails if the confirmation never appears.
  int lignesVues = -1;
  std::string texte;
  // Runs while the confirmation is being asked, the one moment when the count in its text and the
  // grid behind it can be compared.
  prompts_.onPrompt = [&](const ScriptedPrompts::Entry& e) {
    // rfind with position 0 tests the start of the text, so other prompts are passed over.
    if (e.text.rfind("CONFIRMER L'EXPORT", 0) != 0) return;
    lignesVues = detail.RowCount();
    texte = e.text;
  };
  // Answering No ends the export at the confirmation.
  prompts_.answers = {ScriptedPrompts::Answer::No};
  f.BtnExportCSV->click();
  EXPECT_NE(texte.find("Ecritures : 3\r\n"), std::string::npos) << texte;
  EXPECT_EQ(lignesVues, 3) << "the reload before the box must not narrow the grid to the recap's first account";
  EXPECT_EQ(f.viewDetail->FooterShown(detail.ColumnIndex("iban")), "3");
}

TEST_F(ReviewWindowsTest, AMistypedDateIsKeptMarkedAndRefusesGo) {
  TFormRelevesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer("", false));
  // A valid date comes first, so a field that fell back on its last good value would be caught.
  f.edDateMin->SetDate(QDate(2024, 1, 1));
  f.edDateMin->Edit()->setText("31/02/2025");
  // setText does not emit editingFinished, so the signal is sent by hand to make the field check
  // its text.
  emit f.edDateMin->Edit()->editingFinished();
  EXPECT_EQ(f.edDateMin->Edit()->text().toStdString(), "31/02/2025");
  EXPECT_TRUE(f.edDateMin->Invalid());
  EXPECT_TRUE(f.edDateMin->Edit()->property("invalide").toBool());
  // Marks the end of the log, so the query below counts only load messages written after this
  // point.
  const long long avant = DernierLog();
  f.BtnGo->click();
  EXPECT_EQ(prompts_.LastText(), "Date début : la date saisie \"31/02/2025\" n'est pas une date valide (jj/mm/aaaa). "
                                 "Corrigez-la ou videz le champ.");
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsSelection);
  EXPECT_EQ(f.Controleur().Detail().RowCount(), 0) << "nothing was loaded, least of all the whole history";
  SQLite::Statement q(db(), "SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE log_id > :i AND message LIKE 'Charg%'");
  q.bind(":i", static_cast<int64_t>(avant));
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt(), 0);
  // The end date is named too; a corrected date loads.
  f.edDateMin->SetDate(QDate(2024, 1, 1));
  // Day 12 of month 13: valid if read month first, refused here because the format is day first.
  f.edDateMax->Edit()->setText("12/13/2024");
  emit f.edDateMax->Edit()->editingFinished();
  f.BtnGo->click();
  EXPECT_EQ(prompts_.LastText().rfind("Date fin : la date saisie \"12/13/2024\"", 0), 0u) << prompts_.LastText();
  f.edDateMax->Edit()->setText("31/12/2024");
  emit f.edDateMax->Edit()->editingFinished();
  EXPECT_FALSE(f.edDateMax->Invalid());
  f.BtnGo->click();
  EXPECT_EQ(f.pcPages->currentWidget(), f.tsResultat);
  EXPECT_EQ(f.Controleur().Detail().RowCount(), 3);
}

TEST_F(ReviewWindowsTest, ACardLineWithoutDateKeepsNoDateThroughItsEditAndItsRestore) {
  LigneRevue l;
  l.iban = kC;
  l.compte_id = carte_;
  // The dash stands for no date: the edit shows an empty field, and the column is expected to be
  // NULL.
  l.date = "-";
  l.description = "Sans date";
  l.id_bridge = "TX-SD";
  l.account_type = "card";
  l.bank_name = "Banque Alpha / CARTE";
  const long long id = Ajouter(l);
  QMainWindow principale;
  principale.setGeometry(200, 150, 1000, 700);
  principale.show();
  TFormCartesBancairesModal f(&principale, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer(kC, false));
  // The two windows have centres about 600 pixels apart (350 across, 250 down), so a dialog
  // centred on the cards window would miss the 4 pixel tolerance by far.
  f.setGeometry(0, 0, 700, 500);
  f.show();
  auto& detail = f.Controleur().Detail();
  // The line is found by its id, as its place among the dated lines is not assumed.
  const int row = detail.FindRow(detail.ColumnIndex("ecriture_id"), QVariant(static_cast<qlonglong>(id)));
  ASSERT_GE(row, 0);
  f.viewDetail->SetFocusedRow(row);
  ModalDriver driver;
  QPoint centre;
  driver.Then<TFormModifierCarteModal>([&](TFormModifierCarteModal* d) {
    EXPECT_EQ(d->DateEcriture->text().trimmed(), QString()) << "no date: the field stays empty";
    // Recorded while the dialog is open, to be compared once it has closed.
    centre = d->frameGeometry().center();
    d->EditBridgeIO->setText("Sans date corrige");
    d->BtnEnregistrer->click();
  });
  f.BtnModifier->click();
  ASSERT_TRUE(driver.Done());
  EXPECT_LE((centre - principale.frameGeometry().center()).manhattanLength(), 4)
      << "the edit is centred on the main window";
  // True only if a row exists and its first column is NULL, so a correction that was never written
  // fails the check as well.
  auto nulle = [this](const std::string& sql) {
    SQLite::Statement q(db(), sql);
    return q.executeStep() && q.getColumn(0).isNull();
  };
  const std::string ligne = "SELECT date_ecriture FROM T_ECRITURES WHERE ecriture_id = " + std::to_string(id);
  EXPECT_TRUE(nulle(ligne));
  // The label alone was edited, yet both dates are recorded: each must be NULL and not an empty
  // text.
  EXPECT_TRUE(nulle("SELECT ancienne_date_ecriture FROM T_CORRECTIONS_CARTES WHERE id_bridge = 'TX-SD'"));
  EXPECT_TRUE(nulle("SELECT nouvelle_date_ecriture FROM T_CORRECTIONS_CARTES WHERE id_bridge = 'TX-SD'"));

  // A restore gives the line back its NULL, also from a correction that recorded ''.
  db().exec("UPDATE T_CORRECTIONS_CARTES SET ancienne_date_ecriture = '' WHERE id_bridge = 'TX-SD'");
  // The controller is used here without its window; it needs Ouvrir, then a selection, before
  // Restaurer has a line to act on.
  TCorrectionsControleur c(dm(), prompts_);
  ASSERT_TRUE(c.Ouvrir());
  ASSERT_EQ(c.Liste().size(), 1u);
  c.Selectionner(0);
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  c.Restaurer();
  EXPECT_EQ(prompts_.LastText(), "Valeurs bancaires d'origine restaurees.");
  // The recorded empty text must not be copied into the line: what comes back is NULL.
  EXPECT_TRUE(nulle(ligne));
  f.hide();
  principale.hide();
}

// Whether a row of a grid is wholly inside its viewport.
bool LigneVisible(QTableView* t, int row) {
  const int top = t->verticalHeader()->sectionViewportPosition(row);
  return row >= 0 && top >= 0 && top + t->rowHeight(row) <= t->viewport()->height();
}

TEST_F(ReviewWindowsTest, ASaveOrADeleteFarDownKeepsTheUsersLineSelectedAndInView) {
  const char* kC2 = "FR7610001000000000000000001CB02";
  const long long carte2 = Compte(kC2, "card", "Banque Alpha / CARTE");
  // One label in four is long enough to wrap, so row heights differ and a scroll position worked
  // out from one fixed height would miss the line.
  for (int i = 0; i < 300; ++i)
    Carte(carte2, -1 - i, "Achat carte numero " + std::to_string(i) + (i % 4 ? "" : " avec un libelle assez long pour "
                                                                                   "passer a la ligne dans sa colonne"),
          "TX2-" + std::to_string(i), kC2);
  TFormCartesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer("", false));
  f.resize(1200, 800);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  f.BtnGo->click();
  ASSERT_EQ(f.Controleur().Detail().RowCount(), 301);
  // The second card's lines alone, through its recap row.
  auto& recap = f.Controleur().Recap();
  // The recap row is looked up by iban, as the order of the two cards is not assumed.
  const int r2 = recap.FindRow(recap.ColumnIndex("iban"), ui::Cell(std::string(kC2)));
  ASSERT_GE(r2, 0);
  ASSERT_EQ(recap.RowCount(), 2);
  f.viewRecap->SetFocusedRow(1 - r2); // the first row is focused after a load: move off it first
  f.viewRecap->SetFocusedRow(r2);
  ASSERT_EQ(f.Controleur().Detail().RowCount(), 300);
  QTableView* t = f.viewDetail->Table();
  f.viewDetail->SetFocusedRow(250);
  const long long id = f.EcritureIdCourante();
  // Noted before the deletion: once row 250 is gone, this is the line that must take over the
  // selection.
  const long long suivante = f.Controleur().EcritureIdLigne(251);
  ASSERT_NE(id, 0);

  // Stands for the dialog: it changes the label and returns true, as a confirmed edit does. It
  // stays in place for the later call to ModifierSelection.
  f.Controleur().FDemandes.ModifierCarte = [](QDate&, std::string&, std::string&, std::string& b, double&) {
    b += " corrige";
    return true;
  };
  f.BtnModifier->click();
  // A successful edit is silent; the first prompt of this test is the confirmation of the
  // deletion.
  EXPECT_EQ(prompts_.shown.size(), 0u) << prompts_.LastText();
  EXPECT_EQ(f.viewRecap->FocusedRow(), r2) << "the recap stays on the card";
  EXPECT_EQ(f.Controleur().Detail().RowCount(), 300) << "the detail stays narrowed to it";
  EXPECT_EQ(f.EcritureIdCourante(), id) << "the edited line stays selected";
  EXPECT_TRUE(LigneVisible(t, f.viewDetail->FocusedRow())) << "and in view";
  EXPECT_TRUE(t->selectionModel()->isRowSelected(f.viewDetail->FocusedRow(), {}));

  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  f.BtnSupprimer->click();
  EXPECT_EQ(f.Controleur().Detail().RowCount(), 299);
  EXPECT_EQ(f.EcritureIdCourante(), suivante) << "the deleted line left: the next one is selected";
  EXPECT_TRUE(LigneVisible(t, f.viewDetail->FocusedRow()));

  // A correction made elsewhere (a second one in the list) leaves the user where they are.
  f.Controleur().ModifierSelection(f.Controleur().EcritureIdLigne(10));
  EXPECT_EQ(f.EcritureIdCourante(), suivante);

  // Restoring the deleted line from the corrections window reloads onto the same line.
  ModalDriver driver;
  driver.Then<TFormCorrectionsCartesModal>([](TFormCorrectionsCartesModal* c) {
    // Three operations but two entries: the line that was edited and then deleted has a single
    // one, and row 10 has the other.
    ASSERT_EQ(c->lvCorrections->topLevelItemCount(), 2);
    // The deletion is searched for by its action text, as the order of the list is not assumed.
    int supprimee = -1;
    for (int i = 0; i < 2; ++i)
      if (c->lvCorrections->topLevelItem(i)->text(1) == "SUPPRESSION") supprimee = i;
    ASSERT_GE(supprimee, 0);
    c->lvCorrections->setCurrentItem(c->lvCorrections->topLevelItem(supprimee));
    c->BtnRestaurer->click();
    ASSERT_EQ(c->lvCorrections->topLevelItemCount(), 1);
    EXPECT_TRUE(c->lvCorrections->topLevelItem(0)->isSelected()) << "the list keeps a line selected";
    // The controller's selection must follow the list: the entry that remains is number 0 in both.
    EXPECT_EQ(c->Controleur().Selection(), 0);
    c->BtnFermer->click();
  });
  prompts_.answers = {ScriptedPrompts::Answer::Yes};
  f.BtnCorrections->click();
  ASSERT_TRUE(driver.Done());
  // 299 lines plus the restored one, and not 301: the detail is still narrowed to the second card
  // after the reload.
  EXPECT_EQ(f.Controleur().Detail().RowCount(), 300);
  EXPECT_EQ(f.EcritureIdCourante(), suivante);
  EXPECT_TRUE(LigneVisible(t, f.viewDetail->FocusedRow()));

  // A new selection starts at the top again.
  f.BtnNouvelleSelection->click();
  f.BtnGo->click();
  EXPECT_EQ(f.viewDetail->FocusedRow(), 0);
  EXPECT_EQ(f.Controleur().Detail().RowCount(), 301);
  f.hide();
}

TEST_F(ReviewWindowsTest, TheCorrectionsListShowsEveryColumnAndLongLabelsWholeAsTooltips) {
  TFormCartesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer(kC, false));
  const std::string longue = "Cafe de la gare, consommation au comptoir avec viennoiseries et jus d'orange presse "
                             "pour quatre personnes en deplacement";
  // Puts the long label in by a normal edit, so the corrections list has one entry that records it
  // as the new label.
  f.Controleur().FDemandes.ModifierCarte = [&](QDate&, std::string&, std::string&, std::string& b, double&) {
    b = longue;
    return true;
  };
  f.viewDetail->SetFocusedRow(0);
  f.BtnModifier->click();
  TFormCorrectionsCartesModal c(nullptr, dm(), prompts_);
  ASSERT_TRUE(c.Demarrer());
  c.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
  QTreeWidget* l = c.lvCorrections;
  ASSERT_EQ(l->topLevelItemCount(), 1);
  QTreeWidgetItem* it = l->topLevelItem(0);
  // The list has one column ahead of the controller's fields, so each IDX_ constant is shifted by
  // 1.
  const int libelle = 1 + TCorrectionsControleur::IDX_LIBAP;
  EXPECT_EQ(it->text(libelle).toStdString(), longue);
  // The column must really be narrower than its text, or the tooltip check would not concern a cut
  // label.
  EXPECT_LT(l->columnWidth(libelle), l->fontMetrics().horizontalAdvance(it->text(libelle))) << "a long label is cut";
  EXPECT_EQ(it->toolTip(libelle).toStdString(), longue) << "and whole as its tooltip";
  EXPECT_TRUE(it->toolTip(1 + TCorrectionsControleur::IDX_ACTION).isEmpty()) << "a whole text needs none";
  int total = 0;
  for (int k = 0; k < l->columnCount(); ++k) {
    // The header's size hint is the width its caption needs, so a narrower column would cut the
    // caption.
    EXPECT_GE(l->columnWidth(k), l->header()->sectionSizeHint(k)) << "caption " << k << " is whole";
    total += l->columnWidth(k);
  }
  const int ecran = c.screen()->availableGeometry().width();
  // The layout depends on the screen. Columns totalling 1500 on a 1920 wide screen fit (1540), so
  // the date column must be in view; on a 1366 wide screen the window must instead be at least
  // 1326 wide.
  if (total + 40 <= ecran) {
    const int quand = 1 + TCorrectionsControleur::IDX_QUAND;
    // Equal positions mean that the header is not scrolled sideways, so the column is in view
    // without any action by the user.
    EXPECT_EQ(l->header()->sectionViewportPosition(quand), l->header()->sectionPosition(quand));
    EXPECT_LE(l->header()->sectionPosition(quand) + l->columnWidth(quand), l->viewport()->width())
        << "\"Corrige le\" is in view";
  } else {
    EXPECT_GE(c.width(), ecran - 40) << "the window takes the screen's width";
  }
  c.hide();
}

TEST_F(ReviewWindowsTest, TheRecapShowsALongBankNameWhole) {
  const char* kD = "FR7630006000011234567890189";
  // The accents take several bytes each in UTF-8, so the width is measured below on the converted
  // QString and not on the bytes.
  const std::string banque = "Crédit Agricole Île-de-France Mutuel";
  LigneRevue l;
  l.iban = kD;
  l.compte_id = Compte(kD, "checking", banque);
  l.bank_name = banque;
  Ajouter(l);
  TFormRelevesBancairesModal f(nullptr, dm(), prompts_);
  ASSERT_TRUE(f.Demarrer(kD, true));
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  auto& recap = f.Controleur().Recap();
  ASSERT_EQ(recap.RowCount(), 1);
  const int col = recap.ColumnIndex("nom_banque");
  QTableView* t = f.viewRecap->Table();
  // Strictly greater, because a cell also needs room around its text: a column of exactly the
  // text's width could still cut the name.
  EXPECT_GT(t->columnWidth(col), t->fontMetrics().horizontalAdvance(QString::fromStdString(banque)));
  f.hide();
}

} // namespace
} // namespace qv::test
