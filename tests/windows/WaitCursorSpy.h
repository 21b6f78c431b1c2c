#pragma once
// Watches what runs under the wait cursor: every SQL statement the connection starts and
// every prompt, each with whether the hourglass was up at that moment.
#include "ui/Prompts.h"

#include <QApplication>
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace qv::test {

inline bool WaitCursorShown() {
  const QCursor* c = QApplication::overrideCursor();
  return c && c->shape() == Qt::WaitCursor;
}

class WaitCursorSpy {
public:
  struct Step {
    std::string text; // the statement's SQL, or the prompt's text
    bool waiting;
  };
  WaitCursorSpy(SQLite::Database& ADb, ui::ScriptedPrompts& APrompts) : FDb(ADb), FPrompts(APrompts) {
    sqlite3_trace_v2(FDb.getHandle(), SQLITE_TRACE_STMT, &WaitCursorSpy::Trace, this);
    FPrompts.onPrompt = [this](const ui::ScriptedPrompts::Entry& e) { prompts.push_back({e.text, WaitCursorShown()}); };
  }
  ~WaitCursorSpy() {
    sqlite3_trace_v2(FDb.getHandle(), 0, nullptr, nullptr);
    FPrompts.onPrompt = nullptr;
  }
  WaitCursorSpy(const WaitCursorSpy&) = delete;
  WaitCursorSpy& operator=(const WaitCursorSpy&) = delete;

  // Statements whose SQL holds this text: how many ran, and how many under the hourglass.
  std::pair<int, int> Statements(const std::string& ANeedle) const {
    std::pair<int, int> n{0, 0};
    for (const auto& s : statements)
      if (s.text.find(ANeedle) != std::string::npos) {
        ++n.first;
        if (s.waiting) ++n.second;
      }
    return n;
  }
  std::vector<std::string> PromptsUnderWait() const {
    std::vector<std::string> out;
    for (const auto& p : prompts)
      if (p.waiting) out.push_back(p.text);
    return out;
  }

  std::vector<Step> statements, prompts;

private:
  static int Trace(unsigned, void* AThis, void*, void* ASql) {
    auto* self = static_cast<WaitCursorSpy*>(AThis);
    self->statements.push_back({static_cast<const char*>(ASql), WaitCursorShown()});
    return 0;
  }

  SQLite::Database& FDb;
  ui::ScriptedPrompts& FPrompts;
};

} // namespace qv::test
