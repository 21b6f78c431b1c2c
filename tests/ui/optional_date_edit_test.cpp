/*
 * Drives the date field as a user would, through its inner line edit, and checks that date, text,
 * invalid mark and change signal agree. Typed text is interpreted when editingFinished arrives;
 * SetDate and Clear act at once. The tests emit that signal themselves, since typing alone does
 * not end the edit.
 */
#include "ui/OptionalDateEdit.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using qv::ui::OptionalDateEdit;

TEST(OptionalDateEdit, StartsEmptyAndReadsTypedDates) {
  struct Case { const char* typed; const char* shown; };
  const Case cases[] = {
      {"05/03/2024", "05/03/2024"}, {"5/3/2024", "05/03/2024"}, {"5.3.24", "05/03/2024"},
      {"  ", ""},                   {"31/02/2024", "31/02/2024"}, {"abc", "abc"},
  };
  for (const Case& c : cases) {
    OptionalDateEdit e;
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(e.Text(), "");
    // Starts from a real date, so that a typed text which failed to replace it would be noticed.
    e.SetDate(QDate(2023, 1, 1));
    e.Edit()->clear();
    QTest::keyClicks(e.Edit(), QString::fromLatin1(c.typed));
    emit e.Edit()->editingFinished();
    EXPECT_EQ(e.Text(), c.shown) << c.typed;
    EXPECT_EQ(e.Edit()->text().toStdString(), c.shown) << c.typed;
    EXPECT_EQ(e.IsEmpty(), std::string(c.shown).empty()) << c.typed;
    // A text that is no date stays as typed, marked, and holds no date.
    const bool date = QDate::fromString(QString::fromLatin1(c.shown), QStringLiteral("dd/MM/yyyy")).isValid();
    // The expected mark is derived from the shown text: "31/02/2024" is not empty and does not
    // parse, so it is invalid, while an empty field is valid.
    EXPECT_EQ(e.Invalid(), !date && !std::string(c.shown).empty()) << c.typed;
    EXPECT_EQ(e.Edit()->property("invalide").toBool(), e.Invalid()) << c.typed;
    if (e.Invalid()) {
      EXPECT_TRUE(e.Date().isNull()) << c.typed;
    }
  }
}

TEST(OptionalDateEdit, AMistypedDateIsSignalledAndASetDateClearsTheMark) {
  OptionalDateEdit e;
  e.SetDate(QDate(2025, 1, 1));
  QSignalSpy spy(&e, &OptionalDateEdit::dateChanged);
  e.Edit()->setText(QStringLiteral("31/02/2025"));
  emit e.Edit()->editingFinished();
  // The valid date gave way to none, which counts as one change although the new text is wrong.
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(e.Text(), "31/02/2025");
  e.SetDate(QDate(2025, 2, 28));
  EXPECT_EQ(spy.count(), 2);
  EXPECT_FALSE(e.Invalid());
  EXPECT_FALSE(e.Edit()->property("invalide").toBool());
  EXPECT_EQ(e.Text(), "28/02/2025");
}

TEST(OptionalDateEdit, SignalsChangesAndClears) {
  OptionalDateEdit e;
  QSignalSpy spy(&e, &OptionalDateEdit::dateChanged);
  e.SetDate(QDate(2024, 12, 31));
  // Setting the same date again is not a change and must not signal.
  e.SetDate(QDate(2024, 12, 31));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(e.Date(), QDate(2024, 12, 31));
  e.Clear();
  EXPECT_EQ(spy.count(), 2);
  EXPECT_TRUE(e.Date().isNull());
  EXPECT_EQ(e.Edit()->text(), QString());
}

} // namespace
