#pragma once
// The unattended command runs of the main window, without widgets: the console-code
// check, the failure report, the two command handlers and the export run. Each handler
// ends the run through the window state with its exit code.
#include "app/CommandLine.h"
#include "app/MainWindowState.h"

#include <QDateTime>
#include <QEvent>
#include <QObject>

#include <string>

namespace qv {

class TDataModule1;
class TSyncRun;

// The two private messages posted to the main window at the end of its creation.
inline constexpr int kWMSynchroCommande = 0x81A1;
inline constexpr int kWMExportCommande = 0x81A2;
QEvent::Type TypeEvenementCommande(int AMessage);

// The process exit status of a run's exit code: -1 (failure) is 255, counts are clamped
// to 0..254 (the exact count is in the log).
int StatutSortieProcessus(int ACode);

class TCommandMode {
public:
  TCommandMode(TDataModule1& ADm, TEtatFenetrePrincipale& AEtat, TSyncRun& ASync)
      : FDm(ADm), FEtat(AEtat), FSync(ASync) {}

  // Console code typed after the keyword against the company's stored code.
  bool VerifierCodeSecuriteCommande(std::string& AErreur);
  // The failure report of a refused command run; never raises.
  void EnvoyerRapportEchecCommande(const std::string& ADetail, const QDateTime& ADebut);

  // Handlers of the two private messages; each ends the run.
  void WMSynchroCommande();
  void WMExportCommande();

  // Lines written, 0 when nothing matched, -1 on a failure. Database errors while the
  // arguments are resolved propagate.
  int LancerExportCommande();

  // Ends the run with the code when a handler could not end it itself.
  void TerminerSurErreur(int ACode);

private:
  TDataModule1& FDm;
  TEtatFenetrePrincipale& FEtat;
  TSyncRun& FSync;
};

// Receives the posted private messages once the event loop runs.
class TCommandEvents : public QObject {
public:
  explicit TCommandEvents(TCommandMode& AMode) : FMode(AMode) {}
  bool event(QEvent* AEvent) override;
  // Posts the message to this receiver (handled when the loop runs).
  void Poster(int AMessage);

private:
  TCommandMode& FMode;
};

} // namespace qv
