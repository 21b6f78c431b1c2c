#pragma once
// What the main window's command-mode road shares without any widget: its fields that
// the start-up, the synchronisation run and the command handlers read and write, and the
// view through which an interactive window shows things. A command run uses the view as
// it is, where every call does nothing.
#include "store/OxbSecurityUsers.h"
#include "sync/Providers.h"

#include <QDateTime>
#include <functional>
#include <string>

namespace qv {

// The window side. Defaults show nothing, so command runs never wait for a person.
class TVuePrincipale {
public:
  virtual ~TVuePrincipale() = default;
  virtual void AfficherMessage(const std::string& AMessage) {}
  // An error or a refusal (the warning icon); a message otherwise.
  virtual void AfficherAvertissement(const std::string& AMessage) { AfficherMessage(AMessage); }
  virtual void AfficherFenetreSync() {}
  virtual void MajFenetreSync(const std::string& AEtape) {}
  virtual void FermerFenetreSync() {}
  virtual void RafraichirFenetreComptes() {}
  virtual void AfficherStatutSync() {}
  virtual void CurseurSablier() {}
  virtual void CurseurNormal() {}
  virtual void SuspendreInactivite() {}
  virtual void ReprendreInactivite() {}
  virtual void DefinirTitre(const std::string& ATitre) {}
  // The login sequence; false when the window was closed before authentication.
  virtual bool Connexion(TOxbUtilisateur& AUtilisateur) { return false; }
};

// Fields of the main window used on the command road.
struct TEtatFenetrePrincipale {
  bool FModeSynchroCommande = false;
  bool FModeExportCommande = false;
  QDateTime FDebutCreation;    // start instant of the window's creation
  std::string Edit1;           // the company's external user id at the service
  std::string Edit2;           // the current access token (never shown, never logged)
  TListeBanques FDMemTable1;   // the banks list
  int ExitCode = 0;            // process exit code (-1 stands for a failure)
  bool Termine = false;        // the run was asked to end
  std::function<void()> OnTerminer; // asks the event loop to end, when one runs

  bool ModeCommande() const { return FModeSynchroCommande || FModeExportCommande; }
  void Terminer(int ACode) {
    ExitCode = ACode;
    Termine = true;
    if (OnTerminer) OnTerminer();
  }
};

} // namespace qv
