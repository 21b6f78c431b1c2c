/*
 * Declares the user security functions as static members of one class whose only data are
 * compile-time constants, so no object has to be created and the class declares no user, counter
 * or code of its own. Functions that work on stored users receive the SQLite connection from the
 * caller as a raw pointer. Most operations that can be refused return bool and take AErreur by
 * reference for the reason. Recovery is an exchange in two calls: CreerCodeRecuperation hands out
 * an address and a code, then AppliquerCodeRecuperation takes the code back with the new password.
 */
#pragma once
// User security: salted iterated password hashes, the password policy, authentication
// with lock-out, mailed recovery codes and the protected initial administrator.
#include <SQLiteCpp/SQLiteCpp.h>
#include <string>

namespace qv {

// The authenticated user.
struct TOxbUtilisateur {
  // T_USERS numbers its rows from 1 with AUTOINCREMENT, so the initial 0 matches no row it
  // numbers.
  std::int64_t Id = 0;
  std::string Login;
  std::string Nom;
  std::string Email;
  // The initial 0 lies outside the labelled levels 6 to 9, so an unfilled structure carries none
  // of them.
  int Niveau = 0;
  std::string Droits;
};

// Level labels and rights words (levels 6 to 9).
std::string LibelleNiveau(int ANiveau);
std::string DroitsNiveau(int ANiveau);

class TOxbSecurityUsers {
public:
  // Must stay between kIterationsMin and kIterationsMax: 1000 <= 30000 <= 500000.
  static constexpr int kIterations = 30000;
  static constexpr int kIterationsMin = 1000;
  static constexpr int kIterationsMax = 500000;
  static constexpr int kLongueurMin = 8;
  static constexpr int kEchecsAvantBlocage = 5;
  // A fraction of a day: 10 of its 1440 minutes, about 0.00694. The operands are floating-point
  // because the integer division 10 / 1440 would give 0.
  static constexpr double kDureeBlocage = 10.0 / 1440.0;
  static constexpr double kDureeCode = 10.0 / 1440.0;
  static constexpr int kEssaisCodeMax = 3;

  static bool ComparaisonConstante(const std::string& A, const std::string& B);
  static std::string HashInterne(const std::string& AMotDePasse, const std::string& ASel, int AIterations);
  static std::string NouveauSel();
  static std::string NouveauCode();
  static std::string CreerHashMotDePasse(const std::string& AMotDePasse);
  static bool VerifierHashMotDePasse(const std::string& AMotDePasse, const std::string& AHashStocke);
  static bool MotDePasseValide(const std::string& AMotDePasse, std::string& AErreur);
  static std::string MasquerEmail(const std::string& AEmail);
  // A login that matches no user may be a password typed in the wrong field: only its
  // first character and its length are logged ("S*** (9 caracteres)").
  static std::string MasquerLogin(const std::string& ALogin);

  static void EnsureSchema(SQLite::Database* AConnection);
  static void Journaliser(SQLite::Database* AConnection, const std::string& AUtilisateur,
                          const std::string& AOperation, const std::string& AMessage, const std::string& AResultat);
  // Forwards its arguments unchanged to Journaliser, so both names write the same entry.
  static void JournaliserAction(SQLite::Database* AConnection, const std::string& AUtilisateur,
                                const std::string& AOperation, const std::string& AMessage,
                                const std::string& AResultat) {
    Journaliser(AConnection, AUtilisateur, AOperation, AMessage, AResultat);
  }
  static bool AdministrateurInitialRequis(SQLite::Database* AConnection);
  static bool CreerAdministrateurInitial(SQLite::Database* AConnection, const std::string& ALogin,
                                         const std::string& ANom, const std::string& AEmail,
                                         const std::string& AMotDePasse, std::string& AErreur);
  static bool Authentifier(SQLite::Database* AConnection, const std::string& ALogin, const std::string& AMotDePasse,
                           TOxbUtilisateur& AUtilisateur, std::string& AErreur);
  static bool DefinirMotDePasse(SQLite::Database* AConnection, std::int64_t AUserId, const std::string& AMotDePasse,
                                const std::string& AUtilisateurAction, std::string& AErreur);
  static bool CreerCodeRecuperation(SQLite::Database* AConnection, const std::string& ALogin, std::string& AEmail,
                                    std::string& ACode, std::string& AErreur);
  static bool AppliquerCodeRecuperation(SQLite::Database* AConnection, const std::string& ALogin,
                                        const std::string& ACode, const std::string& ANouveauMotDePasse,
                                        std::string& AErreur);
};

} // namespace qv
