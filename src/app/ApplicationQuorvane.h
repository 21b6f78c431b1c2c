#pragma once
// The application object of an interactive run. Qt does not support an exception leaving an
// event handler (a paint, a timer, a slot): whatever one lets go is stopped here, logged with
// "ECHEC" and shown in French once the event is over, beside the handlers' own guards.
#include <QApplication>

#include <functional>
#include <string>

namespace qv {

namespace ui {
class Prompts;
}

class TApplicationQuorvane : public QApplication {
  Q_OBJECT
public:
  TApplicationQuorvane(int& argc, char** argv);
  ~TApplicationQuorvane() override;

  bool notify(QObject* AReceiver, QEvent* AEvent) override;

  // Where a stopped exception goes: the log line (none until set) and the box.
  void Signaler(std::function<void(const std::string& AMessage)> AJournal, ui::Prompts* APrompts);

  // One delivery under the guard: the handler's result, or false after calling AEchec with
  // the exception's text.
  static bool Garder(const std::function<bool()>& ADelivrer,
                     const std::function<void(const std::string& ATexte)>& AEchec);
  // The French text shown for a stopped exception.
  static std::string TexteEchec(const std::string& ATexte);

private:
  void Echec(const std::string& ATexte);

  std::function<void(const std::string&)> FJournal;
  ui::Prompts* FPrompts = nullptr;
  bool FBoiteEnAttente = false; // one box at a time: a paint that keeps failing shows one
};

} // namespace qv
