/*
 * Applies the user-management rules to T_USERS: lists and loads users, tells which controls a
 * loaded user leaves open, and saves or deletes one. Enregistrer and Supprimer re-read the
 * connected user's own row through RefusSession, so a right lost since login counts at once. Both
 * repeat or make their checks and write inside one IMMEDIATE transaction, and only after the
 * commit run the caller's callback and the log line. Errors raised inside that transaction are
 * shown through the prompts, while those of the loading and counting methods propagate.
 */
#include "windows/GestionUtilisateursControleur.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/OxbSecurityUsers.h"
#include "store/TexteErreur.h"

#include <exception>
#include <optional>

namespace qv {

namespace {

// Trimming comes first so that leading blanks do not pass for the part before the @. The first @
// must stand at position 1 or later: "a@b" gives 1 and passes, "@b" gives 0 and fails, a text
// without @ gives npos and fails.
bool EmailValide(const std::string& AEmail) {
  const std::string e = Trim(AEmail);
  const auto at = e.find('@');
  return at != std::string::npos && at >= 1;
}

} // namespace

std::string TGestionUtilisateursControleur::LibelleNiveau(int ANiveau) {
  // The qv:: prefix reaches the free function of the same name. Without it the call would find
  // this member again and recurse without end.
  if (ANiveau >= 6 && ANiveau <= 9) return qv::LibelleNiveau(ANiveau);
  return std::to_string(ANiveau);
}

// Level 6 has its own label but shares "CONSULT" with the levels outside the range. Enregistrer
// stores this text beside the level on every save, so the two columns are written together.
std::string TGestionUtilisateursControleur::DroitsPourNiveau(int ANiveau) {
  if (ANiveau >= 7 && ANiveau <= 9) return DroitsNiveau(ANiveau);
  return "CONSULT";
}

// The level travels beside its text, so a caller can find an entry by level and not by position:
// level 6 sits at index 0, level 9 at index 3.
std::vector<std::pair<int, std::string>> TGestionUtilisateursControleur::ElementsComboNiveau() {
  std::vector<std::pair<int, std::string>> out;
  for (int n = 6; n <= 9; ++n) out.emplace_back(n, std::to_string(n) + " - " + LibelleNiveau(n));
  return out;
}

void TGestionUtilisateursControleur::EnsureTable() { TOxbSecurityUsers::EnsureSchema(FConnection); }

std::vector<TLigneUtilisateur> TGestionUtilisateursControleur::ChargerListe() {
  std::vector<TLigneUtilisateur> out;
  if (!FConnection) return out;
  SQLite::Statement q(*FConnection,
                      "SELECT user_id, user_login, user_nom, user_fonction, niveau_acces, user_actif FROM T_USERS "
                      "ORDER BY user_login");
  while (q.executeStep()) {
    TLigneUtilisateur l;
    // Columns are read by position, so a change in the SELECT list has to be followed here.
    l.user_id = q.getColumn(0).getInt64();
    l.user_login = q.getColumn(1).getString();
    l.user_nom = q.getColumn(2).getString();
    l.user_fonction = q.getColumn(3).getString();
    l.niveau_acces = q.getColumn(4).getInt();
    l.user_actif = q.getColumn(5).getInt();
    out.push_back(std::move(l));
  }
  return out;
}

// An empty result covers both a null connection and an id with no row, which happens when another
// session deleted the user after the list was read.
std::optional<TFicheUtilisateur> TGestionUtilisateursControleur::ChargerFiche(std::int64_t AUserId) {
  if (!FConnection) return std::nullopt;
  SQLite::Statement q(*FConnection,
                      "SELECT user_login, user_nom, user_fonction, user_email, niveau_acces, user_actif, "
                      "COALESCE(admin_initial,0) FROM T_USERS WHERE user_id = :id");
  q.bind(":id", static_cast<std::int64_t>(AUserId));
  if (!q.executeStep()) return std::nullopt;
  TFicheUtilisateur f;
  f.UserId = AUserId;
  f.Login = q.getColumn(0).getString();
  f.Nom = q.getColumn(1).getString();
  f.Fonction = q.getColumn(2).getString();
  f.Email = q.getColumn(3).getString();
  f.Niveau = q.getColumn(4).getInt();
  // Only the stored value 1 means active; any other number reads as inactive.
  f.Actif = q.getColumn(5).getInt() == 1;
  // A NULL admin_initial was turned into 0 by the query, so such a user is an ordinary one.
  f.AdminInitial = q.getColumn(6).getInt() == 1;
  return f;
}

// The connected user may change neither their own level nor their active flag, nor delete
// themselves. For another user at level 9, level and flag are open but deletion is not; once
// lowered to 8 that user can be deleted, unless they are the initial administrator. This only
// describes the controls: Enregistrer and Supprimer make their own checks.
TEtatFiche TGestionUtilisateursControleur::EtatPour(const TFicheUtilisateur& AFiche) const {
  TEtatFiche e;
  const bool connecte = SameTextAscii(AFiche.Login, FCurrentLogin);
  e.LoginModifiable = false; // a login is never changed
  e.NiveauModifiable = !connecte;
  e.ActifModifiable = !connecte;
  e.SupprimerPossible = !connecte && AFiche.Niveau <= 8 && !AFiche.AdminInitial;
  return e;
}

// Leaving one user out answers the question of who would remain if that user stopped being an
// administrator. With usable administrators 1 and 2, excluding 1 gives 1; with only 1, it gives 0.
// Needs a connection, as there is no null test.
int TGestionUtilisateursControleur::CompterAdminsActifs(std::int64_t AExclureUserId) {
  // Only an administrator somebody can log in to counts.
  SQLite::Statement q(*FConnection,
                      "SELECT COUNT(*) AS n FROM T_USERS WHERE niveau_acces = 9 AND user_actif = 1 AND "
                      "COALESCE(password_hash,'') <> '' AND user_id <> :id");
  q.bind(":id", static_cast<std::int64_t>(AExclureUserId));
  return q.executeStep() ? q.getColumn(0).getInt() : 0;
}

// Reads the table and not the level known at login. The first reason that applies gives the
// message: no row, then inactive or without a password hash, then a level below 9. An active user
// lowered to 8 therefore gets the level message with "niveau 8". Needs a connection.
std::string TGestionUtilisateursControleur::RefusSession() {
  SQLite::Statement q(*FConnection,
                      "SELECT niveau_acces, user_actif, COALESCE(password_hash,'') FROM T_USERS "
                      "WHERE UPPER(user_login) = UPPER(:login) LIMIT 1");
  q.bind(":login", FCurrentLogin);
  if (!q.executeStep())
    return "Votre compte Quorvane a ete supprime : la gestion des utilisateurs ne vous est plus permise.";
  if (q.getColumn(1).getInt() != 1 || q.getColumn(2).getString().empty())
    return "Votre compte Quorvane a ete desactive : la gestion des utilisateurs ne vous est plus permise.";
  const int niveau = q.getColumn(0).getInt();
  if (niveau < 9)
    return "Votre niveau d'acces a ete modifie (niveau " + std::to_string(niveau) +
           ") : la gestion des utilisateurs est reservee au niveau 9 (administrateur).";
  return {};
}

// False also covers an id below 1, a null connection and a missing row, so it does not prove that
// an ordinary user exists.
bool TGestionUtilisateursControleur::EstAdministrateur(std::int64_t AUserId) {
  if (AUserId < 1 || !FConnection) return false;
  SQLite::Statement q(*FConnection, "SELECT niveau_acces FROM T_USERS WHERE user_id = :id");
  q.bind(":id", static_cast<std::int64_t>(AUserId));
  return q.executeStep() && q.getColumn(0).getInt() > 8;
}

// Independent of the level: an initial administrator lowered below 9 still answers true and stays
// protected.
bool TGestionUtilisateursControleur::EstAdministrateurInitial(std::int64_t AUserId) {
  if (AUserId < 1 || !FConnection) return false;
  SQLite::Statement q(*FConnection, "SELECT COALESCE(admin_initial,0) FROM T_USERS WHERE user_id = :id");
  q.bind(":id", static_cast<std::int64_t>(AUserId));
  return q.executeStep() && q.getColumn(0).getInt() == 1;
}

// Input checks that need no database come first, then the checks and the write under the lock. On
// refusal Ok stays false and Focus names the field to correct, or stays Aucun when no single field
// is the cause, as with a lost right or a database error.
TIssueFiche TGestionUtilisateursControleur::Enregistrer(const TSaisieUtilisateur& ASaisie,
                                                        const std::function<void()>& AApresSucces) {
  TIssueFiche issue;
  const std::string login = Trim(ASaisie.Login);
  const std::string& motDePasse = ASaisie.MotDePasse;
  // Trimming serves only this test. The password is checked and hashed as typed, so blanks around
  // it belong to it.
  const bool motDePasseSaisi = !Trim(motDePasse).empty();
  const int niveau = ASaisie.Niveau;
  const bool nouveau = ASaisie.UserId == 0;
  // True when the saved user would no longer be an active administrator: level 9 and active gives
  // false, level 8 or an unticked active box gives true. Both administrator rules below depend on
  // it.
  const bool retrogradeOuInactif = niveau <= 8 || !ASaisie.Actif;

  if (login.empty()) {
    FPrompts.Warning("Le login est obligatoire.");
    issue.Focus = TChampFiche::Login;
    return issue;
  }
  if (nouveau && !motDePasseSaisi) {
    FPrompts.Warning("Le mot de passe est obligatoire pour un nouvel utilisateur.");
    issue.Focus = TChampFiche::MotDePasse;
    return issue;
  }
  if (!EmailValide(ASaisie.Email)) {
    FPrompts.Warning("Un email valide est obligatoire pour recuperer le mot de passe.");
    issue.Focus = TChampFiche::Email;
    return issue;
  }
  // Only an empty field means unchanged: blanks alone go through the rules and are refused.
  if (!motDePasse.empty()) {
    std::string erreur;
    if (!TOxbSecurityUsers::MotDePasseValide(motDePasse, erreur)) {
      FPrompts.Warning(erreur);
      issue.Focus = TChampFiche::MotDePasse;
      return issue;
    }
  }
  std::string refus;
  try {
    // The checks and the write under one write lock: another session cannot take the last
    // administrator away between them.
    std::optional<SQLite::Transaction> tx;
    // IMMEDIATE takes the write lock at once; a deferred transaction would take it only at the
    // first write, after the checks had read. The optional allows an early rollback, because
    // destroying an uncommitted transaction rolls it back.
    tx.emplace(*FConnection, SQLite::TransactionBehavior::IMMEDIATE);
    refus = RefusSession();
    // The connected user may still change their own name, email or password, as long as they stay
    // at level 9 and active.
    if (refus.empty() && !nouveau && SameTextAscii(login, FCurrentLogin) && retrogradeOuInactif)
      refus = "Le compte administrateur actuellement connecte ne peut pas etre desactive ni retrograde.";
    // The saved user is left out of the count, so 0 means that nobody else could administer after
    // this write.
    if (refus.empty() && !nouveau && retrogradeOuInactif && CompterAdminsActifs(ASaisie.UserId) == 0)
      refus = "Impossible : cet utilisateur est le dernier administrateur actif.\r\n"
              "Creez ou activez un autre administrateur avant de le modifier.";
    if (refus.empty() && nouveau) {
      // Only a creation needs this test, since neither UPDATE below writes user_login. It runs
      // under the lock, so no other session can add the same login before the INSERT.
      SQLite::Statement q(*FConnection, "SELECT COUNT(*) FROM T_USERS WHERE UPPER(user_login) = UPPER(:login)");
      q.bind(":login", login);
      if (q.executeStep() && q.getColumn(0).getInt() > 0) {
        refus = "Ce login existe deja. Choisissez-en un autre.";
        issue.Focus = TChampFiche::Login;
      }
    }
    if (!refus.empty()) {
      tx.reset(); // rolled back before the message
      FPrompts.Warning(refus);
      return issue;
    }

    // One reading of the clock gives both date and time, so they cannot fall on either side of
    // midnight.
    const QDateTime maintenant = Now();
    const std::string date = IsoDate(maintenant.date());
    const std::string heure = IsoTime(maintenant.time());
    // The fields and the date, time and author of the write, bound alike in the three statements.
    auto lierFiche = [&](SQLite::Statement& q) {
      q.bind(":nom", Trim(ASaisie.Nom));
      q.bind(":fonction", Trim(ASaisie.Fonction));
      q.bind(":email", Trim(ASaisie.Email));
      q.bind(":niveau", niveau);
      q.bind(":droits", DroitsPourNiveau(niveau));
      q.bind(":actif", ASaisie.Actif ? 1 : 0);
      q.bind(":d", date);
      q.bind(":h", heure);
      q.bind(":u", FCurrentLogin);
    };
    if (nouveau) {
      SQLite::Statement q(*FConnection,
                          "INSERT INTO T_USERS (user_login, user_nom, user_fonction, user_email, cv, password_hash, "
                          "niveau_acces, user_droits, user_actif, date_creation, heure_creation, user_creation) "
                          "VALUES (:login, :nom, :fonction, :email, '', :hash, :niveau, :droits, :actif, :d, :h, :u)");
      q.bind(":login", login);
      lierFiche(q);
      q.bind(":hash", TOxbSecurityUsers::CreerHashMotDePasse(motDePasse));
      q.exec();
    } else if (motDePasseSaisi) {
      // A new password also lifts a lock-out and cancels a pending recovery code.
      SQLite::Statement q(*FConnection,
                          "UPDATE T_USERS SET user_nom = :nom, user_fonction = :fonction, user_email = :email, cv = '', "
                          "password_hash = :hash, password_change_required = 0, failed_attempts = 0, "
                          "locked_until_num = 0, reset_code_hash = '', reset_nonce = '', reset_expires_num = 0, "
                          "reset_attempts = 0, niveau_acces = :niveau, user_droits = :droits, user_actif = :actif, "
                          "date_modification = :d, heure_modification = :h, user_modification = :u "
                          "WHERE user_id = :id");
      lierFiche(q);
      q.bind(":hash", TOxbSecurityUsers::CreerHashMotDePasse(motDePasse));
      q.bind(":id", static_cast<std::int64_t>(ASaisie.UserId));
      q.exec();
    } else {
      // Without a new password the hash, the lock-out counters and any recovery code stay as they
      // are.
      SQLite::Statement q(*FConnection,
                          "UPDATE T_USERS SET user_nom = :nom, user_fonction = :fonction, user_email = :email, "
                          "niveau_acces = :niveau, user_droits = :droits, user_actif = :actif, "
                          "date_modification = :d, heure_modification = :h, user_modification = :u "
                          "WHERE user_id = :id");
      lierFiche(q);
      q.bind(":id", static_cast<std::int64_t>(ASaisie.UserId));
      q.exec();
    }
    // Until this line nothing is kept. An exception above unwinds tx first, so the rollback is
    // done and the lock released before the error box opens.
    tx->commit();
  } catch (const std::exception& e) {
    FPrompts.Error(std::string("Enregistrement impossible :\r\n") + TexteErreur(e));
    return issue;
  }

  // Runs outside the try block: the user is already stored, and an exception from the callback
  // goes to the caller instead of being shown as a failed save.
  if (AApresSucces) AApresSucces();
  if (nouveau)
    TOxbSecurityUsers::JournaliserAction(FConnection, FCurrentLogin, "UTILISATEUR_CREATION",
                                         "Utilisateur Quorvane cree : " + login, "OK");
  else
    TOxbSecurityUsers::JournaliserAction(FConnection, FCurrentLogin, "UTILISATEUR_MODIFICATION",
                                         "Utilisateur Quorvane modifie : " + login, "OK");
  FPrompts.Information("Utilisateur enregistre.");
  issue.Ok = true;
  return issue;
}

// The id chooses the row; the typed login serves for the comparison with the connected user and
// for the texts. The first round of checks spares the user a question about a deletion that would
// be refused, the second one decides under the lock.
bool TGestionUtilisateursControleur::Supprimer(std::int64_t AUserId, const std::string& ALoginSaisi,
                                               const std::function<void()>& AApresSucces) {
  const std::string login = Trim(ALoginSaisi);
  if (AUserId == 0) {
    FPrompts.Warning("Selectionnez un utilisateur dans la liste.");
    return false;
  }
  if (const std::string refus = RefusSession(); !refus.empty()) {
    FPrompts.Warning(refus);
    return false;
  }
  if (SameTextAscii(login, FCurrentLogin)) {
    FPrompts.Warning("Vous ne pouvez pas supprimer le compte actuellement connecte.");
    return false;
  }
  // Tested before the level, so that an initial administrator at level 9 gets the message that the
  // protection is permanent, and not the advice to lower the level first.
  if (EstAdministrateurInitial(AUserId)) {
    FPrompts.Warning("L'administrateur initial cree lors de la premiere mise en service est protege et ne peut "
                     "jamais etre supprime.");
    return false;
  }
  if (EstAdministrateur(AUserId)) {
    FPrompts.Warning("Un compte administrateur ne peut pas etre supprime.\r\n"
                     "Si sa suppression est vraiment necessaire, attribuez-lui d'abord un niveau inferieur depuis "
                     "un autre compte administrateur.");
    return false;
  }
  // No transaction is open while the question waits, so other sessions can go on writing. The
  // default answer is no.
  if (!FPrompts.Question("Supprimer definitivement l'utilisateur \"" + login + "\" ?", /*ADefaultYes*/ false)) return false;
  try {
    // Looked at again after the question: the rights may have changed while it was open.
    std::optional<SQLite::Transaction> tx;
    tx.emplace(*FConnection, SQLite::TransactionBehavior::IMMEDIATE);
    if (const std::string refus = RefusSession(); !refus.empty()) {
      tx.reset(); // rolled back before the message
      FPrompts.Warning(refus);
      return false;
    }
    // The conditions carry both protections into the write itself, so a level raised while the
    // question was open still counts.
    SQLite::Statement q(*FConnection, "DELETE FROM T_USERS WHERE user_id=:id AND COALESCE(admin_initial,0)=0 AND "
                                      "niveau_acces < 9");
    q.bind(":id", static_cast<std::int64_t>(AUserId));
    q.exec();
    tx->commit();
  } catch (const std::exception& e) {
    FPrompts.Error(std::string("Suppression impossible :\r\n") + TexteErreur(e));
    return false;
  }
  if (AApresSucces) AApresSucces();
  TOxbSecurityUsers::JournaliserAction(FConnection, FCurrentLogin, "UTILISATEUR_SUPPRESSION",
                                       "Utilisateur Quorvane supprime : " + login, "OK");
  return true;
}

} // namespace qv
