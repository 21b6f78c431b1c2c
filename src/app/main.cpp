// The main block: the run's mode is decided from the arguments before any application
// object exists, so a command run needs no display and opens no window.
#include "app/AffichageAbsent.h"
#include "app/CommandLine.h"
#include "app/CommandMode.h"
#include "app/InteractiveRun.h"
#include "app/MainWindowState.h"
#include "app/StartupSequence.h"
#include "app/SyncRun.h"
#include "store/DataModule.h"
#include "sync/Providers.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace {

// The banks list is the window state's; the data module must not reach it once gone.
struct TDetacherBanques {
  ~TDetacherBanques() { qv::AttacherListeBanques(nullptr); }
};

int ExecuterCommande(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int codeRefus = qv::ModeExportCommandeDemande() ? -1 : 1;
  qv::TDataModule1 dm;
  try {
    dm.DataModuleCreate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Quorvane : %s\n", e.what());
    dm.LogOperation("PROGRAMME", std::string("Erreur au demarrage : ") + e.what(), "ECHEC", "Application");
    return qv::StatutSortieProcessus(codeRefus);
  }

  qv::TEtatFenetrePrincipale etat;
  TDetacherBanques detacher;
  qv::TVuePrincipale vue; // shows nothing
  qv::TSyncRun sync(dm, etat, vue);
  qv::TCommandMode mode(dm, etat, sync);
  qv::TStartupSequence demarrage(dm, etat, vue, mode, sync);
  qv::TCommandEvents evenements(mode);
  etat.OnTerminer = [] { QCoreApplication::exit(0); };

  if (!demarrage.FormCreate()) return qv::StatutSortieProcessus(etat.ExitCode);
  evenements.Poster(demarrage.MessageAPoster());
  app.exec();
  return qv::StatutSortieProcessus(etat.Termine ? etat.ExitCode : codeRefus);
}

} // namespace

int main(int argc, char** argv) {
  qv::DefinirArgumentsProgramme(argc, argv);
  if (qv::ModeCommandeSilencieuseDemandee()) return ExecuterCommande(argc, argv);
  if (!qv::AffichageDisponible()) return qv::RefuserSansAffichage(argc, argv);
  return qv::RunInteractive(argc, argv);
}
