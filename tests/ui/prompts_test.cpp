/*
 * Checks user prompts through two implementations of one interface: a scripted one that plays back
 * answers and records what was asked, and one that opens real Qt boxes. CurrentPrompts() gives the
 * one in force, which a ScopedPrompts replaces until its scope ends. RunGuarded turns an exception
 * into an error prompt and a false result, while a GuardedErrorLog in scope receives the full
 * text. A real box holds its caller in a nested event loop, so those tests queue a zero-delay
 * timer first, and its callback inspects and closes the box from inside that loop.
 */
#include "ui/Prompts.h"

#include "store/TexteErreur.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using namespace qv::ui;

TEST(ScriptedPrompts, AnswersFromTheScriptAndRecordsEveryPrompt) {
  ScriptedPrompts p;
  // Yes/no prompts use these up in order and Information takes none, so Yes goes to "w?". Default
  // plays the Enter key: true for "q1?", whose default is yes, false for "q2?", asked with false.
  p.answers = {ScriptedPrompts::Answer::Yes, ScriptedPrompts::Answer::Default, ScriptedPrompts::Answer::Default};
  p.inputs = {std::string("abc"), std::nullopt};
  int hooked = 0;
  p.onPrompt = [&](const ScriptedPrompts::Entry&) { ++hooked; };

  p.Information("info");
  EXPECT_TRUE(p.Confirm(PromptKind::Warning, "w?", false));
  EXPECT_TRUE(p.Question("q1?"));                              // Enter on Yes
  EXPECT_FALSE(p.Confirm(PromptKind::Question, "q2?", false)); // Enter on No
  // The three answers are spent by now: the result is false even though Question defaults to yes.
  EXPECT_FALSE(p.Question("unscripted?"));
  EXPECT_EQ(p.InputText("t", "label"), std::optional<std::string>("abc"));
  EXPECT_EQ(p.InputText("t", "label2"), std::nullopt);
  EXPECT_EQ(p.InputText("t", "label3"), std::nullopt);
  p.Error("err");

  EXPECT_EQ(p.Texts(), (std::vector<std::string>{"info", "w?", "q1?", "q2?", "unscripted?", "label", "label2",
                                                 "label3", "err"}));
  EXPECT_EQ(p.shown[1].kind, PromptKind::Warning);
  EXPECT_TRUE(p.shown[1].confirm);
  EXPECT_FALSE(p.shown[3].defaultYes);
  // Counts "unscripted?" and "label3", which found their lists empty; the scripted nullopt of
  // "label2" is a planned cancel and doesn't count.
  EXPECT_EQ(p.Unscripted(), 2);
  EXPECT_EQ(p.Last()->kind, PromptKind::Error);
  EXPECT_EQ(hooked, 9);
}

TEST(ScriptedPrompts, ScopesOverrideTheCurrentPromptsAndGuardCatches) {
  ScriptedPrompts outer, inner;
  {
    ScopedPrompts a(outer);
    EXPECT_EQ(&CurrentPrompts(), &outer);
    {
      ScopedPrompts b(inner);
      EXPECT_EQ(&CurrentPrompts(), &inner);
    }
    EXPECT_EQ(&CurrentPrompts(), &outer);
  }
  // With both scopes closed, the real boxes are back in force.
  EXPECT_NE(dynamic_cast<MessageBoxPrompts*>(&CurrentPrompts()), nullptr);

  EXPECT_TRUE(RunGuarded(outer, [] {}));
  EXPECT_FALSE(RunGuarded(outer, [] { throw std::runtime_error("Base verrouillee"); }));
  // One entry for two guarded runs: the run that ends normally shows nothing.
  ASSERT_EQ(outer.shown.size(), 1u);
  EXPECT_EQ(outer.shown[0].kind, PromptKind::Error);
  EXPECT_EQ(outer.shown[0].text, "Base verrouillee");
}

