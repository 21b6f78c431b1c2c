// The main block: the run's mode is decided from the arguments before any application
// object exists, so a command run needs no display and opens no window.
#include "app/AffichageAbsent.h"
#include "app/AideCommande.h"
#include "app/CommandLine.h"
#include "app/CommandMode.h"
#include "app/InteractiveRun.h"
#include "app/LigneErreurCommande.h"
#include "app/MainWindowState.h"
#include "app/StartupSequence.h"
#include "app/SyncRun.h"
#include "store/DataModule.h"
#include "store/TexteErreur.h"
#include "sync/Providers.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

// The banks list is the window state's; the data module must not reach it once gone.
struct TDetacherBanques {
  ~TDetacherBanques() { qv::AttacherListeBanques(nullptr); }
};

int ExecuterCommande(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool exporter = qv::ModeExportCommandeDemande();
  const int codeRefus = exporter ? -1 : 1;
  // Every refusal and failure is said on standard error too, with the text of its log line.
  qv::TLigneErreurCommande ligne;
  qv::TDataModule1 dm;
  dm.FOnLogOperation = [&ligne](const std::string& AOperation, const std::string& AMessage,
                                const std::string& AResultat, const std::string&) {
    ligne.Noter(AOperation, AMessage, AResultat);
  };
  const auto fin = [&](int ACode) {
    if (ACode < 0 || (!exporter && ACode != 0)) ligne.Ecrire();
    return qv::StatutSortieProcessus(ACode);
  };
  try {
    dm.DataModuleCreate();
  } catch (const qv::TErreurDemarrage&) {
    return fin(codeRefus); // logged where it was raised
  } catch (const std::exception& e) {
    dm.LogOperation("PROGRAMME", "Erreur au demarrage : " + qv::TexteErreur(e), "ECHEC", "Application");
    return fin(codeRefus);
  }

  qv::TEtatFenetrePrincipale etat;
  TDetacherBanques detacher;
  qv::TVuePrincipale vue; // shows nothing
  qv::TSyncRun sync(dm, etat, vue);
  qv::TCommandMode mode(dm, etat, sync);
  qv::TStartupSequence demarrage(dm, etat, vue, mode, sync);
  qv::TCommandEvents evenements(mode);
  etat.OnTerminer = [] { QCoreApplication::exit(0); };

  if (!demarrage.FormCreate()) return fin(etat.ExitCode);
  evenements.Poster(demarrage.MessageAPoster());
  app.exec();
  return fin(etat.Termine ? etat.ExitCode : codeRefus);
}

} // namespace

int main(int argc, char** argv) {
  qv::DefinirArgumentsProgramme(argc, argv);
  if (std::string texte; qv::AideOuVersionDemandee(qv::ArgumentsProgramme(), texte)) {
    // Output that cannot be written (a full disk, a closed pipe) is a failure, said on stderr.
    if (std::fputs(texte.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "Quorvane : écriture impossible sur la sortie standard : %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  if (qv::ModeCommandeSilencieuseDemandee()) return ExecuterCommande(argc, argv);
  if (!qv::AffichageDisponible()) return qv::RefuserSansAffichage(argc, argv);
  return qv::RunInteractive(argc, argv);
}
