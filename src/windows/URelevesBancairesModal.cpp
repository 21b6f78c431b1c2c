/*
 * Opens the shared review window in its statements mode, by giving TTypeRevue::Releves to the base
 * class, and enters the modal loop only when Demarrer returns true.
 */
#include "windows/URelevesBancairesModal.h"

namespace qv {

TFormRelevesBancairesModal::TFormRelevesBancairesModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts)
    : TFormRevueBase(AOwner, ADm, APrompts, TTypeRevue::Releves) {}

void TFormRelevesBancairesModal::Executer(QWidget* AOwner, TDataModule1& ADm, const std::string& AInitialIban,
                                          bool AHistoriqueComplet, ui::Prompts* APrompts) {
  TFormRelevesBancairesModal f(AOwner, ADm, APrompts ? *APrompts : ui::CurrentPrompts());
  if (!f.Demarrer(AInitialIban, AHistoriqueComplet)) return;
  f.exec();
}

} // namespace qv
