#pragma once
// The options of the card accounting journal: journal code and card or cash account, typed
// at every export.
#include "ui/Prompts.h"

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace qv {

class TFormExportComptableCartesOptions : public QDialog {
  Q_OBJECT
public:
  TFormExportComptableCartesOptions(QWidget* AOwner, ui::Prompts& APrompts = ui::CurrentPrompts());

  // Builds the dialog, shows it modally and frees it: true with both values when confirmed,
  // false with both empty otherwise.
  static bool Executer(QWidget* AOwner, std::string& ACodeJournal, std::string& ACompte511,
                       ui::Prompts* APrompts = nullptr);

  QLineEdit* EditJournal = nullptr;
  QLineEdit* EditCompte = nullptr;
  QPushButton* BoutonExporter = nullptr;
  QPushButton* BoutonAnnuler = nullptr;
  std::string CodeJournal, Compte511; // set when the dialog closes with OK

  void BoutonExporterClick();

private:
  ui::Prompts& FPrompts;
};

} // namespace qv
