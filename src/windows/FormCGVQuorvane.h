#pragma once
// The terms-of-sale window, in acceptance mode (start-up) or consultation mode (main window).
#include "ui/Prompts.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qv {

class TFormCGVQuorvane : public QDialog {
  Q_OBJECT
public:
  TFormCGVQuorvane(QWidget* AOwner, bool AExigerAcceptation, ui::Prompts& APrompts = ui::CurrentPrompts());

  bool ExigeAcceptation() const { return FExigerAcceptation; }
  // Each says so when its address is not set in the installation settings.
  void OuvrirOxbrel();
  void OuvrirBridge();

  QLabel* LabelTitre = nullptr;
  QLabel* LabelInfo = nullptr;
  QPlainTextEdit* MemoCGV = nullptr;
  QWidget* PanelBoutons = nullptr;
  QPushButton* BtnOxbrel = nullptr;
  QPushButton* BtnBridge = nullptr;
  QPushButton* BtnAction = nullptr;
  QPushButton* BtnRefuser = nullptr; // acceptance mode only

protected:
  void resizeEvent(QResizeEvent* AEvent) override;

private:
  void Disposer();
  void OuvrirLien(const std::string& AUrl, const char* AQuoi);
  bool FExigerAcceptation;
  ui::Prompts& FPrompts;
};

// Builds, shows modally and frees the window; true when it closed with the OK result.
bool AfficherFenetreCGVQuorvane(QWidget* AOwner, bool AExigerAcceptation, ui::Prompts& APrompts);

// Opens an address of the installation settings in the browser; only http and https.
bool OuvrirAdresseWeb(const std::string& AUrl);

} // namespace qv
