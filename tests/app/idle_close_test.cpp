/*
 * Checks the idle-close rule against a clock moved by hand, so that minutes pass without waiting.
 * A test sets the limit with Configurer, advances the clock and calls Tick with a description of
 * the window; Tick answers true once the idle time at rest reaches the limit. Other cases cover
 * nested suspension, the sorting of Qt events into activity and non-activity, and a filter on the
 * application that feeds real input into the same object. The clock callback refers to a local
 * object, so the clock is declared before the object that reads it.
 */
#include "app/IdleClose.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace qv {
namespace {

// A tick counter the test moves by hand.
struct ManualClock {
  // Counted in milliseconds, as Seconds multiplies by 1000.
  std::int64_t now = 1'000'000;
  TInactivite::THorloge Fn() {
    // The callback captures this, so it reads the current value at each call; the clock must stay
    // in place while the callback is in use.
    return [this] { return now; };
  }
  void Seconds(int s) { now += std::int64_t(s) * 1000; }
};

TEST(IdleClose, AtRestNeedsEveryCondition) {
  ManualClock clock;
  TInactivite idle(clock.Fn());
  idle.Configurer(1);
  // A default-constructed state already describes a window at rest, so each case below changes one
  // field and proves that this field alone blocks the close.
  const TEtatRepos repos;
  EXPECT_TRUE(idle.FichePrincipaleAuRepos(repos));

  struct Case {
    const char* name;
    void (*change)(TEtatRepos&);
  } cases[] = {
      {"command mode", [](TEtatRepos& e) { e.ModeCommande = true; }},
      {"synchronisation", [](TEtatRepos& e) { e.SyncEnCours = true; }},
      {"modal window", [](TEtatRepos& e) { e.FenetreModale = true; }},
      {"other page", [](TEtatRepos& e) { e.PageTraitement = false; }},
      {"grid hidden", [](TEtatRepos& e) { e.GrilleComptesVisible = false; }},
  };
  for (const Case& c : cases) {
    TEtatRepos e;
    c.change(e);
    EXPECT_FALSE(idle.FichePrincipaleAuRepos(e)) << c.name;
  }
  idle.SuspendreInactivite();
  EXPECT_FALSE(idle.FichePrincipaleAuRepos(repos));
  idle.ReprendreInactivite();
  EXPECT_TRUE(idle.FichePrincipaleAuRepos(repos));
  // Zero minutes turns the rule off: the same state that was at rest a line earlier no longer
  // counts.
  idle.Configurer(0);
  EXPECT_FALSE(idle.FichePrincipaleAuRepos(repos));
}

TEST(IdleClose, MinutesAreClamped) {
  TInactivite idle;
  // The limit is kept within 0 to 1440 minutes, one day: 5000 becomes 1440 and -3 becomes 0, while
  // both bounds pass unchanged.
  const std::pair<int, int> cases[] = {{5000, 1440}, {-3, 0}, {0, 0}, {1, 1}, {30, 30}, {1440, 1440}};
  for (auto [in, out] : cases) {
    idle.Configurer(in);
    EXPECT_EQ(idle.Minutes(), out) << in;
  }
}

TEST(IdleClose, ClosesAtTheFirstTickAfterTheMinutesAtRest) {
  ManualClock clock;
  TInactivite idle(clock.Fn());
  idle.Configurer(1);
  idle.ReinitialiserInactivite();
  const TEtatRepos repos;
  clock.Seconds(30);
  EXPECT_FALSE(idle.Tick(repos));
  clock.Seconds(29);
  EXPECT_FALSE(idle.Tick(repos));
  // This brings the total to 30 + 29 + 1 = 60 s, so the limit is inclusive: 59 s is too short and
  // exactly 60 s closes.
  clock.Seconds(1);
  EXPECT_TRUE(idle.Tick(repos));
  EXPECT_TRUE(idle.FermetureEnCours());
  // Once the close began, the window is no longer at rest: no second close.
  clock.Seconds(30);
  EXPECT_FALSE(idle.Tick(repos));
  EXPECT_EQ(idle.MessageFermeture(), "Fermeture automatique apres 1 minute(s) sans activite sur la fiche principale");
}

TEST(IdleClose, TimeCountsAgainFromTheTickBackAtRest) {
  ManualClock clock;
  TInactivite idle(clock.Fn());
  idle.Configurer(1);
  idle.ReinitialiserInactivite();
  TEtatRepos modal;
  modal.FenetreModale = true;
  const TEtatRepos repos;

  clock.Seconds(30);
  EXPECT_FALSE(idle.Tick(repos));
  clock.Seconds(30); // 60 s idle, but a modal window is open at this tick
  EXPECT_FALSE(idle.Tick(modal));
  clock.Seconds(30);
  // 90 s have passed since the reset, but the tick at 60 s with the modal state moved the starting
  // point, leaving 30 s of the 60 needed.
  EXPECT_FALSE(idle.Tick(repos)); // 30 s since the window came back to rest
  clock.Seconds(30);
  EXPECT_TRUE(idle.Tick(repos));
}

TEST(IdleClose, SuspensionNestsAndNeverGoesBelowZero) {
  ManualClock clock;
  TInactivite idle(clock.Fn());
  idle.Configurer(1);
  // A resume without a matching suspension is ignored; a count of -1 would cancel out the next
  // suspension.
  idle.ReprendreInactivite();
  EXPECT_EQ(idle.Suspension(), 0);
  idle.SuspendreInactivite();
  {
    // The guard raises the count from 1 to 2 and lowers it again when its block ends.
    TSuspensionInactivite inner(idle);
    EXPECT_EQ(idle.Suspension(), 2);
  }
  EXPECT_EQ(idle.Suspension(), 1);
  // An hour is far beyond the one-minute limit, so the remaining suspension is what holds the
  // close back.
  clock.Seconds(3600);
  EXPECT_FALSE(idle.Tick(TEtatRepos{}));
  clock.Seconds(45);
  idle.ReprendreInactivite(); // the idle time restarts when the work ends
  EXPECT_EQ(idle.DerniereActivite(), clock.now);
  clock.Seconds(30);
  EXPECT_FALSE(idle.Tick(TEtatRepos{}));
}

TEST(IdleClose, ActivityIsKeysButtonsAndWheelNotMovesOrReleases) {
  const QPointF p(5, 5);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
  QMouseEvent down(QEvent::MouseButtonPress, p, p, p, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QMouseEvent frame(QEvent::NonClientAreaMouseButtonPress, p, p, p, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, p, p, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, p, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QWheelEvent wheel(p, p, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QWheelEvent hwheel(p, p, QPoint(), QPoint(120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  struct Case {
    const char* name;
    const QEvent* event;
    bool activity;
  } cases[] = {{"key press", &press, true},   {"key release", &release, false}, {"button", &down, true},
               {"frame button", &frame, true}, {"move", &move, false},          {"button up", &up, false},
               {"wheel", &wheel, true},        {"horizontal wheel", &hwheel, true}};
  for (const Case& c : cases) EXPECT_EQ(EstActivite(c.event), c.activity) << c.name;
}

TEST(IdleClose, FilterOnTheApplicationSeesEveryWindow) {
  ManualClock clock;
  TInactivite idle(clock.Fn());
  idle.Configurer(1);
  TFiltreActivite filtre(idle);
  qApp->installEventFilter(&filtre);

  QLineEdit other; // any window of the program
  other.show();
  clock.Seconds(40);
  QTest::mouseMove(&other, QPoint(3, 3));
  // The move left the last activity 40 s in the past, at the moment before the clock advanced.
  EXPECT_EQ(idle.DerniereActivite(), clock.now - 40000);
  QTest::keyClick(&other, Qt::Key_B);
  EXPECT_EQ(idle.DerniereActivite(), clock.now);
  EXPECT_EQ(other.text(), "b"); // never swallowed
  clock.Seconds(10);
  QTest::mouseClick(&other, Qt::LeftButton);
  EXPECT_EQ(idle.DerniereActivite(), clock.now);
  // The filter refers to locals of this test, so it comes off the application before they go away.
  qApp->removeEventFilter(&filtre);
}

} // namespace
} // namespace qv
