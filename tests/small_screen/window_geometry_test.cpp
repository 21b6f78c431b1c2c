// Every window on a 1024x768 screen: inside the screen's available area, its designed size
// kept where the screen allows it, and the main toolbar's buttons whole and apart.
#include "app/MainWindow.h"
#include "support/StoreFixture.h"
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
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace qv::test {
namespace {

class WindowGeometryTest : public StoreFixture {
protected:
  void SetUp() override {
    StoreFixture::SetUp();
    scope_ = std::make_unique<ui::ScopedPrompts>(prompts_);
  }
  void TearDown() override {
    scope_.reset();
    StoreFixture::TearDown();
  }
  static QRect Zone() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  ui::ScriptedPrompts prompts_;
  std::unique_ptr<ui::ScopedPrompts> scope_;
};

TEST_F(WindowGeometryTest, TheScreenIsTheSmallOne) {
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
}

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
    std::unique_ptr<QWidget> w = f.creer(dm(), prompts_);
    EXPECT_EQ(w->windowTitle().toStdString(), f.nom);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_TRUE(zone.contains(w->frameGeometry())) << "frame " << w->frameGeometry().x() << ","
                                                   << w->frameGeometry().y() << " "
                                                   << w->frameGeometry().width() << "x"
                                                   << w->frameGeometry().height();
    // Room is kept for a window manager's title bar and borders, which this screen draws none of.
    const QSize place = zone.size().shrunkBy({ui::kCadreBord, ui::kCadreTitre, ui::kCadreBord, ui::kCadreBord});
    EXPECT_EQ(w->size(), f.concue.boundedTo(place));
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
  TFormLogsModal logs(&principale, dm(), prompts_);
  logs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&logs));
  EXPECT_TRUE(Zone().contains(logs.frameGeometry()));
  EXPECT_EQ(logs.height(), 600);
  logs.hide();
}

TEST_F(WindowGeometryTest, TheMainToolbarIsReadableAtTheScreensWidth) {
  TFenetresAnnexes annexes;
  TForm2 form(dm(), prompts_, annexes);
  form.MarquerPremierAffichageFait();
  form.showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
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
    const QRect r(b->mapTo(&form, QPoint(0, 0)), b->size());
    EXPECT_TRUE(form.rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    for (const QRect& autre : places) EXPECT_FALSE(r.intersects(autre)) << "apart from the others";
    places.push_back(r);
  }
}

} // namespace
} // namespace qv::test
