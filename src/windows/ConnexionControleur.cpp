/*
 * Carries out the steps behind signing in, creating the first administrator and resetting a
 * forgotten password, without touching any widget. Inputs are checked first, then
 * TOxbSecurityUsers does the work on FConnection, and failures are told through FPrompts. The
 * returned structure tells the caller what to do next: close, move the focus, empty the password
 * or open the recovery step. A reset takes two calls: Oublie creates and mails a code, then
 * ValiderRecuperation applies it with the new password.
 */
#include "windows/ConnexionControleur.h"

#include "platform/Text.h"
#include "store/OKMail.h"

#include <exception>

namespace qv {

// Reads the row with the lowest societe_id. A null connection, an empty table, a NULL email and a
// database error all give an empty string, so callers need no handler of their own.
std::string EmailSociete(SQLite::Database* AConnection) {
  if (!AConnection) return {};
  try {
    SQLite::Statement q(*AConnection, "SELECT email FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1");
    if (q.executeStep() && !q.getColumn(0).isNull()) return Trim(q.getColumn(0).getString());
  } catch (const std::exception&) {
  }
  return {};
}

bool TConnexionControleur::EmailRecuperationValide(const std::string& AEmail) {
  const std::string e = Trim(AEmail);
  const auto at = e.find('@');
  return at != std::string::npos && at >= 1;
}

TIssueSaisie TConnexionControleur::ValiderCreation(const std::string& ALogin, const std::string& ANom,
                                                   const std::string& AEmail, const std::string& AMotDePasse,
                                                   const std::string& AConfirmation) {
  TIssueSaisie issue;
  if (!EmailRecuperationValide(AEmail)) {
    FPrompts.Warning("Une adresse email valide est obligatoire pour recuperer le mot de passe.");
    issue.Focus = TChampSaisie::Email;
    return issue;
  }
  // Compared here because CreerAdministrateurInitial receives only one of the two passwords.
  if (AMotDePasse != AConfirmation) {
    FPrompts.Warning("Les deux mots de passe sont differents.");
    issue.Focus = TChampSaisie::Confirmation;
    return issue;
  }
  std::string erreur;
  if (!TOxbSecurityUsers::CreerAdministrateurInitial(FConnection, ALogin, ANom, AEmail, AMotDePasse, erreur)) {
    FPrompts.Warning("Creation impossible :\r\n" + erreur);
    return issue;
  }
  issue.Fermer = true;
  return issue;
}

TIssueSaisie TConnexionControleur::Connexion(const std::string& ALogin, const std::string& AMotDePasse,
                                             TOxbUtilisateur& AUtilisateur) {
  TIssueSaisie issue;
  AUtilisateur = TOxbUtilisateur{};
  std::string erreur;
  if (TOxbSecurityUsers::Authentifier(FConnection, ALogin, AMotDePasse, AUtilisateur, erreur)) {
    issue.Fermer = true;
    return issue;
  }
  // Emptied again after a failure, so nothing Authentifier may have written reaches the caller as
  // a signed-in user.
  AUtilisateur = TOxbUtilisateur{};
  FPrompts.Warning(erreur);
  issue.ViderMotDePasse = true;
  issue.Focus = TChampSaisie::MotDePasse;
  return issue;
}

TDemandeRecuperation TConnexionControleur::Oublie(const std::string& ALogin) {
  TDemandeRecuperation demande;
  const std::string login = Trim(ALogin);
  if (login.empty()) {
    FPrompts.Warning("Saisissez d'abord votre identifiant utilisateur.");
    demande.Focus = TChampSaisie::Login;
    return demande;
  }
  std::string email, code, erreur;
  // The code must exist before it can be mailed. This call also supplies the address, so the user
  // types only a login.
  if (!TOxbSecurityUsers::CreerCodeRecuperation(FConnection, ALogin, email, code, erreur)) {
    FPrompts.Warning(erreur);
    return demande;
  }
  // No log callback: the security component already logged the request.
  const bool envoye = TOKMail::EnvoyerCodeRecuperation(FConnection, email, login, code, erreur, {});
  // Overwritten as soon as the mail call returns and before its result is tested, so both outcomes
  // pass here.
  code.assign(code.size(), '0');
  if (!envoye) {
    FPrompts.Warning("Le code n'a pas pu etre envoye :\r\n" + erreur);
    return demande;
  }
  demande.Ouvrir = true;
  demande.Login = login;
  // Only the masked form of the address leaves this method.
  demande.EmailMasque = TOxbSecurityUsers::MasquerEmail(email);
  return demande;
}

TIssueSaisie TConnexionControleur::ValiderRecuperation(const std::string& ALogin, const std::string& ACode,
                                                       const std::string& AMotDePasse,
                                                       const std::string& AConfirmation) {
  TIssueSaisie issue;
  if (AMotDePasse != AConfirmation) {
    FPrompts.Warning("Les deux mots de passe sont differents.");
    issue.Focus = TChampSaisie::Confirmation;
    return issue;
  }
  std::string erreur;
  // On refusal the issue is returned without Fermer being set, so the user can correct the entry
  // and try again.
  if (!TOxbSecurityUsers::AppliquerCodeRecuperation(FConnection, ALogin, ACode, AMotDePasse, erreur)) {
    FPrompts.Warning("Reinitialisation impossible :\r\n" + erreur);
    return issue;
  }
  FPrompts.Information("Le mot de passe a ete reinitialise. Vous pouvez vous connecter.");
  issue.Fermer = true;
  return issue;
}

} // namespace qv
