// Every window on a 1024x768 screen: inside the screen's available area, its designed size
// kept where the screen allows it, and the main toolbar's buttons whole and apart.
#include "app/MainWindow.h"
#include "support/StoreFixture.h"
#include "ui/MessageText.h"
#include "ui/Prompts.h"
#include "ui/ScreenFit.h"
#include "windows/FormCGVQuorvane.h"
#include "windows/FormIdentificationSociete.h"
#include "windows/GestionUtilisateurs.h"
#include "windows/UBridgeProprietaires.h"
#include "windows/UBridgeUsersModal.h"
#include "windows/UCartesBancairesModal.h"
#include "windows/UCorrectionsCartesModal.h"
#include "windows/UExportComptableCartesOptions.h"
#include "windows/ULogsModal.h"
#include "windows/URelevesBancairesModal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace qv::test {
namespace {

// Each test gets the store of StoreFixture and scripted prompts whose scope lasts as long as
// scope_. prompts_ is declared before scope_, so it outlives it even when TearDown has not run.
class WindowGeometryTest : public StoreFixture {
protected:
  void SetUp() override {
    StoreFixture::SetUp();
    scope_ = std::make_unique<ui::ScopedPrompts>(prompts_);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the prompts scope ends before the base fixture takes
    // its own state down.
    scope_.reset();
    StoreFixture::TearDown();
  }
  static QRect Zone() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  ui::ScriptedPrompts prompts_;
  std::unique_ptr<ui::ScopedPrompts> scope_;
};

// The sizes expected below rest on this screen; if the platform did not take the configured one,
// this test says so by itself.
TEST_F(WindowGeometryTest, TheScreenIsTheSmallOne) {
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
}

// One window to open: nom is also the exact title it must show, and creer builds it without a
// parent.
struct Fenetre {
  const char* nom;
  QSize concue; // designed size
  std::function<std::unique_ptr<QWidget>(TDataModule1&, ui::Prompts&)> creer;
};

TEST_F(WindowGeometryTest, EveryWindowFitsInsideTheScreenWithItsDesignedSizeWhereItCan) {
  const std::vector<Fenetre> fenetres = {
      {"Logs BridgeIO", {1120, 600},
       [](TDataModule1& d, ui::Prompts& p) { return std::make_unique<TFormLogsModal>(nullptr, d, p); }},
      {"Relevés bancaires", {1480, 860},
       [](TDataModule1& d, ui::Prompts& p) { return std::make_unique<TFormRelevesBancairesModal>(nullptr, d, p); }},
      {"Cartes bancaires", {1480, 860},
       [](TDataModule1& d, ui::Prompts& p) { return std::make_unique<TFormCartesBancairesModal>(nullptr, d, p); }},
      {"Corrections des écritures de cartes", {1000, 600},
       [](TDataModule1& d, ui::Prompts& p) { return std::make_unique<TFormCorrectionsCartesModal>(nullptr, d, p); }},
      {"Utilisateurs Bridge", {720, 430},
       [](TDataModule1& d, ui::Prompts& p) { return std::make_unique<TFormBridgeUsersModal>(nullptr, d, p); }},
      {"Proprietaire du compte bancaire", {860, 560},
       [](TDataModule1& d, ui::Prompts& p) { return std::make_unique<TFormBridgeProprietaires>(nullptr, &d.Db(), p); }},
      {"Conditions generales Quorvane", {900, 690},
       [](TDataModule1&, ui::Prompts& p) { return std::make_unique<TFormCGVQuorvane>(nullptr, false, p); }},
      {"Identification societe - rapports Quorvane", {620, 542},
       [](TDataModule1&, ui::Prompts& p) { return std::make_unique<TFormIdentificationSociete>(nullptr, p); }},
      {"Utilisateurs Quorvane", {640, 486},
       [](TDataModule1&, ui::Prompts& p) { return std::make_unique<TGestionUtilisateurs>(nullptr, p); }},
      {"Options de l'export comptable des cartes", {620, 260},
       [](TDataModule1&, ui::Prompts& p) { return std::make_unique<TFormExportComptableCartesOptions>(nullptr, p); }},
  };
  const QRect zone = Zone();
  for (const Fenetre& f : fenetres) {
    SCOPED_TRACE(f.nom);
    // The window is destroyed at the end of its turn, before the next is built, so no two of them
    // stand on the screen together.
    std::unique_ptr<QWidget> w = f.creer(dm(), prompts_);
    EXPECT_EQ(w->windowTitle().toStdString(), f.nom);
    w->show();
    // Waits until the window is really on the screen: before that, its frame geometry need not be
    // the final one.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_TRUE(zone.contains(w->frameGeometry())) << "frame " << w->frameGeometry().x() << ","
                                                   << w->frameGeometry().y() << " "
                                                   << w->frameGeometry().width() << "x"
                                                   << w->frameGeometry().height();
    // Room is kept for a window manager's title bar and borders, which this screen draws none of.
    const QSize place = zone.size().shrunkBy({ui::kCadreBord, ui::kCadreTitre, ui::kCadreBord, ui::kCadreBord});
    // boundedTo takes the smaller value of each side on its own. A 1120x600 design therefore keeps
    // its height of 600 and has its width cut to the room's, while 1480x860 is cut on both sides.
    EXPECT_EQ(w->size(), f.concue.boundedTo(place));
    // The content must accept that room too: a layout with a larger minimum would push the window
    // past it or have its widgets clipped.
    EXPECT_LE(w->minimumSizeHint().width(), place.width());
    EXPECT_LE(w->minimumSizeHint().height(), place.height());
    w->hide();
  }
}

TEST_F(WindowGeometryTest, AWindowOverItsOwnerStaysInsideTheScreen) {
  QWidget principale;
  principale.setGeometry(600, 400, 400, 300); // near the bottom-right corner
  principale.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&principale));
  // Centred over this owner, whose middle is at y 550, a window 600 high would run from 250 to
  // 850, below the screen's 768 lines; it has to be moved to stay inside.
  TFormLogsModal logs(&principale, dm(), prompts_);
  logs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&logs));
  EXPECT_TRUE(Zone().contains(logs.frameGeometry()));
  // The height is still the designed one, so the window was moved and not shortened.
  EXPECT_EQ(logs.height(), 600);
  logs.hide();
}

