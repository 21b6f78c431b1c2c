#pragma once
// Message and input boxes behind one interface, so that windows and their controllers
// ask through it and command runs and tests answer without any dialog.
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::ui {

enum class PromptKind { Information, Warning, Error, Question };

class Prompts {
public:
  virtual ~Prompts() = default;

  // A box with an OK button. An empty title means the application's name.
  virtual void Show(PromptKind AKind, const std::string& AText, const std::string& ATitle = {}) = 0;
  // A box with Yes and No; true for Yes. ADefaultYes picks the button Enter presses.
  virtual bool Confirm(PromptKind AKind, const std::string& AText, bool ADefaultYes = true,
                       const std::string& ATitle = {}) = 0;
  // One line of text; nullopt when cancelled. AMasked hides what is typed.
  virtual std::optional<std::string> InputText(const std::string& ATitle, const std::string& ALabel,
                                               const std::string& AInitial = {}, bool AMasked = false) = 0;
  // A folder picker starting at AStart; nullopt when cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& ATitle, const std::string& AStart) {
    return std::nullopt;
  }
  // A save-file dialog (AFilter as "Fichier Excel (*.xlsx)"; it asks before overwriting and
  // requires an existing folder); nullopt when cancelled.
  virtual std::optional<std::string> ChooseSaveFile(const std::string& ATitle, const std::string& AFilter,
                                                    const std::string& ADefaultSuffix,
                                                    const std::string& AProposed) {
    return std::nullopt;
  }

  void Information(const std::string& AText) { Show(PromptKind::Information, AText); }
  void Warning(const std::string& AText) { Show(PromptKind::Warning, AText); }
  void Error(const std::string& AText) { Show(PromptKind::Error, AText); }
  bool Question(const std::string& AText, bool ADefaultYes = true) {
    return Confirm(PromptKind::Question, AText, ADefaultYes);
  }
};

// Real message boxes (QMessageBox, QInputDialog) over a parent window: the one given, or
// else the modal window in front, else the window active when the box is shown. A parent
// deleted meanwhile is not used.
class MessageBoxPrompts final : public Prompts {
public:
  explicit MessageBoxPrompts(QWidget* AParent = nullptr) : FParent(AParent) {}
  void SetParent(QWidget* AParent) { FParent = AParent; }
  QWidget* ParentNow() const;
  void Show(PromptKind AKind, const std::string& AText, const std::string& ATitle = {}) override;
  bool Confirm(PromptKind AKind, const std::string& AText, bool ADefaultYes = true,
               const std::string& ATitle = {}) override;
  std::optional<std::string> InputText(const std::string& ATitle, const std::string& ALabel,
                                       const std::string& AInitial = {}, bool AMasked = false) override;
  std::optional<std::string> ChooseFolder(const std::string& ATitle, const std::string& AStart) override;
  std::optional<std::string> ChooseSaveFile(const std::string& ATitle, const std::string& AFilter,
                                            const std::string& ADefaultSuffix, const std::string& AProposed) override;

private:
  QPointer<QWidget> FParent;
};

// Answers from a script and records every prompt: for tests, and for unattended runs
// (a question left unscripted answers No, an input left unscripted is cancelled).
class ScriptedPrompts final : public Prompts {
public:
  enum class Answer { Yes, No, Default }; // Default: what Enter would press
  struct Entry {
    PromptKind kind = PromptKind::Information;
    std::string text;
    std::string title;
    bool confirm = false;    // a Yes/No box
    bool input = false;      // an input box (text = its label)
    bool chooser = false;    // a folder or save-file dialog (text = its title)
    std::string initial;     // input: initial text; chooser: start folder or proposed name
    bool defaultYes = false; // for a Yes/No box
    bool answeredYes = false;
    bool unscripted = false; // nothing was left in the script for it
  };

  std::vector<Entry> shown;                       // every prompt, in order
  std::deque<Answer> answers;                     // consumed by Confirm
  std::deque<std::optional<std::string>> inputs;  // consumed by InputText
  std::deque<std::optional<std::string>> paths;   // consumed by ChooseFolder and ChooseSaveFile
  // Called after a prompt is recorded, before it returns (e.g. to write a log or act on a window).
  std::function<void(const Entry&)> onPrompt;

  void Show(PromptKind AKind, const std::string& AText, const std::string& ATitle = {}) override;
  bool Confirm(PromptKind AKind, const std::string& AText, bool ADefaultYes = true,
               const std::string& ATitle = {}) override;
  std::optional<std::string> InputText(const std::string& ATitle, const std::string& ALabel,
                                       const std::string& AInitial = {}, bool AMasked = false) override;
  std::optional<std::string> ChooseFolder(const std::string& ATitle, const std::string& AStart) override;
  std::optional<std::string> ChooseSaveFile(const std::string& ATitle, const std::string& AFilter,
                                            const std::string& ADefaultSuffix, const std::string& AProposed) override;

  std::vector<std::string> Texts() const;
  const Entry* Last() const { return shown.empty() ? nullptr : &shown.back(); }
  std::string LastText() const { return shown.empty() ? std::string() : shown.back().text; }
  int Unscripted() const;
  void Clear() { shown.clear(); answers.clear(); inputs.clear(); paths.clear(); }
};

// The prompts windows use when none is given: message boxes, unless a scope overrides them.
Prompts& CurrentPrompts();

// Replaces CurrentPrompts() for its lifetime (tests, command runs); scopes nest.
class ScopedPrompts {
public:
  explicit ScopedPrompts(Prompts& APrompts);
  ~ScopedPrompts();
  ScopedPrompts(const ScopedPrompts&) = delete;
  ScopedPrompts& operator=(const ScopedPrompts&) = delete;

private:
  Prompts* FPrevious;
};

// Runs an action from a slot: an exception never crosses the event loop, its text is shown
// as an error box (the framework's default error box) and, while a log is installed, written
// there whole (a library's own words included). False when the action threw.
bool RunGuarded(Prompts& APrompts, const std::function<void()>& AAction);

// Installs the log of RunGuarded for its lifetime, then puts back the one it found.
class GuardedErrorLog {
public:
  using Write = std::function<void(const std::string& AText)>;
  explicit GuardedErrorLog(Write AWrite);
  ~GuardedErrorLog();
  GuardedErrorLog(const GuardedErrorLog&) = delete;
  GuardedErrorLog& operator=(const GuardedErrorLog&) = delete;

private:
  Write FBefore;
};

} // namespace qv::ui
