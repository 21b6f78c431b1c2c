#include "ui/EnvoiSansBlocage.h"

#include "ui/BoiteTravail.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <thread>
#include <utility>

namespace qv::ui {

namespace {

// What the worker hands back; the flag publishes the two results.
struct EtatEnvoi {
  std::atomic<bool> fini{false};
  std::atomic<bool> abandon{false};
  bool ok = false;
  std::string erreur;
};

} // namespace

bool EnvoyerSansBloquer(const std::string& ALibelle, const SmtpServer& AServeur, const SmtpMessage& AMessage,
                        std::string& AErreur) {
  AErreur.clear();
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return SmtpSend(AServeur, AMessage, AErreur);

  auto etat = std::make_shared<EtatEnvoi>();
  std::thread worker([etat, serveur = AServeur, message = AMessage] {
    std::string erreur;
    const bool ok = SmtpSend(serveur, message, erreur, &etat->abandon);
    etat->ok = ok;
    etat->erreur = std::move(erreur);
    etat->fini.store(true, std::memory_order_release);
  });

  {
    WaitCursor sablier;
    // Closes when the mail has left or failed.
    BoiteTravail boite(QApplication::activeWindow(), kNomBoiteEnvoi, "LabelEnvoi", QString::fromStdString(ALibelle),
                       320);
    QTimer veille;
    veille.setInterval(20);
    QObject::connect(&veille, &QTimer::timeout, &boite, [&boite, etat] {
      if (etat->fini.load(std::memory_order_acquire)) boite.accept();
    });
    veille.start();
    boite.exec();
  }
  // Left before the end (the program is closing): the transfer stops within a second.
  if (!etat->fini.load(std::memory_order_acquire)) etat->abandon.store(true, std::memory_order_release);
  worker.join();
  AErreur = etat->erreur;
  return etat->ok;
}

EnvoiSansBlocage::EnvoiSansBlocage() : FScope(&EnvoyerSansBloquer) {}

} // namespace qv::ui