// A library's text stopped by the guard: the box in French, the log with the whole text.
TEST(Prompts, RunGuardedLogsTheWholeTextItsBoxShortens) {
  ScriptedPrompts p;
  std::vector<std::string> journal;
  std::string complet;
  {
    GuardedErrorLog log([&](const std::string& t) { journal.push_back(t); });
    // A new in-memory database has no tables, so the query below must fail with SQLite's own
    // message.
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
    EXPECT_FALSE(RunGuarded(p, [&] {
      try {
        db.exec("SELECT * FROM T_ABSENTE");
      } catch (const SQLite::Exception& e) {
        complet = qv::TexteErreur(e);
        // A bare rethrow keeps the SQLite::Exception type, so the guard receives the same error
        // whose text was just captured.
        throw;
      }
    }));
  }
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], complet);
  EXPECT_NE(journal[0].find("no such table: T_ABSENTE"), std::string::npos) << journal[0];
  ASSERT_EQ(p.shown.size(), 1u);
  EXPECT_EQ(p.shown[0].text, "Erreur de la base de données");
  // Uninstalled with its scope.
  EXPECT_FALSE(RunGuarded(p, [] { throw std::runtime_error("Base verrouillee"); }));
  // The second failure is still caught, but the log's callback no longer runs.
  EXPECT_EQ(journal.size(), 1u);
}

// Real boxes: Enter presses the default button; line breaks are shown.
TEST(MessageBoxPrompts, EnterPressesTheDefaultButton) {
  MessageBoxPrompts p;
  struct Case { bool defaultYes; bool expected; };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    QString seen;
    QStringList buttons;
    // Must be queued before Confirm, which doesn't return until the box closes.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      seen = box->text();
      buttons.clear();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      // Button order varies with the platform's style; sorting makes the comparison independent of
      // it.
      buttons.sort();
      QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(p.Confirm(PromptKind::Warning, "Ligne 1\r\nLigne 2", c.defaultYes), c.expected);
    EXPECT_EQ(seen, QStringLiteral("Ligne 1\nLigne 2"));
    EXPECT_EQ(buttons, (QStringList{"Non", "Oui"}));
  }

  QTimer::singleShot(0, [] {
    auto* dlg = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    auto* edit = dlg->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    QStringList buttons;
    for (QAbstractButton* b : dlg->findChildren<QAbstractButton*>()) buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Annuler"))) << buttons.join(',').toStdString();
    edit->setText(QStringLiteral("secret é"));
    dlg->accept();
  });
  // The last argument asks for masked entry, seen above as the Password echo mode; the accent
  // checks that the text comes back as UTF-8.
  EXPECT_EQ(p.InputText("Titre", "Code", "", true), std::optional<std::string>("secret é"));

  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    box->accept();
  });
  p.Error("Erreur");
}

// A box is parented when shown: on the window then active, never on one deleted since.
TEST(MessageBoxPrompts, ParentIsTakenWhenShownAndNeverDangles) {
  auto splash = std::make_unique<QWidget>();
  splash->show();
  QApplication::setActiveWindow(splash.get());
  Prompts& current = CurrentPrompts();
  MessageBoxPrompts given(splash.get());
  // The widget dies while the prompts built on it live on: ParentNow() must then give null, not
  // the old address.
  splash.reset();
  EXPECT_EQ(given.ParentNow(), nullptr);

  QWidget asker;
  asker.resize(400, 300);
  asker.show();
  // The cast gives both list elements the type Prompts*, without which the braced list has no
  // single type to deduce.
  for (Prompts* p : {&current, static_cast<Prompts*>(&given)}) {
    QApplication::setActiveWindow(&asker);
    // A marker that is neither null nor &asker and is never dereferenced: the check below passes
    // only if the callback ran and found the right parent.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      parent = box->parentWidget();
      box->accept();
    });
    p->Information("Bonjour");
    EXPECT_EQ(parent, &asker);
  }
}

} // namespace
