/*
 * Specialises the shared review window for cards by passing TTypeRevue::Cartes to its base, and
 * runs it modally.
 */
#include "windows/UCartesBancairesModal.h"

namespace qv {

TFormCartesBancairesModal::TFormCartesBancairesModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts)
    : TFormRevueBase(AOwner, ADm, APrompts, TTypeRevue::Cartes) {}

void TFormCartesBancairesModal::Executer(QWidget* AOwner, TDataModule1& ADm, const std::string& AInitialIban,
                                         ui::Prompts* APrompts) {
  TFormCartesBancairesModal f(AOwner, ADm, APrompts ? *APrompts : ui::CurrentPrompts());
  // When the start is refused, the window is never shown.
  if (!f.Demarrer(AInitialIban, false)) return;
  f.exec();
}

// The controller translates the focused grid row into an id.
long long TFormCartesBancairesModal::EcritureIdCourante() {
  return Controleur().EcritureIdLigne(viewDetail->FocusedRow());
}

} // namespace qv
