#pragma once
// The statements review window: every account that is not a card account.
#include "windows/RevueFenetre.h"

namespace qv {

class TFormRelevesBancairesModal : public TFormRevueBase {
  Q_OBJECT
public:
  TFormRelevesBancairesModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts = ui::CurrentPrompts());

  // Shows the window modally. ("", false): selection page; (iban, true): full history of it.
  static void Executer(QWidget* AOwner, TDataModule1& ADm, const std::string& AInitialIban, bool AHistoriqueComplet,
                       ui::Prompts* APrompts = nullptr);

  QPushButton* BtnExportOFX() const { return BtnExport2; }
};

} // namespace qv
