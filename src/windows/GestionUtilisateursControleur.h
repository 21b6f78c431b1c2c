#pragma once
// What the user-management window decides, without widgets: the list and the form's
// contents, the rules that keep an active administrator and protect the connected and the
// initial administrator, the writes and their log lines. Messages go through the prompts.
#include "ui/Prompts.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One row of the users list.
struct TLigneUtilisateur {
  std::int64_t user_id = 0;
  std::string user_login;
  std::string user_nom;
  std::string user_fonction;
  int niveau_acces = 0;
  int user_actif = 0;
};

// A stored user as the form shows it.
struct TFicheUtilisateur {
  std::int64_t UserId = 0;
  std::string Login, Nom, Fonction, Email;
  int Niveau = 0;
  bool Actif = false;
  bool AdminInitial = false;
};

// Which controls of the form are enabled for a stored user.
struct TEtatFiche {
  bool LoginModifiable = false;
  bool NiveauModifiable = false;
  bool ActifModifiable = false;
  bool SupprimerPossible = false;
};

// The form's input when saving.
struct TSaisieUtilisateur {
  std::int64_t UserId = 0; // 0: a new user
  std::string Login, Nom, Fonction, Email, MotDePasse;
  int Niveau = 6;
  bool Actif = true;
};

enum class TChampFiche { Aucun, Login, MotDePasse, Email };

struct TIssueFiche {
  bool Ok = false;
  TChampFiche Focus = TChampFiche::Aucun;
};

class TGestionUtilisateursControleur {
public:
  TGestionUtilisateursControleur(SQLite::Database* AConnection, std::string ACurrentLogin, ui::Prompts& APrompts)
      : FConnection(AConnection), FCurrentLogin(std::move(ACurrentLogin)), FPrompts(APrompts) {}

  // "Consultation" ... "Administrateur" for 6 to 9, the number as text otherwise.
  static std::string LibelleNiveau(int ANiveau);
  // "CONSULT" for any level outside 7 to 9.
  static std::string DroitsPourNiveau(int ANiveau);
  // The levels the combo offers, in order, with their texts ("6 - Consultation", ...).
  static std::vector<std::pair<int, std::string>> ElementsComboNiveau();

  const std::string& CurrentLogin() const { return FCurrentLogin; }

  void EnsureTable();                              // errors propagate
  std::vector<TLigneUtilisateur> ChargerListe();   // by login, character order; errors propagate
  std::optional<TFicheUtilisateur> ChargerFiche(std::int64_t AUserId); // errors propagate
  TEtatFiche EtatPour(const TFicheUtilisateur& AFiche) const;
  int CompterAdminsActifs(std::int64_t AExclureUserId);
  bool EstAdministrateur(std::int64_t AUserId);
  bool EstAdministrateurInitial(std::int64_t AUserId);
  // Why the connected user may no longer manage users (deleted, deactivated, demoted since
  // the login, as the table says now); empty when still an administrator. Errors propagate.
  std::string RefusSession();

  // "Enregistrer": checks, one statement, then AApresSucces (list reload and empty form),
  // the log line and the message.
  TIssueFiche Enregistrer(const TSaisieUtilisateur& ASaisie, const std::function<void()>& AApresSucces = {});
  // "Supprimer" for the loaded user (ALoginSaisi: the login edit): checks, confirmation,
  // delete, then AApresSucces and the log line. True when the row was deleted.
  bool Supprimer(std::int64_t AUserId, const std::string& ALoginSaisi,
                 const std::function<void()>& AApresSucces = {});

private:
  SQLite::Database* FConnection;
  std::string FCurrentLogin;
  ui::Prompts& FPrompts;
};

} // namespace qv
