// The main window while the bank is read, offscreen against the fake service with real
// waits before a new try: the windows take no click meanwhile, the waits end on time, the
// boxes open in front of the progress window and the main window cannot be closed mid-run.
#include "app/MainWindow.h"
#include "app/SyncProgressWindow.h"
#include "platform/HttpClient.h"
#include "store/DataModule.h"
#include "support/AppTestData.h"
#include "ui/AttenteSansBlocage.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qv {
namespace {

using namespace std::chrono_literals;

// A click as the desktop delivers it: through the window, where a modal window blocks it.
void ClicUtilisateur(QWidget* AControle) {
  QWidget* fenetre = AControle->window();
  QTest::mouseClick(fenetre->windowHandle(), Qt::LeftButton, {}, AControle->mapTo(fenetre, AControle->rect().center()));
}

QWidget* BoiteAttente() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == QLatin1String(ui::kNomBoiteAttente)) return w;
  return nullptr;
}

struct DureeAttente {
  std::chrono::milliseconds annoncee;
  qint64 reelle = 0;
};

// Watches the event loop while the test's action runs; a box nobody expects is closed so
// that a failure never hangs the suite.
struct Observateur {
  QTimer timer;
  int tours = 0;
  int toursAvecBoite = 0;
  std::string libelle;
  bool sablier = false;
  QWidget* parentBoite = nullptr;
  std::vector<std::string> inattendues;
  std::function<void(QWidget* ABoite)> premiereFois; // once, the first tick a wait box is up
  std::function<bool(QWidget* AModal)> attendue;     // a modal window the test expects
  bool fait = false;

  explicit Observateur(QWidget* AProgression = nullptr) {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      ++tours;
      QWidget* modal = QApplication::activeModalWidget();
      QWidget* boite = BoiteAttente();
      if (boite) {
        ++toursAvecBoite;
        if (const auto* l = boite->findChild<QLabel*>(QString::fromLatin1(ui::kNomLabelAttente)))
          libelle = l->text().toStdString();
        sablier = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        parentBoite = boite->parentWidget();
        if (!fait && premiereFois) {
          fait = true;
          premiereFois(boite);
        }
      }
      modal = QApplication::activeModalWidget();
      if (!modal || modal == boite) return;
      if (dynamic_cast<TFenetreSync*>(modal)) return;
      if (attendue && attendue(modal)) return;
      inattendues.push_back(modal->metaObject()->className() + (" " + modal->windowTitle().toStdString()));
      modal->close();
    });
    timer.start();
  }
};

class SyncWindowInputTest : public ::testing::Test {
protected:
  void SetUp() override {
    inst.Seed();
    dm = test::OpenStore(inst.folder);
    dm->user_courant_login = "ADMIN";
    dm->user_courant_niveau = 9;
    dm->utilisateur_token_soc = test::kAppUser;
    annexes.Releves = [this](QWidget*, const std::string& iban, bool) { opened.push_back("releves:" + iban); };
    annexes.Cartes = [this](QWidget*, const std::string& iban) { opened.push_back("cartes:" + iban); };
    annexes.Logs = [this](QWidget*) { opened.push_back("logs"); };
    // The program's waits, timed: the fake's recorder is set aside so that they really wait.
    enregistreur = SetRetryWait([this](std::chrono::milliseconds d) {
      QElapsedTimer t;
      t.start();
      ui::AttendreSansBloquer(d);
      durees.push_back({d, t.elapsed()});
    });
  }
  void TearDown() override {
    form.reset();
    SetRetryWait(std::move(enregistreur));
  }

