// TForm2 itself, offscreen: controls and rights, the accounts grid's columns and colours,
// the double-click, the progress window, the frame and the idle close at rest.
#include "app/BanksListWindow.h"
#include "app/MainWindow.h"
#include "app/SyncProgressWindow.h"
#include "app/UpdateWindow.h"
#include "windows/FormCGVQuorvane.h"
#include "platform/DateForms.h"
#include "platform/HttpClient.h"
#include "support/AppTestData.h"
#include "sync/Providers.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QHeaderView>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Drives TForm2 and its dialogs through their widgets, models and log, on a seeded temporary
// store. SetUp opens the store, puts recording lambdas in place of the secondary windows, builds
// the form, then inserts three accounts, so the grid holds them only after a refresh or a real
// first show. Attempts to open statements or cards land in opened, questions go to the scripted
// prompts, and the login callback answers from login, which a test fills before calling
// FormCreate. The UpdateWindow tests at the end need no store and build the dialog directly.
class MainWindowWidgetsTest : public ::testing::Test {
protected:
  void SetUp() override {
    inst.Seed();
    dm = test::OpenStore(inst.folder);
    // Takes the place of a login: tests that never call FormCreate run as ADMIN at level 9, while
    // a successful FormCreate overwrites both values.
    dm->user_courant_login = "ADMIN";
    dm->user_courant_niveau = 9;
    // The call is kept as text so a test can compare the whole list at once; for FR76A with the
    // flag set, the entry is releves:FR76A:complet.
    annexes.Releves = [this](QWidget*, const std::string& iban, bool complet) {
      opened.push_back("releves:" + iban + (complet ? ":complet" : ""));
    };
    annexes.Cartes = [this](QWidget*, const std::string& iban) { opened.push_back("cartes:" + iban); };
    // An empty login acts as a login window closed without an answer: u is left untouched and
    // false goes back to the form.
    annexes.Connexion = [this](QWidget*, TOxbUtilisateur& u) {
      if (!login) return false;
      u = *login;
      return true;
    };
    form = std::make_unique<TForm2>(*dm, prompts, annexes);
    // Without this, the first show() in a test would also run the form's start-up work. The
    // first-show test builds a second form and leaves this call out on purpose.
    form->MarquerPremierAffichageFait();
    // One account for each colour case of the grid: consent already ended, consent ending soon,
    // and no date at all. The third is also the card account that the double-click test needs.
    SQLite::Statement q(dm->Db(), "INSERT INTO T_COMPTES (iban, type_compte, nom_banque, client_email, "
                                  "date_fin_consentement, dernier_solde_bridge, code_banque) VALUES "
                                  "('FR76A', 'checking', 'Banque Alpha', 'a@b.test', :hier, 10.0, '30004'), "
                                  "('FR76B', 'checking', 'Banque Beta', '', :bientot, 20.0, ''), "
                                  "('FR76BCB01', 'checking', 'Banque Beta / CARTE', '', NULL, NULL, '')");
    // Dates are counted from today, so the expected colours hold whatever day the tests run.
    q.bind(":hier", IsoDate(QDate::currentDate().addDays(-1)));
    q.bind(":bientot", IsoDate(QDate::currentDate().addDays(10)));
    q.exec();
  }
  // The form goes first, while the store, prompts and callbacks it was built with still exist.
  // Declaring it as the last member gives the same order if this call is ever dropped.
  void TearDown() override { form.reset(); }

  // Finds a column by its field name, so tests stay valid when the display order changes.
  int Col(const std::string& field) { return form->ModeleComptes().ColumnIndex(field); }

  test::AppInstallation inst;
  std::unique_ptr<TDataModule1> dm;
  ui::ScriptedPrompts prompts;
  TFenetresAnnexes annexes;
  std::vector<std::string> opened;
  std::optional<TOxbUtilisateur> login;
  std::unique_ptr<TForm2> form;
};

