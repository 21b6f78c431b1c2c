/*
 * Keeps one remembered folder for the whole run and tests it on each read, so a folder deleted
 * meanwhile gives way to datas/ without being forgotten.
 */
#include "ui/DossierEnregistrement.h"

#include "platform/ProgramFolder.h"

#include <filesystem>

namespace qv::ui {

namespace fs = std::filesystem;

namespace {
// Windows use it on the user-interface thread only.
fs::path& Dernier() {
  static fs::path dernier;
  return dernier;
}
} // namespace

std::string DossierEnregistrement() {
  std::error_code ec;
  if (!Dernier().empty() && fs::is_directory(Dernier(), ec)) return Dernier().string();
  return (ProgramFolder() / "datas").string();
}

std::string CheminEnregistrementPropose(const std::string& ANom) {
  return (fs::path(DossierEnregistrement()) / ANom).string();
}

void RetenirDossierEnregistrement(const std::string& AFichier) {
  const fs::path dossier = fs::path(AFichier).parent_path();
  // A bare file name has an empty parent, so the earlier folder is kept.
  if (!dossier.empty()) Dernier() = dossier;
}

void OublierDossierEnregistrement() { Dernier().clear(); }

} // namespace qv::ui
