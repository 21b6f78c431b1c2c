#pragma once
// The wait before a new try of a request, from a window: a small modal box says why and for
// how long, with the wait cursor and a moving bar. The windows keep painting and their timers
// keep running, but no window takes a click or a key meanwhile, and the wait lasts exactly
// what was announced. Off the user-interface thread, or without widgets, it simply sleeps.
#include "platform/HttpClient.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <string>

namespace qv::ui {

void AttendreSansBloquer(std::chrono::milliseconds ADuree);

// What the box says with ASecondes left.
std::string TexteAttenteService(long long ASecondes);

// Installs AttendreSansBloquer as the wait before a new try for its lifetime, then puts
// back the one it found.
class AttenteSansBlocage {
public:
  AttenteSansBlocage();
  ~AttenteSansBlocage();
  AttenteSansBlocage(const AttenteSansBlocage&) = delete;
  AttenteSansBlocage& operator=(const AttenteSansBlocage&) = delete;

private:
  HttpRetryWait FAvant;
};

// A window the program closes on its own once its work is over (this wait, a mail leaving, a
// synchronisation's progress) carries this property set to true.
inline constexpr const char* kProprieteTravail = "qvTravailEnCours";

// True while such a window is shown.
bool TravailEnCours();

// Runs AAction now, or once no such window is shown any more: a box it opens then never holds
// a wait or a run past its time. AContexte going first drops it.
void ApresLeTravail(QObject& AContexte, std::function<void()> AAction);

// The box shown during the wait (tests find it among the top-level widgets).
inline constexpr const char* kNomBoiteAttente = "BoiteAttenteService";
inline constexpr const char* kNomLabelAttente = "LabelAttente";

} // namespace qv::ui
