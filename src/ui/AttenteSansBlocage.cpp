#include "ui/AttenteSansBlocage.h"

#include "ui/BoiteTravail.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>
#include <utility>

namespace qv::ui {

namespace {

// Closes when the wait is over.
class BoiteAttente : public BoiteTravail {
public:
  explicit BoiteAttente(QWidget* AParent)
      : BoiteTravail(AParent, kNomBoiteAttente, kNomLabelAttente, QString(), 360) {}
  void Restant(long long AMillisecondes) {
    const long long secondes = std::max<long long>(1, (AMillisecondes + 999) / 1000);
    const QString t = QString::fromStdString(TexteAttenteService(secondes));
    if (Texte()->text() != t) Texte()->setText(t);
  }
};

// The window in front, which the box goes over; never one that may be deleted while the box
// lives (a box that closes itself), for the box would go with it.
QWidget* FenetreDevant() {
  QWidget* w = QApplication::activeModalWidget();
  if (!w) w = QApplication::activeWindow();
  while (w && w->testAttribute(Qt::WA_DeleteOnClose)) w = w->parentWidget() ? w->parentWidget()->window() : nullptr;
  return w;
}

} // namespace

std::string TexteAttenteService(long long ASecondes) {
  return "Service indisponible : nouvelle tentative dans " + std::to_string(ASecondes) + " s...";
}

void AttendreSansBloquer(std::chrono::milliseconds ADuree) {
  if (ADuree.count() <= 0) return;
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!application || QThread::currentThread() != application->thread()) {
    std::this_thread::sleep_for(ADuree);
    return;
  }
  const QDeadlineTimer fin(ADuree.count(), Qt::PreciseTimer);
  WaitCursor sablier;
  BoiteAttente boite(FenetreDevant());
  boite.Restant(fin.remainingTime());
  // The box is modal: the other windows drop clicks and keys while it is up. It ends on
  // its deadline, not when some other event is done with.
  QTimer echeance;
  echeance.setSingleShot(true);
  echeance.setTimerType(Qt::PreciseTimer);
  QObject::connect(&echeance, &QTimer::timeout, &boite, [&boite] { boite.accept(); });
  echeance.start(std::chrono::milliseconds(fin.remainingTime()));
  QTimer decompte;
  decompte.setInterval(200);
  QObject::connect(&decompte, &QTimer::timeout, &boite, [&boite, &fin] {
    if (fin.hasExpired())
      boite.accept();
    else
      boite.Restant(fin.remainingTime());
  });
  decompte.start();
  boite.exec();
}

bool TravailEnCours() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->property(kProprieteTravail).toBool()) return true;
  return false;
}

void ApresLeTravail(QObject& AContexte, std::function<void()> AAction) {
  if (!TravailEnCours()) {
    AAction();
    return;
  }
  QTimer::singleShot(200, &AContexte, [&AContexte, AAction = std::move(AAction)]() mutable {
    ApresLeTravail(AContexte, std::move(AAction));
  });
}

AttenteSansBlocage::AttenteSansBlocage() : FAvant(SetRetryWait(&AttendreSansBloquer)) {}
AttenteSansBlocage::~AttenteSansBlocage() { SetRetryWait(std::move(FAvant)); }

} // namespace qv::ui
