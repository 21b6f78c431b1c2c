#pragma once
// The idle close of the main window: the activity that restarts the idle time, the
// suspension counter around modal work, the at-rest rule and the 30-second tick that
// decides the close. Only QtCore: the window reports its state at each tick.
#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class QEvent;

namespace qv {

inline constexpr int kIntervalleInactiviteMs = 30000;

// What the main window is doing at a tick.
struct TEtatRepos {
  bool ModeCommande = false;
  bool SyncEnCours = false;
  bool FenetreModale = false;     // a modal window is open somewhere in the application
  bool PageTraitement = true;     // the "Traitement" page is shown
  bool GrilleComptesVisible = true; // the accounts grid and its panel exist and are visible
};

class TInactivite {
public:
  // Milliseconds that never go back; the program's tick counter unless a test gives one.
  using THorloge = std::function<std::int64_t()>;
  explicit TInactivite(THorloge AHorloge = {});
  // Replaces the tick source (tests) and restarts the idle time on it.
  void DefinirHorloge(THorloge AHorloge);

  // FInactiviteMinutes, clamped to 0..1440; 0 switches the close off.
  void Configurer(int AMinutes);
  int Minutes() const { return FInactiviteMinutes; }

  void ReinitialiserInactivite();
  void SuspendreInactivite();
  void ReprendreInactivite();
  int Suspension() const { return FSuspensionInactivite; }
  bool FermetureEnCours() const { return FFermetureInactiviteEnCours; }
  std::int64_t DerniereActivite() const { return FDerniereActiviteTick; }

  bool FichePrincipaleAuRepos(const TEtatRepos& AEtat) const;
  // One tick. Not at rest: the idle time restarts. At rest for the configured minutes:
  // the close begins (true, once).
  bool Tick(const TEtatRepos& AEtat);

  // "Fermeture automatique apres N minute(s) sans activite sur la fiche principale"
  std::string MessageFermeture() const;

private:
  THorloge FHorloge;
  int FInactiviteMinutes = 0;
  std::int64_t FDerniereActiviteTick = 0;
  int FSuspensionInactivite = 0;
  bool FFermetureInactiviteEnCours = false;
};

// Suspends the idle close for its lifetime.
class TSuspensionInactivite {
public:
  explicit TSuspensionInactivite(TInactivite& AInactivite) : F(AInactivite) { F.SuspendreInactivite(); }
  ~TSuspensionInactivite() { F.ReprendreInactivite(); }
  TSuspensionInactivite(const TSuspensionInactivite&) = delete;
  TSuspensionInactivite& operator=(const TSuspensionInactivite&) = delete;

private:
  TInactivite& F;
};

// Key presses, mouse button presses (client and frame) and wheel turns, whatever window
// they are for; mouse moves and key releases are not.
bool EstActivite(const QEvent* AEvent);

// Installed on the application object: records activity, never swallows an event.
class TFiltreActivite : public QObject {
public:
  explicit TFiltreActivite(TInactivite& AInactivite, QObject* AParent = nullptr)
      : QObject(AParent), F(AInactivite) {}
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  TInactivite& F;
};

} // namespace qv