TEST_F(WindowGeometryTest, TheMainToolbarIsReadableAtTheScreensWidth) {
  // Declared before form, which receives it, so it is destroyed after it.
  TFenetresAnnexes annexes;
  TForm2 form(dm(), prompts_, annexes);
  form.MarquerPremierAffichageFait();
  form.showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Lets the event loop run a little longer, so that resizes and layouts still queued by the
  // maximizing are done before anything is measured.
  QTest::qWait(50);
  EXPECT_LE(form.frameGeometry().width(), Zone().width());
  const std::vector<QAbstractButton*> boutons = {
      form.Button1(),   form.BtnResetCacheBanques(), form.Button2(),     form.BtnCGV(),
      form.BtnSociete(), form.BtnReleves(),          form.BtnCartes(),   form.BtnUtilisateursQuorvane(),
      form.BtnLogsModal()};
  std::vector<QRect> places;
  for (QAbstractButton* b : boutons) {
    SCOPED_TRACE(b->text().toStdString());
    ASSERT_TRUE(b->isVisible());
    EXPECT_GE(b->width(), b->sizeHint().width()) << "its caption whole";
    // Buttons may have different parents, so their places are brought into the form's coordinates
    // before they are compared.
    const QRect r(b->mapTo(&form, QPoint(0, 0)), b->size());
    EXPECT_TRUE(form.rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    // Each button is compared with those already placed, which covers every pair once: 36 for
    // these nine.
    for (const QRect& autre : places) EXPECT_FALSE(r.intersects(autre)) << "apart from the others";
    places.push_back(r);
  }
}

// What a real message box looked like while open; it is then answered with AReponse.
struct VueBoite {
  bool vue = false;
  QRect cadre;
  std::string texte;
  bool defile = false;    // its text scrolls
  bool boutonsDedans = false;
};

// Opens a real message box and looks at it from inside. AMontrer blocks while the box is open, but
// the box runs its own event loop, in which the timer fires; the tick notes what it sees and
// clicks AReponse, and AMontrer then returns. If no box came up, vue stays false, so callers must
// test it before reading the rest.
VueBoite Regarder(QMessageBox::StandardButton AReponse, const std::function<void()>& AMontrer) {
  VueBoite v;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* boite = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Ticks before the box is up find no active message box and leave the work to the next one;
    // once a look has been taken, later ticks do nothing, so the box is not clicked twice.
    if (!boite || v.vue) return;
    v.vue = true;
    v.cadre = boite->frameGeometry();
    v.texte = boite->text().toStdString();
    const auto* zone = boite->findChild<QScrollArea*>();
    // A scroll bar whose maximum is 0 has nothing to scroll: the text fits whole.
    v.defile = zone && zone->isVisible() && zone->verticalScrollBar()->maximum() > 0;
    v.boutonsDedans = true;
    for (QAbstractButton* b : boite->buttons())
      v.boutonsDedans = v.boutonsDedans && boite->rect().contains(QRect(b->mapTo(boite, QPoint(0, 0)), b->size()));
    // AReponse must be a button the box has, since button() returns null for one it lacks.
    boite->button(AReponse)->click();
  });
  timer.start();
  AMontrer();
  return v;
}

TEST_F(WindowGeometryTest, ALongMessageScrollsInsideABoxThatFitsTheScreen) {
  std::string liste = "Consentements DSP2 a renouveler :";
  for (int i = 0; i < 80; ++i) liste += "\r\nFR76 1234 5000 " + std::to_string(1000 + i) + " Banque Alpha : fin le 12/01/2027";
  // The box holds the text as MessageText gives it, so the expected value goes through the same
  // conversion.
  const std::string attendu = ui::MessageText(liste).toStdString();
  ui::MessageBoxPrompts boites;
  struct Cas {
    const char* nom;
    std::string texte;
    bool defile;
  };
  const Cas cas[] = {{"a long list", liste, true}, {"a short message", "Synchronisation terminee.", false}};
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    const VueBoite info = Regarder(QMessageBox::Ok, [&] { boites.Warning(c.texte); });
    ASSERT_TRUE(info.vue);
    EXPECT_TRUE(Zone().contains(info.cadre)) << info.cadre.height();
    EXPECT_EQ(info.defile, c.defile);
    EXPECT_TRUE(info.boutonsDedans);
    if (c.defile) {
      EXPECT_EQ(info.texte, attendu); // the whole text, reached by scrolling
    }
    bool oui = false;
    // Yes must come back as true. The added question makes this text differ from attendu, so its
    // place and scrolling are compared but not its words.
    const VueBoite question = Regarder(QMessageBox::Yes, [&] { oui = boites.Confirm(ui::PromptKind::Question, c.texte + "\r\n\r\nContinuer ?"); });
    ASSERT_TRUE(question.vue);
    EXPECT_TRUE(Zone().contains(question.cadre));
    EXPECT_EQ(question.defile, c.defile);
    EXPECT_TRUE(question.boutonsDedans);
    EXPECT_TRUE(oui);
  }
}

} // namespace
} // namespace qv::test
