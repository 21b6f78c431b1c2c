#include "app/ApplicationQuorvane.h"

#include "ui/AttenteSansBlocage.h"
#include "ui/Prompts.h"
#include "store/TexteErreur.h"

#include <QTimer>

#include <cstdio>
#include <exception>

namespace qv {

TApplicationQuorvane::TApplicationQuorvane(int& argc, char** argv) : QApplication(argc, argv) {}

TApplicationQuorvane::~TApplicationQuorvane() = default;

bool TApplicationQuorvane::Garder(const std::function<bool()>& ADelivrer,
                                  const std::function<void(const std::string&)>& AEchec) {
  try {
    return ADelivrer();
  } catch (const std::exception& e) {
    AEchec(TexteErreur(e));
  } catch (...) {
    AEchec("Erreur inattendue.");
  }
  return false;
}

std::string TApplicationQuorvane::TexteEchec(const std::string& ATexte) {
  return "Une erreur inattendue a interrompu l'operation en cours :\r\n" + ATexte;
}

bool TApplicationQuorvane::notify(QObject* AReceiver, QEvent* AEvent) {
  return Garder([&] { return QApplication::notify(AReceiver, AEvent); },
                [this](const std::string& t) { Echec(t); });
}

void TApplicationQuorvane::Signaler(std::function<void(const std::string&)> AJournal, ui::Prompts* APrompts) {
  FJournal = std::move(AJournal);
  FPrompts = APrompts;
}

void TApplicationQuorvane::Echec(const std::string& ATexte) {
  try {
    if (FJournal)
      FJournal("Erreur non geree : " + ATexte);
    else
      std::fprintf(stderr, "Quorvane : erreur non geree : %s\n", ATexte.c_str());
  } catch (...) {
    // The log itself failed (the database may be the cause): the box still tells the user.
  }
  if (!FPrompts || FBoiteEnAttente) return;
  // Shown after the event that failed, never inside it (a paint cannot open a box).
  FBoiteEnAttente = true;
  QTimer::singleShot(0, this, [this, ATexte] {
    // Never inside a wait, a mail leaving or a synchronisation: they end on their own time.
    ui::ApresLeTravail(*this, [this, ATexte] {
      if (FPrompts) FPrompts->Error(TexteEchec(ATexte));
      FBoiteEnAttente = false;
    });
  });
}

} // namespace qv
