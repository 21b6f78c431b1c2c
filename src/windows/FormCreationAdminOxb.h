/*
 * Declares the modal dialog for the first administrator; an accepted result is its whole output,
 * as it has no accessor for the created user.
 */
#pragma once
// First access: the window that creates the initial administrator.
#include "ui/Prompts.h"

#include <QDialog>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qv {

class TFormCreationAdminOxb : public QDialog {
  Q_OBJECT
public:
  TFormCreationAdminOxb(QWidget* AOwner, SQLite::Database* AConnection, const std::string& AEmailDefaut,
                        ui::Prompts& APrompts = ui::CurrentPrompts());

  QLineEdit* EditLogin = nullptr;
  QLineEdit* EditNom = nullptr;
  QLineEdit* EditEmail = nullptr;
  QLineEdit* EditMotDePasse = nullptr;
  QLineEdit* EditConfirmation = nullptr;
  QCheckBox* CheckAfficher = nullptr;
  QPushButton* BtnCreer = nullptr;
  QPushButton* BtnQuitter = nullptr;

  // Public, so it can be called directly as well as by the BtnCreer click.
  void ValiderClick();

private:
  // Borrowed from the caller, like FPrompts below; both must outlive the dialog.
  SQLite::Database* FConnection;
  ui::Prompts& FPrompts;
};

} // namespace qv
