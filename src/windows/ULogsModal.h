#pragma once
// The operation-log window: the newest lines of the log, and their .xlsx copy.
#include "ui/DataGrid.h"
#include "ui/Prompts.h"
#include "windows/LogsControleur.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace qv {

class TFormLogsModal : public QDialog {
  Q_OBJECT
public:
  TFormLogsModal(QWidget* AOwner, TDataModule1& ADm, ui::Prompts& APrompts = ui::CurrentPrompts());
  ~TFormLogsModal() override;

  // Level 9 only: below it the refusal is shown and no window opens.
  static void Executer(QWidget* AOwner, TDataModule1& ADm, ui::Prompts* APrompts = nullptr);

  TLogsControleur& Controleur() { return FControleur; }
  bool Demarrer(); // FormShow; false when the window must close at once

  QPushButton* BtnRafraichir = nullptr;
  QPushButton* BtnExporterXLSX = nullptr;
  ui::DataGridView* GridLogs = nullptr;
  QLabel* LabelTotal = nullptr;
  QPushButton* BtnFermer = nullptr;

  void BtnRafraichirClick();
  void BtnExporterXLSXClick();

private:
  void Synchroniser();

  ui::Prompts& FPrompts;
  TLogsControleur FControleur;
};

} // namespace qv
