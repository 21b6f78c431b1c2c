/*
 * Checks that the program's look makes Qt widgets mask passwords with stars and speak French
 * whatever the system locale. The second point needs a process started under the C locale, so one
 * test runs this same executable again with a filter that picks the widget test. An environment
 * variable tells the two runs apart: without it the widget test skips itself, with it the
 * launching test does.
 */
#include "ui/Controls.h"

#include "support/ChildProcess.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

TEST(ApplyFrenchLook, MasksPasswordsWithStars) {
  qv::ui::ApplyFrenchLook(*qApp);
  QLineEdit edit;
  edit.setEchoMode(QLineEdit::Password);
  EXPECT_EQ(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit), int('*'));
}

// Runs in a child started under LANG=C (the application object already made in that
// locale): after the program's look, the widgets speak French.
TEST(ApplyFrenchLook, FrenchWidgetsUnderTheCLocaleChild) {
  if (!std::getenv("QUORVANE_LOCALE_CHILD")) GTEST_SKIP() << "run by FrenchWhateverTheSystemLocale";
  // Proves the locale took effect; otherwise the French texts could come from the system.
  ASSERT_EQ(QLocale::system().language(), QLocale::C);
  qv::ui::ApplyFrenchLook(*qApp);

  QCalendarWidget calendrier;
  calendrier.setSelectedDate(QDate(2027, 1, 4));
  calendrier.setCurrentPage(2027, 1);
  // Found by the object names Qt gives the calendar's inner widgets.
  const auto* mois = calendrier.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
  ASSERT_NE(mois, nullptr);
  EXPECT_EQ(mois->text().toStdString(), "janvier");
  const auto* vue = calendrier.findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
  ASSERT_NE(vue, nullptr);
  // Row 0 of the calendar's model holds the day names. Trimming drops the space left by the empty
  // column.
  QStringList jours;
  for (int c = 0; c < vue->model()->columnCount(); ++c) // column 0: week numbers, empty
    jours << vue->model()->data(vue->model()->index(0, c)).toString();
  EXPECT_EQ(jours.join(QLatin1Char(' ')).trimmed().toStdString(), "lun. mar. mer. jeu. ven. sam. dim.");

  QDateEdit date(QDate(2027, 1, 2));
  EXPECT_EQ(date.text().toStdString(), "02/01/2027");
  EXPECT_EQ(QLocale().toString(QDate(2027, 1, 2), QLocale::LongFormat).toStdString(), "samedi 2 janvier 2027");
  // The file dialogs' type column.
  EXPECT_EQ(QFileIconProvider().type(QFileInfo(QStringLiteral("/tmp"))).toStdString(), "Dossier");
}

TEST(ApplyFrenchLook, FrenchWhateverTheSystemLocale) {
  if (std::getenv("QUORVANE_LOCALE_CHILD")) GTEST_SKIP();
  char self[4096] = {0};
  // readlink adds no final zero: the zeroed buffer and the byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const qv::test::ChildResult r = qv::test::RunChild(
      self, {"--gtest_filter=ApplyFrenchLook.FrenchWidgetsUnderTheCLocaleChild"}, 60000,
      {{"QUORVANE_LOCALE_CHILD", "1"}, {"LANG", "C"}, {"LC_ALL", "C"}, {"LANGUAGE", std::nullopt},
       {"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_TRUE(r.exited) << r.out << r.err;
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  // A skipped test also exits with 0, so the count of passed tests is what shows that the child
  // did the checks.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

} // namespace
