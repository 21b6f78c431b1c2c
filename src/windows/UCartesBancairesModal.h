#pragma once
// The card transactions review window, with the card journal and the line corrections.
#include "windows/RevueFenetre.h"

namespace qv {

class TFormCartesBancairesModal : public TFormRevueBase {
  Q_OBJECT
public:
  TFormCartesBancairesModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts = ui::CurrentPrompts());

  // Shows the window modally. "": selection page; an IBAN: full history of that card.
  static void Executer(QWidget* AOwner, TDataModule1& ADm, const std::string& AInitialIban,
                       ui::Prompts* APrompts = nullptr);

  QPushButton* BtnExportComptable() const { return BtnExport2; }
  // ecriture_id of the focused detail line, 0 when none.
  long long EcritureIdCourante();
};

} // namespace qv
