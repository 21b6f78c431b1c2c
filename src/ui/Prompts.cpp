/*
 * Asks the user through Qt boxes, or answers from queues and records what was asked, behind the
 * same interface. CurrentPrompts picks the one in force: the override a scope has set, else a
 * shared set of boxes. RunGuarded turns an exception into an error prompt, after passing its text
 * to the installed log. The override and the log are program-wide statics, and each scope puts
 * back the value it found, so scopes must end in the reverse order of their start.
 */
#include "ui/Prompts.h"

#include "platform/TexteBibliotheque.h"
#include "store/TexteErreur.h"
#include "ui/DossierEnregistrement.h"
#include "ui/FileDialogs.h"
#include "ui/MessageText.h"
#include "ui/ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <exception>
#include <utility>

namespace qv::ui {

namespace {

// A box says what happened in French; a library's own text stays in the log.
QString DisplayText(const std::string& s) { return MessageText(SansTexteBibliotheque(s)); }

QString TitleOr(const std::string& title) {
  if (!title.empty()) return QString::fromStdString(title);
  const QString app = QCoreApplication::applicationName();
  return app.isEmpty() ? QStringLiteral("Quorvane") : app;
}

QMessageBox::Icon IconOf(PromptKind k) {
  switch (k) {
  case PromptKind::Warning: return QMessageBox::Warning;
  case PromptKind::Error: return QMessageBox::Critical;
  case PromptKind::Question: return QMessageBox::Question;
  case PromptKind::Information: break;
  }
  return QMessageBox::Information;
}

// Holds a pointer it does not own; null means no override is active. Returning a reference to the
// pointer lets ScopedPrompts replace it in place.
Prompts*& Override() {
  static Prompts* p = nullptr;
  return p;
}

} // namespace

QWidget* MessageBoxPrompts::ParentNow() const {
  if (FParent) return FParent.data();
  // Over the modal window in front (a progress window, a wait), so the box is not hidden.
  if (QWidget* m = QApplication::activeModalWidget()) return m;
  // Null when no window of the program is active; the box then has no parent.
  return QApplication::activeWindow();
}

void MessageBoxPrompts::Show(PromptKind AKind, const std::string& AText, const std::string& ATitle) {
  QMessageBox box(IconOf(AKind), TitleOr(ATitle), DisplayText(AText), QMessageBox::Ok, ParentNow());
  FitMessageBox(box);
  box.exec();
}

bool MessageBoxPrompts::Confirm(PromptKind AKind, const std::string& AText, bool ADefaultYes,
                                const std::string& ATitle) {
  QMessageBox box(IconOf(AKind), TitleOr(ATitle), DisplayText(AText), QMessageBox::Yes | QMessageBox::No,
                  ParentNow());
  // French captions whatever translations the machine has.
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Oui"));
  box.button(QMessageBox::No)->setText(QStringLiteral("Non"));
  box.setDefaultButton(ADefaultYes ? QMessageBox::Yes : QMessageBox::No);
  // Closing the box or pressing Escape counts as No, even when Yes is the default button.
  box.setEscapeButton(QMessageBox::No);
  FitMessageBox(box);
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> MessageBoxPrompts::InputText(const std::string& ATitle, const std::string& ALabel,
                                                        const std::string& AInitial, bool AMasked) {
  QInputDialog dlg(ParentNow());
  dlg.setWindowTitle(TitleOr(ATitle));
  dlg.setLabelText(DisplayText(ALabel));
  dlg.setTextEchoMode(AMasked ? QLineEdit::Password : QLineEdit::Normal);
  dlg.setTextValue(QString::fromStdString(AInitial));
  dlg.setOkButtonText(QStringLiteral("OK"));
  dlg.setCancelButtonText(QStringLiteral("Annuler"));
  // An accepted empty text comes back as an empty string, distinct from the nullopt of a cancel.
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return dlg.textValue().toStdString();
}

std::optional<std::string> MessageBoxPrompts::ChooseFolder(const std::string& ATitle, const std::string& AStart) {
  const QString d = QFileDialog::getExistingDirectory(ParentNow(), TitleOr(ATitle), QString::fromStdString(AStart),
                                                      QFileDialog::ShowDirsOnly);
  if (d.isEmpty()) return std::nullopt;
  return d.toStdString();
}

std::optional<std::string> MessageBoxPrompts::ChooseSaveFile(const std::string& ATitle, const std::string& AFilter,
                                                             const std::string& ADefaultSuffix,
                                                             const std::string& AProposed) {
  QFileDialog dlg(ParentNow(), TitleOr(ATitle), QString::fromStdString(CheminEnregistrementPropose(AProposed)),
                  QString::fromStdString(AFilter));
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setDefaultSuffix(QString::fromStdString(ADefaultSuffix));
  FitFileDialog(dlg);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  // Reached only after an accepted choice, so a cancel leaves the remembered folder as it was. The
  // folder is kept before the caller has written anything.
  RetenirDossierEnregistrement(dlg.selectedFiles().front().toStdString());
  return dlg.selectedFiles().front().toStdString();
}

void ScriptedPrompts::Show(PromptKind AKind, const std::string& AText, const std::string& ATitle) {
  Entry e;
  e.kind = AKind;
  e.text = SansTexteBibliotheque(AText); // what the box would show
  e.title = ATitle;
  shown.push_back(e);
  // Recorded first, so the callback finds the entry in shown. The reference it receives lasts only
  // until shown grows or is cleared, for instance by another prompt.
  if (onPrompt) onPrompt(shown.back());
}

bool ScriptedPrompts::Confirm(PromptKind AKind, const std::string& AText, bool ADefaultYes,
                              const std::string& ATitle) {
  Entry e;
  e.kind = AKind;
  e.text = SansTexteBibliotheque(AText);
  e.title = ATitle;
  e.confirm = true;
  e.defaultYes = ADefaultYes;
  if (answers.empty()) {
    // An empty queue answers No even when ADefaultYes is true; the flag tells this apart from a
    // scripted No.
    e.unscripted = true;
    e.answeredYes = false;
  } else {
    const Answer a = answers.front();
    answers.pop_front();
    e.answeredYes = a == Answer::Yes || (a == Answer::Default && ADefaultYes);
  }
  shown.push_back(e);
  if (onPrompt) onPrompt(shown.back());
  // The answer comes from the local entry, so a callback that clears shown does not disturb it.
  return e.answeredYes;
}

std::optional<std::string> ScriptedPrompts::InputText(const std::string& ATitle, const std::string& ALabel,
                                                      const std::string& AInitial, bool AMasked) {
  Entry e;
  e.kind = PromptKind::Question;
  e.text = ALabel;
  e.title = ATitle;
  e.input = true;
  e.initial = AInitial;
  std::optional<std::string> result;
  if (inputs.empty()) {
    e.unscripted = true;
  } else {
    // A queued nullopt plays a cancel: the result is empty as with an exhausted queue, but
    // unscripted stays false.
    result = inputs.front();
    inputs.pop_front();
  }
  e.answeredYes = result.has_value();
  shown.push_back(e);
  if (onPrompt) onPrompt(shown.back());
  return result;
}

namespace {

// Both choosers draw from the one paths queue, so a script lists folders and files in the order
// they will be asked for. A scripted path comes back as written, with no filter or suffix applied.
std::optional<std::string> TakePath(ScriptedPrompts& p, const std::string& title, const std::string& initial) {
  ScriptedPrompts::Entry e;
  e.kind = PromptKind::Question;
  e.text = title;
  e.title = title;
  e.chooser = true;
  e.initial = initial;
  std::optional<std::string> result;
  if (p.paths.empty()) {
    e.unscripted = true;
  } else {
    result = p.paths.front();
    p.paths.pop_front();
  }
  e.answeredYes = result.has_value();
  p.shown.push_back(e);
  if (p.onPrompt) p.onPrompt(p.shown.back());
  return result;
}

} // namespace

std::optional<std::string> ScriptedPrompts::ChooseFolder(const std::string& ATitle, const std::string& AStart) {
  return TakePath(*this, ATitle, AStart);
}

std::optional<std::string> ScriptedPrompts::ChooseSaveFile(const std::string& ATitle, const std::string& AFilter,
                                                           const std::string& ADefaultSuffix,
                                                           const std::string& AProposed) {
  return TakePath(*this, ATitle, AProposed);
}

std::vector<std::string> ScriptedPrompts::Texts() const {
  std::vector<std::string> out;
  out.reserve(shown.size());
  for (const auto& e : shown) out.push_back(e.text);
  return out;
}

// Zero means the script covered each recorded prompt that needed an answer; Show never sets the
// flag.
int ScriptedPrompts::Unscripted() const {
  int n = 0;
  for (const auto& e : shown)
    if (e.unscripted) ++n;
  return n;
}

Prompts& CurrentPrompts() {
  // The override is read on each call, so a reference obtained before a scope began still leads to
  // the earlier prompts.
  if (Override()) return *Override();
  // No parent kept between boxes: each takes the window active when it is shown.
  static MessageBoxPrompts boxes;
  return boxes;
}

// FPrevious takes the old pointer before the body installs the new one. APrompts is not owned and
// must outlive the scope.
ScopedPrompts::ScopedPrompts(Prompts& APrompts) : FPrevious(Override()) { Override() = &APrompts; }
ScopedPrompts::~ScopedPrompts() { Override() = FPrevious; }

namespace {

GuardedErrorLog::Write& GuardLog() {
  static GuardedErrorLog::Write w;
  return w;
}

void Report(Prompts& APrompts, const std::string& AText) {
  // Support reads the library's text in the log; the box leaves it out.
  if (const GuardedErrorLog::Write& log = GuardLog()) {
    try {
      log(AText);
    } catch (...) {
      // A log that fails must not hide the box.
    }
  }
  // Reached whether the log succeeded, threw or is absent. It comes second because a real box
  // blocks until it is closed.
  APrompts.Error(AText);
}

} // namespace

// The exchange installs the new log and hands the earlier one to FBefore, so a nested log replaces
// the outer one until it ends; an empty AWrite turns logging off meanwhile.
GuardedErrorLog::GuardedErrorLog(Write AWrite) : FBefore(std::exchange(GuardLog(), std::move(AWrite))) {}
GuardedErrorLog::~GuardedErrorLog() { GuardLog() = std::move(FBefore); }

bool RunGuarded(Prompts& APrompts, const std::function<void()>& AAction) {
  try {
    AAction();
    return true;
  } catch (const std::exception& e) {
    Report(APrompts, TexteErreur(e));
  } catch (...) {
    // What is thrown here is not a std::exception and offers no what() to show, so a fixed
    // sentence is used.
    Report(APrompts, "Erreur inattendue.");
  }
  return false;
}

} // namespace qv::ui
