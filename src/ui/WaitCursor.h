#pragma once
// The hourglass while a long step runs on the user-interface thread (restored on every
// way out, also when the step throws). Does nothing without a widget application.
namespace qv::ui {

class WaitCursor {
public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

private:
  bool FActive = false;
};

} // namespace qv::ui
