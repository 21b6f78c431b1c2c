/*
 * Decides when the main window has been idle long enough to close. The activity filter and the
 * suspension calls move the time of last activity forward, and Tick compares it with the clock
 * each time the window reports its state. Modal work must pair its suspend and resume calls.
 */
#include "app/IdleClose.h"

#include "platform/Clock.h"

#include <QEvent>

#include <algorithm>
#include <string>

namespace qv {

TInactivite::TInactivite(THorloge AHorloge) : FHorloge(std::move(AHorloge)) {
  // An empty function would throw when called, so the tick counter replaces it before the first
  // reading.
  if (!FHorloge) FHorloge = [] { return TickMs(); };
  FDerniereActiviteTick = FHorloge();
}

void TInactivite::DefinirHorloge(THorloge AHorloge) {
  FHorloge = AHorloge ? std::move(AHorloge) : THorloge([] { return TickMs(); });
  // Times from two clocks cannot be compared, so the count restarts.
  ReinitialiserInactivite();
}

void TInactivite::Configurer(int AMinutes) { FInactiviteMinutes = std::clamp(AMinutes, 0, 1440); }

void TInactivite::ReinitialiserInactivite() { FDerniereActiviteTick = FHorloge(); }

void TInactivite::SuspendreInactivite() {
  ++FSuspensionInactivite;
  ReinitialiserInactivite();
}

void TInactivite::ReprendreInactivite() {
  // Suspensions nest: two suspends need two resumes. The count stops at 0, since a negative one
  // would block the close for good.
  if (FSuspensionInactivite > 0) --FSuspensionInactivite;
  ReinitialiserInactivite();
}

bool TInactivite::FichePrincipaleAuRepos(const TEtatRepos& AEtat) const {
  return FInactiviteMinutes > 0 && !AEtat.ModeCommande && !AEtat.SyncEnCours && FSuspensionInactivite == 0 &&
         !FFermetureInactiviteEnCours && !AEtat.FenetreModale && AEtat.PageTraitement &&
         AEtat.GrilleComptesVisible;
}

bool TInactivite::Tick(const TEtatRepos& AEtat) {
  if (!FichePrincipaleAuRepos(AEtat)) {
    ReinitialiserInactivite();
    return false;
  }
  // With 30 minutes the limit is 1,800,000 ms, and reaching it exactly is enough.
  if (FHorloge() - FDerniereActiviteTick < std::int64_t(FInactiviteMinutes) * 60000) return false;
  // This flag makes the at-rest test fail from now on, so later ticks return false.
  FFermetureInactiviteEnCours = true;
  return true;
}

std::string TInactivite::MessageFermeture() const {
  return "Fermeture automatique apres " + std::to_string(FInactiviteMinutes) +
         " minute(s) sans activite sur la fiche principale";
}

bool EstActivite(const QEvent* AEvent) {
  if (!AEvent) return false;
  switch (AEvent->type()) {
  case QEvent::KeyPress:
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonDblClick:
  case QEvent::NonClientAreaMouseButtonPress:
  case QEvent::NonClientAreaMouseButtonDblClick:
  case QEvent::Wheel:
    return true;
  default:
    return false;
  }
}

bool TFiltreActivite::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (EstActivite(AEvent)) F.ReinitialiserInactivite();
  return QObject::eventFilter(AWatched, AEvent);
}

} // namespace qv
