#pragma once
// The three-field dialog of the accounts grid: owner name, initial balance and its date;
// the validator keeps it open on a refusal.
#include "app/MainWindowController.h"

#include <QDialog>

#include <functional>
#include <string>

class QLineEdit;

namespace qv {
namespace ui {
class Prompts;
}

class TDialogueSocieteSolde : public QDialog {
public:
  using TValidateur = std::function<std::string(const TSaisieSociete&)>;
  TDialogueSocieteSolde(QWidget* AOwner, const TSaisieSociete& ASaisie, TValidateur AValider, ui::Prompts& APrompts);
  TSaisieSociete Saisie() const;
  void accept() override;

  QLineEdit* EditNom() const { return FNom; }
  QLineEdit* EditSolde() const { return FSolde; }
  QLineEdit* EditDate() const { return FDate; }

private:
  TValidateur FValider;
  ui::Prompts& FPrompts;
  QLineEdit* FNom = nullptr;
  QLineEdit* FSolde = nullptr;
  QLineEdit* FDate = nullptr;
};

} // namespace qv
