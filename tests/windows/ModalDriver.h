#pragma once
// Drives the modal windows a test opens through exec(): each step runs once, in order, on
// the next active modal widget of its type; a modal widget no step expects is rejected and
// recorded, so a test never hangs on a window it did not plan for.
#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qv::test {

class ModalDriver {
public:
  ModalDriver() {
    FTimer.setInterval(5);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    FTimer.start();
  }
  ~ModalDriver() { FTimer.stop(); }
  ModalDriver(const ModalDriver&) = delete;
  ModalDriver& operator=(const ModalDriver&) = delete;

  template <class T>
  ModalDriver& Then(std::function<void(T*)> AStep) {
    FSteps.push_back({[](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                      [AStep](QWidget* w) { AStep(qobject_cast<T*>(w)); }});
    return *this;
  }

  bool Done() const { return FSteps.empty(); }
  std::vector<std::string> unexpected; // object names of modal widgets rejected
  std::vector<std::string> handled;    // object names, in the order the steps ran

private:
  struct Step {
    std::function<bool(QWidget*)> accepts;
    std::function<void(QWidget*)> run;
  };

  void Tick() {
    if (FBusy) return;
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (!FSteps.empty() && FSteps.front().accepts(w)) {
      Step s = std::move(FSteps.front());
      FSteps.pop_front();
      FBusy = true;
      QPointer<QWidget> target(w);
      // Queued, so that a step may open a nested modal window while this timer keeps ticking.
      QMetaObject::invokeMethod(
          qApp,
          [this, s, target] {
            FBusy = false;
            if (!target) return;
            handled.push_back(target->objectName().toStdString());
            s.run(target);
          },
          Qt::QueuedConnection);
      return;
    }
    unexpected.push_back(w->objectName().toStdString());
    if (auto* d = qobject_cast<QDialog*>(w))
      d->reject();
    else
      w->close();
  }

  QTimer FTimer;
  std::deque<Step> FSteps;
  bool FBusy = false;
};

} // namespace qv::test
