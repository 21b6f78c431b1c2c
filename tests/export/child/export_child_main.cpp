// A test program: runs one export of the store in QUORVANE_HOME (statement CSV, OFX or card
// journal) and, when asked, dies at a named step of a file's recording as under kill -9.
// Arguments: csv|ofx|journal FOLDER EXPORT|REEXPORT [STEP[#N]] (N: the Nth time, default 1).
#include "export/CardJournal.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"
#include "export/PointsArret.h"
#include "store/DataModule.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {
std::string gEtape;
int gFois = 1;
} // namespace

void qv::PointArretExport(const char* AEtape) {
  if (gEtape == AEtape && --gFois == 0) std::raise(SIGKILL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s csv|ofx|journal FOLDER MODE [STEP[#N]]\n", argv[0]);
    return 2;
  }
  const std::string format = argv[1], dossier = argv[2], mode = argv[3];
  if (argc > 4) {
    gEtape = argv[4];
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
