/*
 * Declares the company window, used in three steps: construct it, call Init, then show it.
 * Enregistre() afterwards tells whether the record was written.
 */
#pragma once
// The company window: identity, report e-mail, export folder and console code. Loading and
// saving are the core's (TIdentificationSociete::ChargerEcran / EnregistrerEcran).
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "ui/Prompts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv {

class TFormIdentificationSociete : public QDialog {
  Q_OBJECT
public:
  explicit TFormIdentificationSociete(QWidget* AOwner, ui::Prompts& APrompts = ui::CurrentPrompts());
  void Init(TDataModule1& ADataModule);
  // Goes back to false at each Init; a cancelled or refused save leaves it unchanged.
  bool Enregistre() const { return FEnregistre; }

  // Reads the record into the edits, replacing their text; showEvent calls it at the first
  // showing.
  void FormShow();
  void BtnEnregistrerClick();
  void BtnAnnulerClick() { reject(); }
  void BtnChoisirRepertoireClick();
  TSocieteEcran Ecran() const; // the edits' texts as typed

  QLabel* LabelTitre = nullptr;
  QLineEdit* EditRaisonSociale = nullptr;
  QLineEdit* EditSiret = nullptr;
  QLineEdit* EditAdresse = nullptr;
  QLineEdit* EditCodePostal = nullptr;
  QLineEdit* EditVille = nullptr;
  QLineEdit* EditTelephone = nullptr;
  QLineEdit* EditEmail = nullptr;
  QLineEdit* EditContactNom = nullptr;
  QLineEdit* EditContactEmail = nullptr;
  QLineEdit* EditRepertoireExport = nullptr;
  QPushButton* BtnChoisirRepertoire = nullptr;
  QLineEdit* EditCodeSecuriteConsole = nullptr;
  QPlainTextEdit* MemoInfo = nullptr;
  QPushButton* BtnEnregistrer = nullptr;
  QPushButton* BtnAnnuler = nullptr;

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  // Not owned, and null until Init; the methods that use it test it first.
  TDataModule1* FDataModule = nullptr;
  ui::Prompts& FPrompts;
  bool FEnregistre = false;
  // Set at the first showing and never reset, so one window object loads itself from showEvent
  // once, even if Init is called again.
  bool FMontree = false;
};

} // namespace qv