TEST_F(MainWindowWidgetsTest, RightsOfALevelEightUser) {
  dm->user_courant_niveau = 8;
  // The level is changed in the data module as well as in the rights passed here, and the grid is
  // refreshed afterwards, before any column's visibility is read.
  form->AppliquerDroits(DroitsPourNiveau(8));
  form->RafraichirFenetreComptes();
  EXPECT_TRUE(form->Button4()->isEnabled());
  EXPECT_EQ(form->Button4()->toolTip(), "Synchronisation bancaire - niveaux 8 et 9");
  // The form is not shown in this test, so isVisible() would be false for every button. isHidden()
  // tells only whether the button itself was hidden.
  for (QWidget* w : std::initializer_list<QWidget*>{form->Button3(), form->BtnSociete(),
                                                   form->BtnUtilisateursQuorvane(), form->BtnLogsModal()})
    EXPECT_TRUE(w->isHidden());
  EXPECT_TRUE(form->BtnReleves()->isEnabled());
  EXPECT_FALSE(form->BtnCGV()->isHidden());
  // This reference is read again after the second refresh, so a refresh has to update the model in
  // place rather than replace it.
  auto& m = form->ModeleComptes();
  EXPECT_FALSE(m.Column(Col("dernier_solde_bridge")).visible);
  EXPECT_FALSE(m.Column(Col("solde_initial")).visible);
  EXPECT_FALSE(m.Column(Col("client_email")).visible);
  EXPECT_TRUE(m.Column(Col("iban")).visible);

  dm->user_courant_niveau = 9;
  form->AppliquerDroits(DroitsPourNiveau(9));
  form->RafraichirFenetreComptes();
  EXPECT_TRUE(m.Column(Col("dernier_solde_bridge")).visible);
  // These two columns stay hidden even at level 9: unlike the balance, they do not depend on the
  // rights.
  EXPECT_FALSE(m.Column(Col("client_email")).visible);
  EXPECT_FALSE(m.Column(Col("societe_id")).visible);
  EXPECT_FALSE(form->Button3()->isHidden());
}

TEST_F(MainWindowWidgetsTest, ToolbarCaptionsAreNeverCut) {
  struct Case { QAbstractButton* bouton; int largeur; };
  for (const Case& c : {Case{form->Button1(), 109}, Case{form->BtnResetCacheBanques(), 130},
                        Case{form->BtnUtilisateursQuorvane(), 125}, Case{form->BtnSociete(), 130},
                        Case{form->BtnReleves(), 118}, Case{form->BtnRenseignerSociete(), 168}}) {
    EXPECT_GE(c.bouton->width(), c.largeur) << c.bouton->text().toStdString();
    // The size hint follows the font in use, so the pixel minimum alone would not reveal a caption
    // cut by a wider font.
    EXPECT_GE(c.bouton->width(), c.bouton->sizeHint().width()) << c.bouton->text().toStdString();
  }
}

// Only the two bold buttons of the second row are flat; the others keep their border.
TEST_F(MainWindowWidgetsTest, OnlyTheTwoBoldButtonsAreFlat) {
  for (QPushButton* b : {form->Button9(), form->Button4()}) {
    EXPECT_TRUE(b->isFlat()) << b->text().toStdString();
    EXPECT_TRUE(b->font().bold()) << b->text().toStdString();
  }
  // Tool buttons have no flat property; autoRaise is what removes their border at rest.
  for (QToolButton* b : {form->BtnCGV(), form->BtnSociete(), form->BtnReleves(), form->BtnCartes(),
                         form->BtnUtilisateursQuorvane(), form->BtnLogsModal(), form->BtnRenseignerSociete()})
    EXPECT_FALSE(b->autoRaise()) << b->text().toStdString();
}

