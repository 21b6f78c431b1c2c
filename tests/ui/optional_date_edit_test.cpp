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
      {"  ", ""},                   {"31/02/2024", "01/01/2023"}, {"abc", "01/01/2023"},
  };
  for (const Case& c : cases) {
    OptionalDateEdit e;
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(e.Text(), "");
    e.SetDate(QDate(2023, 1, 1));
    e.Edit()->clear();
    QTest::keyClicks(e.Edit(), QString::fromLatin1(c.typed));
    emit e.Edit()->editingFinished();
    EXPECT_EQ(e.Text(), c.shown) << c.typed;
    EXPECT_EQ(e.Edit()->text().toStdString(), c.shown) << c.typed;
    EXPECT_EQ(e.IsEmpty(), std::string(c.shown).empty()) << c.typed;
  }
}

TEST(OptionalDateEdit, SignalsChangesAndClears) {
  OptionalDateEdit e;
  QSignalSpy spy(&e, &OptionalDateEdit::dateChanged);
  e.SetDate(QDate(2024, 12, 31));
  e.SetDate(QDate(2024, 12, 31));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(e.Date(), QDate(2024, 12, 31));
  e.Clear();
  EXPECT_EQ(spy.count(), 2);
  EXPECT_TRUE(e.Date().isNull());
  EXPECT_EQ(e.Edit()->text(), QString());
}

} // namespace
