/*
 * Declares the modal recovery dialog. The caller supplies the login and the masked address, and
 * learns from an accepted result that the password was reset.
 */
#pragma once
// The password-recovery window, opened from the login window once a code was mailed.
#include "ui/Prompts.h"

#include <QDialog>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qv {

class TFormRecuperationOxb : public QDialog {
  Q_OBJECT
public:
  TFormRecuperationOxb(QWidget* AOwner, SQLite::Database* AConnection, const std::string& ALogin,
                       const std::string& AEmailMasque, ui::Prompts& APrompts = ui::CurrentPrompts());

  // The login given at construction; no method changes it.
  const std::string& Login() const { return FLogin; }

  QLineEdit* EditCode = nullptr;
  QLineEdit* EditMotDePasse = nullptr;
  QLineEdit* EditConfirmation = nullptr;
  QCheckBox* CheckAfficher = nullptr;
  QPushButton* BtnReinitialiser = nullptr;
  QPushButton* BtnAnnuler = nullptr;

  void ValiderClick();

private:
  SQLite::Database* FConnection;
  // A copy, so the caller's string may go away; the connection and the prompts are borrowed and
  // must outlive the dialog.
  std::string FLogin;
  ui::Prompts& FPrompts;
};

} // namespace qv