TEST_F(MainWindowWidgetsTest, AccountsGridColumnsFooterAndColours) {
  form->RafraichirFenetreComptes();
  auto& m = form->ModeleComptes();
  ASSERT_EQ(m.RowCount(), 3);
  // The designed columns first, in their order, then the table's other fields.
  EXPECT_EQ(m.Column(0).field, "compte_id");
  EXPECT_EQ(m.Caption(0), "ID");
  EXPECT_EQ(m.Column(1).field, "iban");
  EXPECT_EQ(m.Caption(Col("client_raison_sociale")), "Société / client");
  // A field outside the designed columns takes its caption from its name, with the underscore
  // shown as a space.
  EXPECT_EQ(m.Caption(Col("code_banque")), "code banque");
  EXPECT_GT(Col("code_banque"), Col("user_modification"));
  // The footer under the IBAN counts the rows, here the three accounts from SetUp.
  EXPECT_EQ(m.FooterText(Col("iban")), "3");

  auto background = [&](int row) { return m.data(m.index(row, 1), Qt::BackgroundRole).value<QColor>(); };
  EXPECT_EQ(background(0), QColor(220, 53, 69)); // ended yesterday
  EXPECT_EQ(background(1), QColor(255, 192, 0)); // ends in 10 days
  // With a NULL end date the model returns no colour, which value<QColor>() turns into an invalid
  // one.
  EXPECT_FALSE(background(2).isValid());
  EXPECT_EQ(m.data(m.index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(255, 255, 255));
}

TEST_F(MainWindowWidgetsTest, DoubleClickWithTheLeftButtonOnly) {
  form->resize(1200, 800);
  // The click needs a point inside a laid-out cell, so the window is sized, shown and filled
  // before visualRect is asked for row 2, the card account.
  form->show();
  form->RafraichirFenetreComptes();
  QTableView* table = form->GrilleComptes()->Table();
  const QRect r = table->visualRect(form->ModeleComptes().index(2, 1));
  QTest::mouseDClick(table->viewport(), Qt::RightButton, Qt::NoModifier, r.center());
  EXPECT_TRUE(opened.empty());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  // Comparing the whole list proves three things: the right button added nothing, the left one
  // opened a single window, and a card account leads to the cards rather than the statements.
  EXPECT_EQ(opened, (std::vector<std::string>{"cartes:FR76BCB01"}));
}

TEST_F(MainWindowWidgetsTest, AccountsGridShowsTypesAndCardIbansWhole) {
  dm->Db().exec("INSERT INTO T_COMPTES (iban, type_compte, nom_banque) VALUES "
                "('FR7610001000000000000000001CB01', 'card', 'Banque Alpha / CARTE')");
  form->resize(1200, 800);
  form->show();
  form->RafraichirFenetreComptes();
  auto& m = form->ModeleComptes();
  QTableView* table = form->GrilleComptes()->Table();
  const QFontMetrics fm = table->fontMetrics();
  for (const char* champ : {"iban", "type_compte", "nom_banque"}) {
    const int c = Col(champ);
    ASSERT_GE(c, 0) << champ;
    EXPECT_GE(table->columnWidth(c), table->horizontalHeader()->sectionSizeHint(c)) << champ;
    // Strictly greater, because a cell also needs some margin around its text; a width equal to
    // the text's would already shorten it.
    for (int r = 0; r < m.RowCount(); ++r)
      EXPECT_GT(table->columnWidth(c), fm.horizontalAdvance(QString::fromStdString(m.Text(r, c))))
          << champ << " \"" << m.Text(r, c) << "\" is cut";
  }
}

TEST_F(MainWindowWidgetsTest, ProgressWindowAndStepsFromTheDataModule) {
  EXPECT_EQ(form->FenetreSync(), nullptr);
  dm->NotifierProgress("Avant"); // no window: the hidden step label takes it
  form->AfficherFenetreSync();
  ASSERT_NE(form->FenetreSync(), nullptr);
  // The step sent before the window existed is not carried over: the window starts with its own
  // text.
  EXPECT_EQ(form->FenetreSync()->Label()->text(), "Initialisation...");
  EXPECT_EQ(form->FenetreSync()->size(), QSize(420, 120));
  EXPECT_EQ(form->FenetreSync()->backgroundRole(), QPalette::Window);
  // The longest step, a card's IBAN with its counter, fits the label's 380 pixels on two lines.
  QLabel* etape = form->FenetreSync()->Label();
  EXPECT_EQ(etape->width(), 380);
  dm->NotifierProgress("Synchronisation IBAN " + test::kAppCarte + " (12/12)...");
  EXPECT_TRUE(etape->wordWrap());
  // A wrapped label's height depends on its width. At 380 pixels the text must fit in the label,
  // and the label must end above the bar, or the second line would be cut or covered.
  EXPECT_LE(etape->heightForWidth(etape->width()), etape->height());
  EXPECT_LE(etape->geometry().bottom(), form->FenetreSync()->Barre()->geometry().top());
  dm->NotifierProgress("Persistance des écritures en base...");
  EXPECT_EQ(form->FenetreSync()->Label()->text(), QString::fromUtf8("Persistance des écritures en base..."));
  form->FermerFenetreSync();
  EXPECT_EQ(form->FenetreSync(), nullptr);
  form->FermerFenetreSync(); // no effect when already closed
}

TEST_F(MainWindowWidgetsTest, WhileTheProgressWindowIsUpTheWaitBeforeANewTryKeepsTheLoopTurning) {
  const HttpRetryWait avant = SetRetryWait(nullptr); // as a program run: no wait installed
  form->AfficherFenetreSync();
  // SetRetryWait returns the wait it replaces, so the installed one is read by swapping in
  // nothing, then put straight back.
  const HttpRetryWait attente = SetRetryWait(nullptr);
  SetRetryWait(attente);
  ASSERT_TRUE(attente);
  int tours = 0;
  QTimer horloge;
  horloge.setInterval(5);
  QObject::connect(&horloge, &QTimer::timeout, [&] { ++tours; });
  horloge.start();
  // A 5 ms timer could fire about 30 times in 150 ms. Asking for more than 3 leaves room for a
  // slow machine, while a plain sleep would give 0.
  attente(std::chrono::milliseconds(150));
  EXPECT_GT(tours, 3);
  form->FermerFenetreSync();
  // Nothing was installed before the window opened, so nothing must be there once it closes. The
  // same call restores the wait saved at the start for the tests that follow.
  EXPECT_FALSE(SetRetryWait(avant)); // the window gave back what it found
}

TEST_F(MainWindowWidgetsTest, TitleStatusBarAndTextPane) {
  form->DefinirTitre("Quorvane - FileVersion : 1.0.0 - Societe : Societe Test");
  EXPECT_EQ(form->windowTitle(), "Quorvane - FileVersion : 1.0.0 - Societe : Societe Test");
  EXPECT_EQ(form->Panneau(1)->text(), "Utilisateur : ADMIN   |   Niveau : 9");
  EXPECT_TRUE(form->Panneau(0)->text().startsWith("Programme : "));
  EXPECT_TRUE(form->Panneau(2)->text().isEmpty());
  EXPECT_GE(form->Panneau(1)->width(), 240);
  EXPECT_EQ(form->Panneau(2)->width(), 30);
  form->Log("Bonjour");
  // Only the end is compared, since the log puts a bracketed prefix before the message.
  EXPECT_TRUE(form->Memo1()->toPlainText().endsWith("] Bonjour"));
  EXPECT_TRUE(form->Memo2()->isHidden());
}

TEST_F(MainWindowWidgetsTest, AtRestOnlyOnTheProcessingPageWithTheGridShown) {
  form->show();
  form->Inactivite().Configurer(1);
  EXPECT_TRUE(form->Inactivite().FichePrincipaleAuRepos(form->EtatRepos()));
  QWidget autre;
  // The stacked widget becomes the parent of this local page. The page is destroyed when the test
  // body ends, before TearDown deletes the form, so it is not deleted twice.
  form->Pages()->addWidget(&autre);
  form->Pages()->setCurrentWidget(&autre);
  EXPECT_FALSE(form->Inactivite().FichePrincipaleAuRepos(form->EtatRepos()));
  // Each condition is put back before the next is broken, so a refusal has one possible cause.
  form->Pages()->setCurrentWidget(form->PageTraitement());
  form->PanelComptes()->hide();
  EXPECT_FALSE(form->Inactivite().FichePrincipaleAuRepos(form->EtatRepos()));
  form->PanelComptes()->show();

  // A modal window open somewhere in the application.
  bool modal = true;
  // exec() blocks until the dialog closes, so the check is queued beforehand and runs inside the
  // dialog's own event loop. It then closes the dialog, without which exec() would not return.
  QTimer::singleShot(0, [&] {
    modal = !form->Inactivite().FichePrincipaleAuRepos(form->EtatRepos());
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  TFenetreMiseAJour fenetre(form.get(), "1.0", "2.0", "x");
  fenetre.exec();
  EXPECT_TRUE(modal);
  form->Pages()->removeWidget(&autre);
}

TEST_F(MainWindowWidgetsTest, IdleCloseClosesTheShownWindow) {
  form->show();
  std::int64_t now = 0;
  // The idle time is measured on this variable, so the test moves the clock by hand and calls the
  // tick itself instead of waiting.
  form->Inactivite().DefinirHorloge([&] { return now; });
  form->Inactivite().Configurer(1);
  // One minute is 60000 ms: the tick falls exactly on the limit, and reaching it is enough to
  // close.
  now = 60000;
  form->TimerInactiviteTick();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->Inactivite().FermetureEnCours());
  EXPECT_TRUE(test::HasMessage(inst.Log(), "Fermeture automatique apres 1 minute(s) sans activite sur la fiche principale"));
}

TEST_F(MainWindowWidgetsTest, CreationEndsWhenTheLoginIsClosed) {
  // login is still empty, so the login callback returns false and the creation stops there.
  EXPECT_FALSE(form->FormCreate());
  EXPECT_TRUE(form->Etat().Termine);
  EXPECT_TRUE(test::HasMessage(inst.Log(), "Fermeture avant authentification Quorvane"));
}

TEST_F(MainWindowWidgetsTest, CreationWithALoginStartsTheIdleTimer) {
  login = TOxbUtilisateur{4, "MARC", "Marc", "marc@test", 8, "IMPORT"};
  ASSERT_TRUE(form->FormCreate());
  EXPECT_EQ(dm->user_courant_login, "MARC");
  EXPECT_EQ(dm->user_courant_niveau, 8);
  EXPECT_EQ(form->Edit1()->text().toStdString(), test::kAppUser);
  ASSERT_NE(form->TimerInactivite(), nullptr);
  // This is how often idleness is checked, every half minute, not the delay before closing.
  EXPECT_EQ(form->TimerInactivite()->interval(), 30000);
  EXPECT_TRUE(form->TimerInactivite()->isActive()); // 30 minutes by default
  EXPECT_TRUE(form->windowTitle().endsWith(" - Societe : Societe Test"));
}

TEST_F(MainWindowWidgetsTest, FirstShowAfterTheCreationFillsTheWindow) {
  login = TOxbUtilisateur{1, "ADMIN", "Admin", "admin@test", 9, "ADMIN"};
  // The new form is complete before the assignment destroys the old one, so both exist for a
  // moment on the same store.
  form = std::make_unique<TForm2>(*dm, prompts, annexes); // this one runs its first show
  ASSERT_TRUE(form->FormCreate());
  form->show();
  auto entree = [&] {
    for (const auto& l : inst.Log())
      if (l.message == "Entrée dans le programme" && l.source == "Form2") return true;
    return false;
  };
  // The first-show work runs from the event loop after show() returns. The loop turns up to 50
  // times and stops as soon as the entry line is in the log.
  for (int i = 0; i < 50 && !entree(); ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(entree());
  EXPECT_EQ(form->ModeleComptes().RowCount(), 3);
  EXPECT_EQ(form->LblStatutSync()->text(), "Aucune synchronisation effectuee");
  EXPECT_FALSE(form->BtnLogsModal()->isHidden());
  EXPECT_EQ(form->ListeBanquesFenetre().RecordCount(), 2u);
  EXPECT_TRUE(prompts.shown.empty()) << prompts.LastText();
}

TEST_F(MainWindowWidgetsTest, BanksWindowShowsTheTableAndResetsTheCache) {
  TListeBanques& banques = form->ListeBanquesFenetre();
  banques.Open();
  banques.rows = {{122, "Banque Beta", "FR"}, {62, "Banque Alpha", "FR"}};
  int resets = 0;
  // The callback plays the reset by adding a bank to the very list the window reads.
  TFenetreListeBanques fenetre(form.get(), banques, "2 banques", [&] {
    ++resets;
    banques.rows.push_back({7, "Banque Gamma", "BE"});
  });
  EXPECT_EQ(fenetre.windowTitle(), "Liste des banques disponibles dans Bridge");
  EXPECT_EQ(fenetre.Information()->text(), "  2 banques");
  ASSERT_EQ(fenetre.Modele().RowCount(), 2);
  EXPECT_EQ(fenetre.Modele().Text(0, 1), "Banque Alpha"); // in ID order
  fenetre.BoutonReinitialiser()->click();
  fenetre.Recharger();
  // Reloading only reads the list again; it must not trigger a second reset.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(fenetre.Modele().RowCount(), 3);
  // Gamma's ID, 7, comes before 62 and 122. A sort by name would have put it last, so this row
  // settles which order is used.
  EXPECT_EQ(fenetre.Modele().Text(0, 1), "Banque Gamma");
  EXPECT_TRUE(fenetre.BoutonFermer()->isDefault());
}

TEST(UpdateWindow, ShowsBothVersionsAndTheNotes) {
  TFenetreMiseAJour fenetre(nullptr, "1.9.9.9", "1.10.0.0", "Corrections");
  EXPECT_EQ(fenetre.windowTitle(), "Mise a jour Quorvane disponible");
  EXPECT_EQ(fenetre.Entete()->text(), "  Version installee : 1.9.9.9     Nouvelle version : 1.10.0.0");
  EXPECT_EQ(fenetre.Notes()->toPlainText(), "NOUVEAUTES\n\nCorrections");
  EXPECT_EQ(fenetre.Notes()->palette().color(QPalette::Base), fenetre.palette().color(QPalette::Window));
  EXPECT_TRUE(fenetre.BoutonVoir()->isDefault());
  // The dialog is never run here: a click on either button sets the result even without exec().
  fenetre.BoutonPlusTard()->click();
  EXPECT_EQ(fenetre.result(), QDialog::Rejected);
  fenetre.BoutonVoir()->click();
  EXPECT_EQ(fenetre.result(), QDialog::Accepted);
  // A local file address and an empty one are both refused with false.
  EXPECT_FALSE(OuvrirAdresseWeb("file:///etc/passwd"));
  EXPECT_FALSE(OuvrirAdresseWeb(""));
}

// Opened over a main window at the top left, the update window still sits in the screen's centre.
TEST(UpdateWindow, OpensCentredOnTheScreen) {
  QWidget principale;
  // A dialog is normally centred over its parent. This small corner window puts that spot far from
  // the screen's centre, so the two placements cannot be confused.
  principale.setGeometry(0, 0, 300, 200);
  principale.show();
  TFenetreMiseAJour fenetre(&principale, "1.0", "2.0", "x");
  fenetre.show();
  const QPoint ecran = fenetre.screen()->availableGeometry().center();
  const QPoint centre = fenetre.geometry().center();
  // The horizontal and vertical gaps are added together; 8 pixels in all leave room for rounding
  // and a window frame.
  EXPECT_LE((centre - ecran).manhattanLength(), 8) << centre.x() << "," << centre.y();
  fenetre.close();
}

} // namespace
} // namespace qv
