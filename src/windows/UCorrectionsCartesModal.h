#pragma once
// The list of card corrections, before and after values, and their restore.
#include "ui/Prompts.h"
#include "windows/CorrectionsCartes.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace qv {

class TFormCorrectionsCartesModal : public QDialog {
  Q_OBJECT
public:
  TFormCorrectionsCartesModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts = ui::CurrentPrompts());

  static void Executer(QWidget* AOwner, TDataModule1& ADm, ui::Prompts* APrompts = nullptr);

  TCorrectionsControleur& Controleur() { return FControleur; }
  bool Demarrer(); // FormShow; false when the window must close at once

  QLabel* LabelAide = nullptr;
  QTreeWidget* lvCorrections = nullptr;
  QLabel* LabelAvant[5] = {};
  QLabel* LabelApres[5] = {};
  QLabel* LabelTotal = nullptr;
  QPushButton* BtnRestaurer = nullptr;
  QPushButton* BtnFermer = nullptr;

  void BtnRestaurerClick();

private:
  void RemplirListe();
  void AjusterColonnes();
  static constexpr int kCaracteresParColonne = 32; // a longer label is cut, its tooltip whole
  void AfficherSelection();

  ui::Prompts& FPrompts;
  TCorrectionsControleur FControleur;
};

} // namespace qv
