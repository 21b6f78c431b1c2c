/*
 * Runs the modal login windows in order and hands back a user only when the last one is accepted.
 */
#include "windows/ConnexionQuorvane.h"

#include "windows/FormConnexionOxb.h"
#include "windows/FormCreationAdminOxb.h"

#include <QDialog>

namespace qv {

bool TConnexionQuorvane::Executer(SQLite::Database* AConnection, TOxbUtilisateur& AUtilisateur) {
  // Cleared first so that every failing exit leaves an empty record, not the caller's old one.
  AUtilisateur = TOxbUtilisateur{};
  if (!AConnection) return false;
  TOxbSecurityUsers::EnsureSchema(AConnection);
  if (TOxbSecurityUsers::AdministrateurInitialRequis(AConnection)) {
    TFormCreationAdminOxb creation(nullptr, AConnection, EmailSociete(AConnection));
    if (creation.exec() != QDialog::Accepted) return false;
  }
  TFormConnexionOxb connexion(nullptr, AConnection);
  if (connexion.exec() != QDialog::Accepted) return false;
  AUtilisateur = connexion.Utilisateur();
  return true;
}

} // namespace qv
