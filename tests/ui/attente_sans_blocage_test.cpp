// The wait before a new try from a window: a box counts the seconds down with the wait
// cursor, the event loop keeps turning, no window takes a click, and the wait lasts what
// was announced.
#include "ui/AttenteSansBlocage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Null serves twice here: the box is not up yet while the wait starts, and it is gone once the
// wait is over.
QWidget* BoiteVisible() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->objectName() == QLatin1String(ui::kNomBoiteAttente)) return w;
  return nullptr;
}

TEST(AttenteSansBlocage, TheBoxCountsDownTheLoopTurnsAndNoWindowTakesAClick) {
  QWidget fenetre;
  auto* bouton = new QPushButton(QStringLiteral("Exporter"), &fenetre);
  (new QVBoxLayout(&fenetre))->addWidget(bouton);
  int clics = 0;
  QObject::connect(bouton, &QPushButton::clicked, [&] { ++clics; });
  fenetre.resize(300, 200);
  fenetre.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fenetre));
  fenetre.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&fenetre));
  // The click goes to the native window, not straight to the button, because Qt holds back input
  // for a window under a modal box at that level.
  auto clic = [&] {
    QTest::mouseClick(fenetre.windowHandle(), Qt::LeftButton, {}, bouton->mapTo(&fenetre, bouton->rect().center()));
  };

  int tours = 0;
  std::vector<std::string> textes;
  bool sablier = false, modale = false;
  QWidget* parent = nullptr;
  QTimer horloge;
  horloge.setInterval(10);
  // This slot can run only if the wait keeps the event loop turning, so tours counts loop turns
  // seen while the box is up.
  QObject::connect(&horloge, &QTimer::timeout, [&] {
    QWidget* boite = BoiteVisible();
    if (!boite) return;
    // State is read and input sent on the first turn alone. Space would press the button if the
    // keyboard still reached it.
    if (tours++ == 0) {
      parent = boite->parentWidget();
      modale = QApplication::activeModalWidget() == boite;
      sablier = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
      clic();
      QTest::keyClick(fenetre.windowHandle(), Qt::Key_Space);
    }
    if (const auto* l = boite->findChild<QLabel*>(QString::fromLatin1(ui::kNomLabelAttente))) {
      const std::string t = l->text().toStdString();
      // A text is kept only when it differs from the last one, so the list does not depend on how
      // many ticks fall within a second.
      if (textes.empty() || textes.back() != t) textes.push_back(t);
    }
  });
  horloge.start();

  QElapsedTimer duree;
  duree.start();
  ui::AttendreSansBloquer(1200ms);
  const qint64 ecoule = duree.elapsed();

  // The bounds are loose on purpose: a 10 ms timer could tick about 120 times in 1200 ms, and 20
  // is enough on a slow machine.
  EXPECT_GE(ecoule, 1150);
  EXPECT_LT(ecoule, 3000);
  EXPECT_GT(tours, 20);
  EXPECT_EQ(clics, 0);
  EXPECT_EQ(parent, &fenetre);
  EXPECT_TRUE(modale);
  EXPECT_TRUE(sablier);
  // Seconds are rounded up: 1200 ms is announced as 2 s, then as 1 s.
  EXPECT_EQ(textes, (std::vector<std::string>{"Service indisponible : nouvelle tentative dans 2 s...",
                                              "Service indisponible : nouvelle tentative dans 1 s..."}));
  EXPECT_EQ(BoiteVisible(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Shows that the click does hit the button, without which the zero above would prove nothing.
  clic(); // the same click once the wait is over
  EXPECT_EQ(clics, 1);
}

TEST(AttenteSansBlocage, OffTheWindowThreadItSleeps) {
  qint64 ecoule = 0;
  std::thread ailleurs([&] {
    QElapsedTimer duree;
    duree.start();
    ui::AttendreSansBloquer(150ms);
    ecoule = duree.elapsed();
  });
  // Joining first makes it sound to read ecoule, which the other thread writes.
  ailleurs.join();
  EXPECT_GE(ecoule, 145);
  EXPECT_EQ(BoiteVisible(), nullptr);
}

TEST(AttenteSansBlocage, InstalledForItsLifetimeThenTheFormerWaitIsBack) {
  const HttpRetryWait avant = SetRetryWait(nullptr);
  {
    ui::AttenteSansBlocage installe;
    // SetRetryWait returns the former wait while installing its argument, so reading the current
    // one takes it out; it is put back before installe ends.
    const HttpRetryWait attente = SetRetryWait(nullptr);
    EXPECT_TRUE(attente);
    SetRetryWait(attente);
  }
  // The wait set before the block was null, so null must come back. The same call restores the one
  // found at the start.
  EXPECT_FALSE(SetRetryWait(avant));
}

// A box that must wait for the work to end (an unexpected error's) opens after the wait, which
// keeps its time; with nothing under way it opens at once.
TEST(AttenteSansBlocage, ABoxPutOffTillTheWorkIsOverLeavesTheWaitItsTime) {
  QObject contexte;
  QElapsedTimer montre;
  qint64 ouverte = -1, fermee = -1;
  bool pendantTravail = true;
  auto boite = [&] {
    ouverte = montre.elapsed();
    pendantTravail = ui::TravailEnCours();
    QMessageBox b(QMessageBox::Critical, QStringLiteral("Quorvane"), QStringLiteral("Erreur"));
    QTimer::singleShot(700, &b, &QDialog::accept);
    b.exec();
    fermee = montre.elapsed();
  };
  // Fires 100 ms into a wait of 1000 ms, so the box is asked for while work is under way.
  QTimer::singleShot(100, &contexte, [&] { ui::ApresLeTravail(contexte, boite); });
  montre.start();
  ui::AttendreSansBloquer(1000ms);
  const qint64 attente = montre.elapsed();
  EXPECT_GE(attente, 950);
  EXPECT_LT(attente, 1600) << "the box did not hold the wait";
  EXPECT_FALSE(ui::TravailEnCours());
  // The box opens in a later turn of the loop and closes itself after 700 ms, so the test has to
  // keep the loop running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fermee >= 0; }, 5000));
  EXPECT_GE(ouverte, attente);
  EXPECT_FALSE(pendantTravail);

  bool fait = false;
  // Checked with no loop turn in between: the call must run the function before it returns.
  ui::ApresLeTravail(contexte, [&] { fait = true; });
  EXPECT_TRUE(fait);
}

} // namespace
} // namespace qv
