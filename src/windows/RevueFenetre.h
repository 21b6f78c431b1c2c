#pragma once
// The frame shared by the statements and cards review windows: two pages (selection and
// result), the recap and detail grids, the search row and the export buttons. The window
// only shows and asks; TRevueControleur decides.
#include "ui/DataGrid.h"
#include "ui/OptionalDateEdit.h"
#include "ui/Prompts.h"
#include "windows/RevueControleur.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace qv {

class TFormRevueBase : public QDialog {
  Q_OBJECT
public:
  TFormRevueBase(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts, TTypeRevue AType);
  ~TFormRevueBase() override;

  TRevueControleur& Controleur() { return FControleur; }
  // FormShow. False when the window must close at once (no connection, or an error).
  bool Demarrer(const std::string& AInitialIban, bool AHistoriqueComplet);

  // The window's operations used by the export commands and the corrections.
  std::string IbanSelectionne() const { return FControleur.IbanSelectionne(); }
  void Charger();

  QStackedWidget* pcPages = nullptr;
  QWidget* tsSelection = nullptr;
  QWidget* tsResultat = nullptr;
  QLabel* LabelCompte = nullptr;
  QComboBox* cbCompte = nullptr;
  ui::OptionalDateEdit* edDateMin = nullptr;
  ui::OptionalDateEdit* edDateMax = nullptr;
  QCheckBox* chkReexport = nullptr;
  QPushButton* BtnGo = nullptr;
  QPushButton* BtnFermerSelection = nullptr;
  QPushButton* BtnNouvelleSelection = nullptr;
  QPushButton* BtnModifier = nullptr;    // cards only
  QPushButton* BtnSupprimer = nullptr;   // cards only
  QPushButton* BtnCorrections = nullptr; // cards only
  QLineEdit* EditFiltreLibelle = nullptr;
  QLineEdit* EditFiltreMontantMini = nullptr;
  QLineEdit* EditFiltreMontantMaxi = nullptr;
  QPushButton* BtnEffacerFiltres = nullptr;
  QLineEdit* EditRepertoire = nullptr;
  QPushButton* BtnParcourir = nullptr;
  QPushButton* BtnExportCSV = nullptr;
  QPushButton* BtnExport2 = nullptr;     // "Export OFX" or "Export compta"
  QPushButton* BtnFermerResultat = nullptr;
  QLabel* LabelAvertissement = nullptr;
  ui::DataGridView* viewRecap = nullptr;
  ui::DataGridView* viewDetail = nullptr;

  // Handlers (public so tests can call them as the buttons do).
  void BtnGoClick();
  void BtnNouvelleSelectionClick();
  void BtnEffacerFiltresClick();
  void BtnExportCSVClick();
  void BtnExport2Click();
  void BtnModifierClick();
  void BtnSupprimerClick();
  void BtnCorrectionsClick();
  void BtnParcourirClick();

protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
  void Construire();
  void Synchroniser(); // controller -> widgets
  void Garder(const std::function<void()>& AAction);

  TDataModule1& FDm;
  ui::Prompts& FPrompts;
  TRevueControleur FControleur;
  bool FSynchro = false; // widgets being updated from the controller
};

} // namespace qv
