#pragma once
// What the login windows decide, without widgets: the checks of the initial-administrator,
// login and recovery windows, the recovery request with its mail, and what the window
// should do next. Messages go through the prompts.
#include "store/OxbSecurityUsers.h"
#include "ui/Prompts.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace qv {

// The report e-mail of the company record, trimmed; empty when there is none or on any error.
std::string EmailSociete(SQLite::Database* AConnection);

enum class TChampSaisie { Aucun, Login, Nom, Email, MotDePasse, Confirmation, Code };

struct TIssueSaisie {
  bool Fermer = false;          // close the window with the OK result
  TChampSaisie Focus = TChampSaisie::Aucun;
  bool ViderMotDePasse = false; // empty the password edit
};

struct TDemandeRecuperation {
  bool Ouvrir = false;     // a code was mailed: open the recovery window
  std::string Login;       // the trimmed login the code was made for
  std::string EmailMasque;
  TChampSaisie Focus = TChampSaisie::Aucun;
};

class TConnexionControleur {
public:
  TConnexionControleur(SQLite::Database* AConnection, ui::Prompts& APrompts)
      : FConnection(AConnection), FPrompts(APrompts) {}

  // The trimmed address has an at sign at its second character or later.
  static bool EmailRecuperationValide(const std::string& AEmail);

  // Initial-administrator window, "Creer". Texts as typed.
  TIssueSaisie ValiderCreation(const std::string& ALogin, const std::string& ANom, const std::string& AEmail,
                               const std::string& AMotDePasse, const std::string& AConfirmation);
  // Login window, "Connexion": AUtilisateur is filled on success, empty otherwise.
  // Database errors propagate.
  TIssueSaisie Connexion(const std::string& ALogin, const std::string& AMotDePasse, TOxbUtilisateur& AUtilisateur);
  // Login window, "Mot de passe oublie": makes and mails a code. Database errors propagate.
  TDemandeRecuperation Oublie(const std::string& ALogin);
  // Recovery window, "Reinitialiser". Database errors propagate.
  TIssueSaisie ValiderRecuperation(const std::string& ALogin, const std::string& ACode,
                                   const std::string& AMotDePasse, const std::string& AConfirmation);

private:
  SQLite::Database* FConnection;
  ui::Prompts& FPrompts;
};

} // namespace qv
