#pragma once
// The synchronisation run of the main window, without widgets: rights, the in-process
// guard, the machine-wide lock, the banks list and token it needs, the driver, the
// consent alerts and the report mail that every locked run sends. The window shows
// things through the view; a command run shows nothing.
#include "app/MainWindowState.h"

#include <string>

namespace qv {

class TDataModule1;

class TSyncRun {
public:
  TSyncRun(TDataModule1& ADm, TEtatFenetrePrincipale& AEtat, TVuePrincipale& AVue)
      : FDm(ADm), FEtat(AEtat), FVue(AVue) {}

  // One run; true when it completed or was skipped because another instance holds the
  // lock. AAutomatique: started by the command line (nothing is shown).
  bool LancerSynchro(bool AAutomatique);

  // The data module's progress event: ignored in the "synchro" command mode.
  void SyncProgressHandler(const std::string& AEtape);

  // Empties the data module's export memory tables.
  void ReinitialiserEcranExport();

  bool SyncEnCours() const { return FSyncEnCours; }

private:
  void Montrer(bool AAutomatique, const std::string& AMessage);
  void Avertir(bool AAutomatique, const std::string& AMessage);

  TDataModule1& FDm;
  TEtatFenetrePrincipale& FEtat;
  TVuePrincipale& FVue;
  bool FSyncEnCours = false;
};

} // namespace qv
