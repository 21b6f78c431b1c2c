/*
 * Declares the modal login dialog: run it, and if it was accepted, read the user it identified.
 */
#pragma once
// The login window.
#include "store/OxbSecurityUsers.h"
#include "ui/Prompts.h"

#include <QDialog>
#include <SQLiteCpp/SQLiteCpp.h>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qv {

class TFormConnexionOxb : public QDialog {
  Q_OBJECT
public:
  TFormConnexionOxb(QWidget* AOwner, SQLite::Database* AConnection, ui::Prompts& APrompts = ui::CurrentPrompts());

  // Meaningful after an accepted exec(); it refers to a member, so copy it if it must outlive the
  // dialog.
  const TOxbUtilisateur& Utilisateur() const { return FUtilisateur; }

  QLineEdit* EditLogin = nullptr;
  QLineEdit* EditMotDePasse = nullptr;
  QCheckBox* CheckAfficher = nullptr;
  QPushButton* BtnOublie = nullptr;
  QPushButton* BtnConnexion = nullptr;
  QPushButton* BtnQuitter = nullptr;

  void ConnexionClick();
  void OublieClick();

private:
  // Not owned; it must stay valid while the dialog lives.
  SQLite::Database* FConnection;
  ui::Prompts& FPrompts;
  TOxbUtilisateur FUtilisateur;
};

} // namespace qv
