/*
 * Declares a modal dialog that pairs its widgets with a controller it owns; Executer is the
 * one-call entry, while Demarrer loads the data and has to come before exec.
 */
#pragma once
// The users that the company's account holds at the aggregation service.
#include "ui/DataGrid.h"
#include "ui/Prompts.h"
#include "windows/LogsControleur.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {

class TFormBridgeUsersModal : public QDialog {
  Q_OBJECT
public:
  TFormBridgeUsersModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts = ui::CurrentPrompts());
  // Detaches the grid from the controller's model before the members go.
  ~TFormBridgeUsersModal() override;

  static void Executer(QWidget* AOwner, TDataModule1& ADm, const std::string& AUtilisateurInitial,
                       ui::Prompts* APrompts = nullptr);

  TBridgeUsersControleur& Controleur() { return FControleur; }
  void Demarrer(const std::string& AUtilisateurInitial); // FormShow

  QLineEdit* EditUtilisateur = nullptr;
  QPushButton* BtnCreer = nullptr;
  QPushButton* BtnRafraichir = nullptr;
  ui::DataGridView* GridUsers = nullptr;
  QLabel* LabelInfo = nullptr;
  QPushButton* BtnFermer = nullptr;

  void BtnRafraichirClick();
  void BtnCreerClick();

private:
  void Rafraichir();

  // Held by reference: the prompts object must outlive the window.
  ui::Prompts& FPrompts;
  TBridgeUsersControleur FControleur;
};

} // namespace qv
