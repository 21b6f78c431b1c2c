// A test program: runs one export of the store in QUORVANE_HOME (statement CSV, OFX or card
// journal) and, when asked, dies at a named step of a file's recording as under kill -9, or
// has the system call of that step fail as on a full disk.
// Arguments: csv|ofx|journal FOLDER EXPORT|REEXPORT [[!]STEP[#N]] (N: the Nth time, default 1;
// "!": the step fails with ENOSPC instead).
#include "export/CardJournal.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"
#include "export/PointsArret.h"
#include "store/DataModule.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {
std::string gEtape;
int gFois = 1;
bool gEchec = false;
} // namespace

void qv::PointArretExport(const char* AEtape) {
  if (!gEchec && gEtape == AEtape && --gFois == 0) std::raise(SIGKILL);
}

int qv::ErreurInjecteeExport(const char* AEtape) {
  return gEchec && gEtape == AEtape && --gFois == 0 ? ENOSPC : 0;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s csv|ofx|journal FOLDER MODE [[!]STEP[#N]]\n", argv[0]);
    return 2;
  }
  const std::string format = argv[1], dossier = argv[2], mode = argv[3];
  if (argc > 4) {
    gEtape = argv[4];
    gEchec = !gEtape.empty() && gEtape[0] == '!';
    if (gEchec) gEtape.erase(0, 1);
    if (const auto p = gEtape.find('#'); p != std::string::npos) {
      gFois = std::atoi(gEtape.c_str() + p + 1);
      gEtape.resize(p);
    }
  }
  try {
    qv::TDataModule1 dm;
    dm.DataModuleCreate();
    dm.user_courant_login = "alice";
    dm.user_courant_niveau = 9;
    const bool cartes = format == "journal";
    qv::ChargerExportEnMemTable(dm, "", "", "", "", mode == "REEXPORT", cartes ? "CARD" : "NOCARD");
    int lignes = 0, fichiers = 0;
    if (format == "csv") {
      lignes = qv::ExporterCSVCompte(dm, "", dossier, "", "", mode, false);
    } else if (format == "ofx") {
      std::string erreur;
      lignes = qv::ExporterRelevesOFXSilencieux(&dm.Db(), &dm.FDMemTableExport, dossier, mode, "alice", fichiers,
                                                erreur);
      if (lignes < 0) throw std::runtime_error(erreur);
    } else {
      lignes = qv::ExporterComptableCartes(dm, "CB", "5112", dossier, mode, fichiers);
    }
    std::printf("%d\n", lignes);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
