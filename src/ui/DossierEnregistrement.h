#pragma once
// Where the save dialogs open: the folder of the last file saved through one during this
// run, else the program's datas/ folder (never the process's working folder).
#include <string>

namespace qv::ui {

// The folder a save dialog starts in.
std::string DossierEnregistrement();
// ANom inside that folder: what a save dialog proposes.
std::string CheminEnregistrementPropose(const std::string& ANom);
// Remembers the folder of a file the user chose to save.
void RetenirDossierEnregistrement(const std::string& AFichier);
// Forgets it (tests).
void OublierDossierEnregistrement();

} // namespace qv::ui
