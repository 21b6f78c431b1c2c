#pragma once
// A start without any command keyword needs a display; without one the program says so
// in French and ends with status 1 instead of letting the windowing layer abort.
namespace qv {

// Whether the windowing layer the run would use can reach a display: an X11 or Wayland
// platform (the default) needs DISPLAY or WAYLAND_DISPLAY; other platforms (offscreen, vnc...) need none.
bool AffichageDisponible();

// Writes the standard-error line, logs the refusal when the database can be opened,
// and gives the process status (1).
int RefuserSansAffichage(int argc, char** argv);

inline constexpr const char* kMessageSansAffichage =
    "Quorvane : aucun affichage disponible ; pour une exécution sans fenêtre : quorvane synchro CODE ou "
    "quorvane export ...";

} // namespace qv
