#pragma once
// The card line edit dialog: date, value date, both labels and the amount.
#include "ui/Prompts.h"

#include <QDate>
#include <QDialog>
#include <string>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;

namespace qv {

class TFormModifierCarteModal : public QDialog {
  Q_OBJECT
public:
  TFormModifierCarteModal(QWidget* AOwner, ui::Prompts& APrompts = ui::CurrentPrompts());

  // Shows the dialog modally; true (and the arguments updated) when saved.
  static bool Executer(QWidget* AOwner, QDate& ADateEcriture, std::string& ADateValeur,
                       std::string& ALibelleOriginal, std::string& ALibelleBridgeIO, double& AMontant,
                       ui::Prompts* APrompts = nullptr);

  void Initialiser(const QDate& ADateEcriture, const std::string& ADateValeur, const std::string& ALibelleOriginal,
                   const std::string& ALibelleBridgeIO, double AMontant);
  // The values after OK.
  void Lire(QDate& ADateEcriture, std::string& ADateValeur, std::string& ALibelleOriginal,
            std::string& ALibelleBridgeIO, double& AMontant) const;

  QDateEdit* DateEcriture = nullptr;
  QDateEdit* DateValeur = nullptr;
  QCheckBox* ChkDateValeur = nullptr;
  QLineEdit* EditOriginal = nullptr;
  QLineEdit* EditBridgeIO = nullptr;
  QLineEdit* EditMontant = nullptr;
  QPushButton* BtnEnregistrer = nullptr;
  QPushButton* BtnAnnuler = nullptr;

  void BtnEnregistrerClick();

private:
  ui::Prompts& FPrompts;
  double FMontant = 0;
};

} // namespace qv
