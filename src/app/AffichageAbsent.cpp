#include "app/AffichageAbsent.h"

#include "platform/ProgramFolder.h"
#include "store/DataModule.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

namespace qv {

namespace {

// A variable that is set but empty counts as absent.
bool Renseignee(const char* ANom) {
  const char* v = std::getenv(ANom);
  return v && *v;
}

} // namespace

bool AffichageDisponible() {
  const char* plateforme = std::getenv("QT_QPA_PLATFORM");
  const std::string liste = plateforme ? plateforme : "";
  if (liste.empty()) return Renseignee("DISPLAY") || Renseignee("WAYLAND_DISPLAY");
  // A list such as "wayland;xcb" is tried in order: one usable entry is enough.
  std::size_t debut = 0;
  for (;;) {
    // With "wayland;xcb" and only DISPLAY set, the first entry fails, debut moves to 8 and "xcb"
    // succeeds. Empty entries are passed over.
    const std::size_t fin = liste.find(';', debut);
    const std::string p = liste.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    if (p.rfind("xcb", 0) == 0) {
      if (Renseignee("DISPLAY")) return true;
    } else if (p.rfind("wayland", 0) == 0) {
      if (Renseignee("WAYLAND_DISPLAY")) return true;
    } else if (!p.empty()) {
      return true;
    }
    if (fin == std::string::npos) return false;
    debut = fin + 1;
  }
}

int RefuserSansAffichage(int argc, char** argv) {
  std::fprintf(stderr, "%s\n", kMessageSansAffichage);
  std::fflush(stderr);
  // A first start creates nothing for a run that cannot go on: the refusal goes to the log of
  // a database that is already there.
  std::error_code ec;
  if (!std::filesystem::exists(ProgramFolder() / "datas" / "VARIDAZ.db", ec)) return 1;
  QCoreApplication app(argc, argv);
  try {
    TDataModule1 dm;
    dm.DataModuleCreate();
    dm.LogOperation("PROGRAMME", "Demarrage sans affichage disponible : aucune fenetre ne peut s'ouvrir", "ECHEC",
                    "Application");
  } catch (const std::exception&) {
    // No database: the standard-error line is all that can be said.
  }
  return 1;
}

} // namespace qv