  void Ouvrir(ui::Prompts& APrompts) {
    form = std::make_unique<TForm2>(*dm, APrompts, annexes);
    form->MarquerPremierAffichageFait();
    form->Etat().Edit1 = test::kAppUser;
    form->AppliquerDroits(DroitsPourNiveau(9));
    form->resize(1000, 700);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  void PanneService(const std::string& AChemin, const std::string& ARetryAfter) {
    test::FakeFault f;
    f.path = AChemin;
    f.status = 503;
    f.retryAfter = ARetryAfter;
    inst.fake.AddFault(f);
  }

  // Every action of the main window, clicked as a user would.
  void CliquerPartout() {
    for (QWidget* w : std::initializer_list<QWidget*>{form->BtnReleves(), form->BtnCartes(), form->BtnLogsModal(),
                                                     form->Button2(), form->Button9(), form->Button1(),
                                                     form->BtnRenseignerSociete(), form->Button4()})
      ClicUtilisateur(w);
    QTest::keyClick(form->windowHandle(), Qt::Key_Return);
    QCoreApplication::processEvents();
  }

  bool Journal(const std::string& AMessage) { return test::HasMessage(inst.Log(), AMessage); }

  test::AppInstallation inst;
  std::unique_ptr<TDataModule1> dm;
  ui::ScriptedPrompts prompts;
  TFenetresAnnexes annexes;
  std::vector<std::string> opened;
  std::vector<DureeAttente> durees;
  HttpRetryWait enregistreur;
  std::unique_ptr<TForm2> form;
};

TEST_F(SyncWindowInputTest, DuringAWaitOfTheRunClicksChangeNothingAndTheWaitEndsOnTime) {
  Ouvrir(prompts);
  PanneService("/v3/aggregation/transactions", "2");
  long long lignesAvant = -1, lignesApres = -2;
  std::size_t requetesAvant = 0, requetesApres = 1;
  bool progressionVisible = false, auDessusDeLaProgression = false;
  std::string premierLibelle;
  Observateur obs;
  obs.premiereFois = [&](QWidget* ABoite) {
    progressionVisible = form->FenetreSync() && form->FenetreSync()->isVisible();
    auDessusDeLaProgression = progressionVisible && ABoite->parentWidget() == form->FenetreSync();
    premierLibelle = obs.libelle;
    lignesAvant = inst.LastLogId();
    requetesAvant = inst.fake.Requests().size();
    CliquerPartout();
    lignesApres = inst.LastLogId();
    requetesApres = inst.fake.Requests().size();
  };

  // And between two steps of the run, away from any wait.
  long long lignesEtape = -1, lignesEtapeApres = -2;
  std::size_t requetesEtape = 0, requetesEtapeApres = 1;
  const TProgressEvent etapes = dm->FOnSyncProgress;
  dm->FOnSyncProgress = [&](const std::string& AEtape) {
    etapes(AEtape);
    if (AEtape.rfind("Synchronisation IBAN", 0) != 0 || lignesEtape >= 0) return;
    lignesEtape = inst.LastLogId();
    requetesEtape = inst.fake.Requests().size();
    CliquerPartout();
    lignesEtapeApres = inst.LastLogId();
    requetesEtapeApres = inst.fake.Requests().size();
  };

  form->Button4()->click();

  EXPECT_GE(lignesEtape, 0);
  EXPECT_EQ(lignesEtapeApres, lignesEtape);
  EXPECT_EQ(requetesEtapeApres, requetesEtape);
  ASSERT_TRUE(obs.fait);
  EXPECT_TRUE(progressionVisible);
  EXPECT_TRUE(auDessusDeLaProgression);
  EXPECT_EQ(lignesApres, lignesAvant);     // no row written
  EXPECT_EQ(requetesApres, requetesAvant); // no request sent
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(obs.inattendues.empty()) << obs.inattendues.front();
  EXPECT_EQ(premierLibelle, "Service indisponible : nouvelle tentative dans 2 s...");
  EXPECT_EQ(obs.libelle, "Service indisponible : nouvelle tentative dans 1 s..."); // counted down
  EXPECT_TRUE(obs.sablier);
  ASSERT_EQ(durees.size(), 1u);
  EXPECT_EQ(durees[0].annoncee, 2000ms);
  EXPECT_GE(durees[0].reelle, 1950);
  EXPECT_LT(durees[0].reelle, 4000);
  EXPECT_TRUE(Journal("Synchronisation bancaire terminee"));
  EXPECT_TRUE(Journal("Verrou global de synchronisation libere"));
  for (const auto& p : prompts.shown) EXPECT_NE(p.text, "Attendez la fin de la synchronisation.");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The same click once the run is over reaches the window.
  ClicUtilisateur(form->BtnReleves());
  EXPECT_EQ(opened, std::vector<std::string>{"releves:"});
}

TEST_F(SyncWindowInputTest, TheAccountsListWaitsInItsBoxWithoutTakingInput) {
  Ouvrir(prompts);
  PanneService("/v3/aggregation/accounts", "1");
  std::size_t requetesAvant = 0, requetesApres = 1;
  Observateur obs;
  int toursAvant = 0;
  obs.premiereFois = [&](QWidget*) {
    toursAvant = obs.tours;
    requetesAvant = inst.fake.Requests().size();
    for (QWidget* w : std::initializer_list<QWidget*>{form->BtnReleves(), form->Button2(), form->Button9()})
      ClicUtilisateur(w);
    requetesApres = inst.fake.Requests().size();
  };

  form->Button9()->click();

  ASSERT_TRUE(obs.fait);
  EXPECT_GT(obs.toursAvecBoite, 20); // the loop kept turning through the second
  EXPECT_GT(obs.tours, toursAvant);
  EXPECT_EQ(obs.libelle, "Service indisponible : nouvelle tentative dans 1 s...");
  EXPECT_TRUE(obs.sablier);
  EXPECT_EQ(obs.parentBoite, form.get()); // over the window that started it
  EXPECT_EQ(requetesApres, requetesAvant);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(obs.inattendues.empty()) << obs.inattendues.front();
  ASSERT_EQ(durees.size(), 1u);
  EXPECT_EQ(durees[0].annoncee, 1000ms);
  EXPECT_GE(durees[0].reelle, 950);
  EXPECT_LT(durees[0].reelle, 3000);
  EXPECT_TRUE(Journal("Liste des comptes Bridge terminée"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(SyncWindowInputTest, ABoxOfTheRunOpensInFrontOfTheProgressWindowWithTheFocus) {
  ui::MessageBoxPrompts boites;
  Ouvrir(boites);
  test::FakeFault f; // the token refused: the run says so while its window is up
  f.path = "/v3/aggregation/authorization/token";
  f.nth = 0;
  f.status = 400;
  inst.fake.AddFault(f);
  std::string texte;
  bool devant = false, active = false, focus = false, parentProgression = false, auDessus = true;
  Observateur obs;
  obs.attendue = [&](QWidget* AModal) {
    auto* boite = qobject_cast<QMessageBox*>(AModal);
    if (!boite) return false;
    TFenetreSync* progression = form->FenetreSync();
    if (texte.empty() && progression) {
      texte = boite->text().toStdString();
      devant = QApplication::activeModalWidget() == boite;
      active = QTest::qWaitFor([boite] { return QApplication::activeWindow() == boite; });
      focus = QApplication::focusWidget() && boite->isAncestorOf(QApplication::focusWidget());
      parentProgression = boite->windowHandle()->transientParent() == progression->windowHandle();
      auDessus = progression->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ||
                 progression->windowType() == Qt::Tool;
    }
    boite->accept();
    return true;
  };

  EXPECT_FALSE(form->Sync().LancerSynchro(false));

  EXPECT_EQ(texte, "Token Bridge manquant ou impossible a rafraichir");
  EXPECT_TRUE(devant);
  EXPECT_TRUE(active);
  EXPECT_TRUE(focus);
  EXPECT_TRUE(parentProgression);
  EXPECT_FALSE(auDessus);
  EXPECT_TRUE(obs.inattendues.empty()) << obs.inattendues.front();
}

TEST_F(SyncWindowInputTest, ClosingTheMainWindowDuringARunIsRefusedAndTheRunEndsWithItsWindow) {
  Ouvrir(prompts);
  PanneService("/v3/aggregation/transactions", "2");
  bool fermee = true, visible = false, refusDevant = false;
  std::string refus;
  Observateur obs;
  obs.attendue = [&](QWidget* AModal) {
    auto* boite = qobject_cast<QMessageBox*>(AModal);
    return boite && boite->text() == QStringLiteral("Attendez la fin de la synchronisation.");
  };
  obs.premiereFois = [&](QWidget*) {
    fermee = form->close();                // as the program would ask it
    form->windowHandle()->close();         // as the desktop asks it (Alt+F4)
    QCoreApplication::processEvents();
    visible = form->isVisible();
    if (auto* boite = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      refus = boite->text().toStdString();
      refusDevant = boite->isVisible();
    }
  };

  form->Button4()->click();

  ASSERT_TRUE(obs.fait);
  EXPECT_FALSE(fermee);
  EXPECT_TRUE(visible);
  EXPECT_EQ(refus, "Attendez la fin de la synchronisation.");
  EXPECT_TRUE(refusDevant);
  // The refusal's box waits for its OK without holding the run: it went to its end on time.
  ASSERT_EQ(durees.size(), 1u);
  EXPECT_LT(durees[0].reelle, 4000);
  EXPECT_TRUE(Journal("Synchronisation bancaire terminee"));
  EXPECT_TRUE(Journal("Verrou global de synchronisation libere"));
  EXPECT_TRUE(Journal("Fermeture refusee : synchronisation en cours"));
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(obs.inattendues.empty()) << obs.inattendues.front();

  auto* boite = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  ASSERT_NE(boite, nullptr);
  boite->accept();
  QCoreApplication::processEvents();
  // After the run the window closes as usual.
  EXPECT_TRUE(form->close());
  EXPECT_FALSE(form->isVisible());
}

// Shown, the progress window is work under way: a box put off till the work is over waits for it.
TEST(SyncProgressWindow, IsWorkUnderWayWhileShown) {
  EXPECT_FALSE(ui::TravailEnCours());
  {
    TFenetreSync fenetre(nullptr);
    fenetre.show();
    EXPECT_TRUE(ui::TravailEnCours());
    fenetre.hide();
  }
  EXPECT_FALSE(ui::TravailEnCours());
}

} // namespace
} // namespace qv
