#pragma once
// The user-management window: administrators create, edit, deactivate and delete the
// program's users. The decisions are the controller's; the window shows and asks.
#include "ui/DataGrid.h"
#include "ui/Prompts.h"
#include "windows/GestionUtilisateursControleur.h"

#include <QDialog>
#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qv {

class TGestionUtilisateurs : public QDialog {
  Q_OBJECT
public:
  // Refuses without a connection or below level 9 (message, no window); otherwise shows the
  // window modally and frees it.
  static void Ouvrir(SQLite::Database* AConnection, const std::string& ACurrentLogin, int ACurrentNiveau);

  explicit TGestionUtilisateurs(QWidget* AOwner, ui::Prompts& APrompts = ui::CurrentPrompts());
  void Init(SQLite::Database* AConnection, const std::string& ACurrentLogin);

  std::int64_t UserId() const { return FUserId; }

  // Handlers and routines.
  void FormShow();
  void lvUsersSelectItem(int ARow);
  void BtnNouveauClick() { ViderFiche(); }
  void BtnEnregistrerClick();
  void BtnSupprimerClick();
  void BtnFermerClick() { accept(); }
  void RemplirComboNiveau();
  int NiveauSelectionne() const;
  void SelectionnerNiveau(int ANiveau);
  void ChargerListe();
  void ViderFiche();
  void ChargerFiche(std::int64_t AUserId);

  // Controls.
  QLabel* LabelTitre = nullptr;
  ui::DataGridView* lvUsers = nullptr;
  QLineEdit* EditLogin = nullptr;
  QLineEdit* EditNom = nullptr;
  QLineEdit* EditFonction = nullptr;
  QLineEdit* EditEmail = nullptr;
  QLineEdit* EditMotDePasse = nullptr;
  QComboBox* ComboNiveau = nullptr;
  QLabel* LabelAidePwd = nullptr;
  QCheckBox* CheckActif = nullptr;
  QPushButton* BtnNouveau = nullptr;
  QPushButton* BtnSupprimer = nullptr;
  QPushButton* BtnEnregistrer = nullptr;
  QPushButton* BtnFermer = nullptr;
  ui::GridModel<TLigneUtilisateur>* ModelUsers = nullptr;

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  TGestionUtilisateursControleur Controleur() const;
  void Focaliser(TChampFiche AChamp);

  SQLite::Database* FConnection = nullptr;
  std::string FCurrentLogin;
  std::int64_t FUserId = 0;
  ui::Prompts& FPrompts;
  bool FMontree = false;
};

} // namespace qv
