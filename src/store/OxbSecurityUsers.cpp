/*
 * Keeps the accounts of T_USERS: it brings the table up to date, creates the first administrator,
 * checks logins with a temporary lock and resets passwords through a short-lived code. The state
 * is held in the database, not in memory, so the attempt counters and locks are shared by every
 * process that opens it. Account operations run EnsureSchema before they use the columns it adds.
 * A recovery starts in CreerCodeRecuperation, which stores only a digest of the code, and ends in
 * AppliquerCodeRecuperation, which hands over to DefinirMotDePasse. Results go to the journal
 * through Journaliser, whose failures do not reach the caller.
 */
#include "store/OxbSecurityUsers.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/Schema.h"
#include "store/StoreQueries.h"
#include "store/TexteErreur.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <sqlite3.h>

#include <optional>
#include <vector>

namespace qv {

namespace {

// Gives 64 lower-case hexadecimal digits. HashInterne feeds this lower-case form back into the
// next round, so changing the case here would invalidate every stored password hash.
std::string Sha256Hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The "@" needs at least one character before it: "a@b" passes (index 1), "@b" does not (index 0).
// Nothing after the "@" is looked at.
bool HasAtFromSecond(const std::string& email) {
  const auto at = email.find('@');
  return at != std::string::npos && at >= 1;
}

// Lock ends, code expiries and the last login are all stored on this numeric scale, which lets SQL
// and C++ compare them as plain numbers. The duration constants added to it must use the same
// unit.
double Maintenant() { return DateTimeNumber(Now()); }

} // namespace

// Covers the same levels as DroitsNiveau, so a new level has to be added to both. An unknown level
// gives an empty string, not an error.
std::string LibelleNiveau(int ANiveau) {
  switch (ANiveau) {
  case 6: return "Consultation";
  case 7: return "Export";
  case 8: return "Synchronisation + Export";
  case 9: return "Administrateur";
  default: return {};
  }
}

// The right stored beside the level in user_droits. CreerAdministrateurInitial writes the pair 9
// and 'ADMIN' directly in its SQL, so a change to that pair must be made there too.
std::string DroitsNiveau(int ANiveau) {
  switch (ANiveau) {
  case 6: return "CONSULT";
  case 7: return "EXPORT";
  case 8: return "IMPORT";
  case 9: return "ADMIN";
  default: return {};
  }
}

// Differences are gathered with OR over the whole length instead of stopping at the first one, so
// the time taken does not tell how many leading characters match. Only a difference in length
// returns early; the digests compared here have a fixed length. The comparison is case-sensitive,
// which is why callers put both sides in upper case first.
bool TOxbSecurityUsers::ComparaisonConstante(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  unsigned acc = 0;
  for (std::size_t i = 0; i < A.size(); ++i) acc |= static_cast<unsigned char>(A[i]) ^ static_cast<unsigned char>(B[i]);
  return acc == 0;
}

// The first digest is made before the loop, which therefore starts at 2: with AIterations = 3
// there is one digest before it and two inside (i = 2 and 3). Each round mixes the salt and the
// password in again. Only the final result is put in upper case; the exact text of every round is
// part of the stored format.
std::string TOxbSecurityUsers::HashInterne(const std::string& AMotDePasse, const std::string& ASel, int AIterations) {
  std::string d = Sha256Hex(ASel + "|" + AMotDePasse);
  for (int i = 2; i <= AIterations; ++i) d = Sha256Hex(d + "|" + ASel + "|" + AMotDePasse);
  return UpperAscii(d);
}

// Used both as password salt and as nonce of a recovery code. Hexadecimal digits never contain "$"
// or "|", so the value cannot disturb the fields of the stored hash or of the digested text.
std::string TOxbSecurityUsers::NouveauSel() {
  // 128 random bits from the system generator, as 32 upper-case hexadecimal digits.
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  return UpperAscii(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex().toStdString());
}

// The bound is exclusive, so draws run from 0 to 999999 and are padded with zeros: 42 becomes
// "000042". The leading zeros belong to the code, which must stay text and not be turned into a
// number.
std::string TOxbSecurityUsers::NouveauCode() {
  // Six decimal digits, uniformly drawn from the system generator.
  const quint32 n = QRandomGenerator::system()->bounded(1000000u);
  // Six digits and the final zero need seven bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06u", n);
  return buf;
}

// The stored form has four fields separated by "$": the scheme name, the number of rounds, the
// salt and the digest. Since the number of rounds travels with each hash, kIterations can change
// without breaking older passwords, as long as their count stays between kIterationsMin and
// kIterationsMax.
std::string TOxbSecurityUsers::CreerHashMotDePasse(const std::string& AMotDePasse) {
  const std::string sel = NouveauSel();
  return "OXBSHA256$" + std::to_string(kIterations) + "$" + sel + "$" + HashInterne(AMotDePasse, sel, kIterations);
}

// Recomputes the digest with the salt and round count read from the stored text. Anything
// malformed, including an empty hash for an account without a password, gives false and not an
// exception.
bool TOxbSecurityUsers::VerifierHashMotDePasse(const std::string& AMotDePasse, const std::string& AHashStocke) {
  const std::vector<std::string> f = Split(AHashStocke, '$');
  if (f.size() != 4 || !SameTextAscii(f[0], "OXBSHA256")) return false;
  // Digits only and at most seven of them, so the std::stoi below can neither throw nor overflow.
  if (f[1].empty() || f[1].size() > 7 || f[1].find_first_not_of("0123456789") != std::string::npos) return false;
  const int n = std::stoi(f[1]);
  // The bounds apply before any hashing: a damaged row can neither ask for an excessive number of
  // rounds nor be accepted with too few.
  if (n < kIterationsMin || n > kIterationsMax) return false;
  return ComparaisonConstante(HashInterne(AMotDePasse, f[2], n), UpperAscii(f[3]));
}

// AErreur is written only on refusal, so a caller that needs it empty on success must clear it
// itself.
bool TOxbSecurityUsers::MotDePasseValide(const std::string& AMotDePasse, std::string& AErreur) {
  // Length is counted in characters, not bytes, so an accented letter in UTF-8 counts once.
  if (CharCount(AMotDePasse) < std::size_t(kLongueurMin)) {
    AErreur = "Le mot de passe doit contenir au moins 8 caracteres.";
    return false;
  }
  bool lettre = false, chiffre = false;
  for (char c : AMotDePasse) {
    // Only unaccented letters satisfy this rule. The bytes of an accented letter fall outside both
    // ranges, so "éééééé12" is long enough but is refused for want of a letter.
    lettre |= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    chiffre |= c >= '0' && c <= '9';
  }
  if (!lettre || !chiffre) {
    AErreur = "Le mot de passe doit contenir au moins une lettre et un chiffre.";
    return false;
  }
  return true;
}

std::string TOxbSecurityUsers::MasquerEmail(const std::string& AEmail) {
  const auto at = AEmail.find('@');
  if (at == std::string::npos || at < 1) return "email non renseigne";
  return LeftChars(AEmail, 1) + "***" + AEmail.substr(at);
}

// "marie" becomes "m*** (5 caracteres)". Authentifier uses this for a login that matches no user.
std::string TOxbSecurityUsers::MasquerLogin(const std::string& ALogin) {
  return LeftChars(ALogin, 1) + "*** (" + std::to_string(CharCount(ALogin)) + " caracteres)";
}

// Meant to be run repeatedly: each step either checks what exists or changes nothing the second
// time. The columns must be there before the UPDATE and the triggers below, which name
// admin_initial. Database errors propagate.
void TOxbSecurityUsers::EnsureSchema(SQLite::Database* AConnection) {
  if (!AConnection) return;
  SQLite::Database& db = *AConnection;
  db.exec(schema::CreateUsers(true));
  // Columns that an existing T_USERS may lack. Those declared without a default read as NULL in
  // older rows, hence the COALESCE calls in the queries of this class.
  static const std::pair<const char*, const char*> kColumns[] = {
      {"password_hash", "TEXT(255)"},           {"password_change_required", "INTEGER DEFAULT 0"},
      {"failed_attempts", "INTEGER DEFAULT 0"}, {"locked_until_num", "REAL DEFAULT 0"},
      {"last_login_num", "REAL DEFAULT 0"},     {"reset_code_hash", "TEXT(255)"},
      {"reset_nonce", "TEXT(80)"},              {"reset_expires_num", "REAL DEFAULT 0"},
      {"reset_attempts", "INTEGER DEFAULT 0"},  {"admin_initial", "INTEGER DEFAULT 0"}};
  // Reads the table afresh at each call. This matters because it is called twice, once without the
  // lock and once under it.
  auto manquantes = [&db] {
    std::vector<std::pair<const char*, const char*>> out;
    for (const auto& c : kColumns)
      if (!ColonneExiste(db, "T_USERS", c.first)) out.push_back(c);
    return out;
  };
  if (!manquantes().empty()) {
    // Looked at again under the write lock: two logins on an older database may both be here.
    std::optional<SQLite::Transaction> tx;
    // SQLite refuses a BEGIN inside an open transaction, so one is started only in autocommit
    // mode. Otherwise the new columns are committed or rolled back with the caller's transaction.
    if (sqlite3_get_autocommit(db.getHandle())) tx.emplace(db, SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto& [name, type] : manquantes())
      db.exec(std::string("ALTER TABLE T_USERS ADD COLUMN ") + name + " " + type);
    if (tx) tx->commit();
  }
  // Marks one initial administrator when no row carries the mark yet. Candidates have level 9 or
  // more and a password; accounts created or modified by SYSTEM come first, then the lowest
  // user_id. For example, if user 3 was created by SYSTEM and user 1 was not, user 3 is marked.
  // Without a candidate the subquery gives NULL and no row changes.
  db.exec("UPDATE T_USERS SET admin_initial=1 WHERE user_id=(SELECT user_id FROM T_USERS WHERE niveau_acces>=9 AND "
          "COALESCE(password_hash,'')<>'' ORDER BY CASE WHEN UPPER(COALESCE(user_creation,''))='SYSTEM' OR "
          "UPPER(COALESCE(user_modification,''))='SYSTEM' THEN 0 ELSE 1 END, user_id LIMIT 1) AND NOT EXISTS "
          "(SELECT 1 FROM T_USERS WHERE COALESCE(admin_initial,0)=1)");
  // The protection sits in the database, so it also holds for statements issued elsewhere on this
  // table. Deleting the marked row or clearing its mark aborts the statement; setting 1 over 1
  // still passes.
  db.exec("CREATE TRIGGER IF NOT EXISTS TRG_T_USERS_PROTECT_ADMIN_INITIAL_DELETE BEFORE DELETE ON T_USERS "
          "FOR EACH ROW WHEN COALESCE(OLD.admin_initial,0)=1 BEGIN "
          "SELECT RAISE(ABORT, 'Administrateur initial protege'); END");
  // A NULL written over the mark counts as taking it away.
  db.exec("CREATE TRIGGER IF NOT EXISTS TRG_T_USERS_PROTECT_ADMIN_INITIAL_FLAG BEFORE UPDATE OF admin_initial ON "
          "T_USERS FOR EACH ROW WHEN COALESCE(OLD.admin_initial,0)=1 AND COALESCE(NEW.admin_initial,0)<>1 BEGIN "
          "SELECT RAISE(ABORT, 'Administrateur initial protege'); END");
}

// Errors are swallowed so that a journal that cannot be written does not turn a finished login or
// password change into a failure. The texts are stored as given, so callers must mask personal
// data and leave out passwords and codes beforehand.
void TOxbSecurityUsers::Journaliser(SQLite::Database* AConnection, const std::string& AUtilisateur,
                                    const std::string& AOperation, const std::string& AMessage,
                                    const std::string& AResultat) {
  if (!AConnection) return;
  try {
    SQLite::Statement q(*AConnection,
                        "INSERT INTO T_LOG_OPERATIONS (date_log,heure_log,user_login,user_niveau,operation,message,"
                        "resultat,source) VALUES (:d,:h,:u,0,:op,:m,:r,'OxbSecurityUsers')");
    q.bind(":d", IsoDate(Today()));
    q.bind(":h", IsoTime(Now().time()));
    q.bind(":u", AUtilisateur);
    q.bind(":op", AOperation);
    q.bind(":m", AMessage);
    q.bind(":r", AResultat);
    q.exec();
  } catch (const std::exception&) {
  }
}

bool TOxbSecurityUsers::AdministrateurInitialRequis(SQLite::Database* AConnection) {
  EnsureSchema(AConnection);
  // A new installation only: once anybody has a password, the window would let whoever sits
  // at the desk make themselves administrator of data that is not theirs.
  SQLite::Statement q(*AConnection, "SELECT COUNT(*) AS n FROM T_USERS WHERE COALESCE(password_hash,'')<>''");
  q.executeStep();
  // COUNT returns a row even for an empty table, so the step needs no test. Accounts that exist
  // without a password do not count: the initial window is still required then.
  return q.getColumn(0).getInt() == 0;
}

// The inputs are checked before the database is touched, so a refusal there leaves it unchanged.
// The password is hashed as typed, while login, name and email are trimmed.
bool TOxbSecurityUsers::CreerAdministrateurInitial(SQLite::Database* AConnection, const std::string& ALogin,
                                                   const std::string& ANom, const std::string& AEmail,
                                                   const std::string& AMotDePasse, std::string& AErreur) {
  const std::string login = Trim(ALogin), nom = Trim(ANom), email = Trim(AEmail);
  if (login.empty()) {
    AErreur = "Le login administrateur est obligatoire.";
    return false;
  }
  if (nom.empty()) {
    AErreur = "Le nom de l'administrateur est obligatoire.";
    return false;
  }
  const auto at = email.find('@');
  if (at == std::string::npos || at < 1 || email.find('.', at + 2) == std::string::npos) {
    AErreur = "Une adresse email valide est obligatoire.";
    return false;
  }
  if (!MotDePasseValide(AMotDePasse, AErreur)) return false;
  // Done before the transaction opens, so EnsureSchema can take and commit its own. It also lies
  // outside the try block: an error here propagates instead of filling AErreur.
  EnsureSchema(AConnection);
  try {
    SQLite::Database& db = *AConnection;
    // Checked and written under one write lock: two first starts cannot both create.
    SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
    {
      // Never an existing account with a password: that would be taking it over.
      SQLite::Statement q(db, "SELECT UPPER(user_login)=UPPER(:login) FROM T_USERS WHERE "
                              "COALESCE(password_hash,'')<>'' ORDER BY 1 DESC LIMIT 1");
      q.bind(":login", login);
      if (q.executeStep()) {
        // The descending order puts a match on the requested login first, so 1 means that this
        // very login already has a password and 0 that only others do. The return leaves the
        // transaction uncommitted, and its destructor rolls it back.
        AErreur = q.getColumn(0).getInt() == 1
                      ? "Ce login appartient deja a un utilisateur existant : il ne peut pas etre repris ici. "
                        "Connectez-vous avec son mot de passe ou utilisez \"Mot de passe oublie\"."
                      : "Un utilisateur avec mot de passe existe deja : l'administrateur initial ne peut plus etre "
                        "cree. Connectez-vous avec un compte existant.";
        return false;
      }
    }
    // The mark is given only when no row has it, so that there is at most one initial
    // administrator.
    int marque;
    {
      SQLite::Statement q(db, "SELECT COUNT(*) AS n FROM T_USERS WHERE COALESCE(admin_initial,0)=1");
      q.executeStep();
      marque = q.getColumn(0).getInt() == 0 ? 1 : 0;
    }
    // A row found here has no password, since the check above would have returned otherwise. It is
    // then completed instead of being duplicated.
    int existants;
    {
      SQLite::Statement q(db, "SELECT COUNT(*) AS n FROM T_USERS WHERE UPPER(user_login)=UPPER(:login)");
      q.bind(":login", login);
      q.executeStep();
      existants = q.getColumn(0).getInt();
    }
    const std::string hash = CreerHashMotDePasse(AMotDePasse);
    // The insert and the update carry the same values.
    auto ecrire = [&](SQLite::Statement& q) {
      q.bind(":login", login);
      q.bind(":nom", nom);
      q.bind(":email", email);
      q.bind(":hash", hash);
      q.bind(":marque", marque);
      q.bind(":d", IsoDate(Today()));
      q.bind(":h", IsoTime(Now().time()));
      q.exec();
    };
    if (existants == 0) {
      SQLite::Statement q(db, "INSERT INTO T_USERS (user_login,user_nom,user_email,cv,password_hash,niveau_acces,"
                              "user_droits,user_actif,admin_initial,password_change_required,date_creation,"
                              "heure_creation,user_creation) VALUES (:login,:nom,:email,'',:hash,9,'ADMIN',1,:marque,0,"
                              ":d,:h,'SYSTEM')");
      ecrire(q);
    } else {
      // The CASE keeps a mark that is already set; writing 0 over it would fire the protection
      // trigger and abort the update. The last condition repeats in SQL that an account with a
      // password is not overwritten.
      SQLite::Statement q(db, "UPDATE T_USERS SET user_nom=:nom,user_email=:email,cv='',password_hash=:hash,"
                              "niveau_acces=9,user_droits='ADMIN',user_actif=1,admin_initial=CASE WHEN "
                              "COALESCE(admin_initial,0)=1 THEN 1 ELSE :marque END,password_change_required=0,"
                              "failed_attempts=0,locked_until_num=0,date_modification=:d,heure_modification=:h,"
                              "user_modification='SYSTEM' WHERE UPPER(user_login)=UPPER(:login) AND "
                              "COALESCE(password_hash,'')=''");
      ecrire(q);
    }
    tx.commit();
  } catch (const std::exception& e) {
    AErreur = TexteErreur(e);
    return false;
  }
  // Written after the commit, so the journal does not announce an administrator that was rolled
  // back.
  Journaliser(AConnection, login, "UTILISATEUR_CREATION_ADMIN", "Administrateur initial cree ou securise", "OK");
  return true;
}

// The order of the steps matters: find the account, refuse it if inactive, reserve a numbered
// attempt, and only then check the password. AUtilisateur stays at its default values unless the
// login succeeds. Errors of the database propagate.
bool TOxbSecurityUsers::Authentifier(SQLite::Database* AConnection, const std::string& ALogin,
                                     const std::string& AMotDePasse, TOxbUtilisateur& AUtilisateur,
                                     std::string& AErreur) {
  AUtilisateur = TOxbUtilisateur{};
  AErreur.clear();
  EnsureSchema(AConnection);
  SQLite::Database& db = *AConnection;
  const std::string login = Trim(ALogin);
  auto refuse = [&](const std::string& message, const std::string& resultat) {
    AErreur = message;
    Journaliser(AConnection, login, "CONNEXION", message, resultat);
    return false;
  };
  SQLite::Statement q(db, "SELECT user_id,user_login,user_nom,user_email,niveau_acces,user_droits,user_actif,"
                          "password_hash,failed_attempts,locked_until_num FROM T_USERS WHERE "
                          "UPPER(user_login)=UPPER(:login) LIMIT 1");
  q.bind(":login", login);
  if (!q.executeStep()) {
    // The same text as for a wrong password, so the answer does not tell whether the login exists.
    AErreur = "Utilisateur ou mot de passe incorrect.";
    Journaliser(AConnection, MasquerLogin(login), "CONNEXION", AErreur, "REFUSE");
    return false;
  }
  const std::int64_t id = q.getColumn(0).getInt64();
  const bool actif = q.getColumn(6).getInt() != 0;
  TOxbUtilisateur lu;
  lu.Id = id;
  lu.Login = q.getColumn(1).getString();
  lu.Nom = q.getColumn(2).getString();
  lu.Email = q.getColumn(3).getString();
  lu.Niveau = q.getColumn(4).getInt();
  lu.Droits = q.getColumn(5).getString();
  // An account without a password gives an empty text here, which VerifierHashMotDePasse refuses.
  const std::string hash = q.getColumn(7).getString();
  q.reset(); // the read ends before anything is written
  if (!actif) return refuse("Ce compte utilisateur est desactive.", "REFUSE");
  const double now = Maintenant();
  auto bloque = [&](double AFin) {
    return refuse("Compte temporairement bloque. Reessayez apres " +
                      DateTimeFromNumber(AFin).time().toString(QStringLiteral("HH:mm")).toStdString() + ".",
                  "BLOQUE");
  };
  // The attempt is counted before the password is looked at, in one statement: attempts
  // made at the same moment each take their own number, and none is checked beyond the
  // fifth before the lock.
  int essai = 0;
  {
    SQLite::Statement u(db, "UPDATE T_USERS SET failed_attempts=COALESCE(failed_attempts,0)+1 WHERE user_id=:id AND "
                            "COALESCE(locked_until_num,0)<=:maintenant AND COALESCE(failed_attempts,0)<:max "
                            "RETURNING failed_attempts");
    u.bind(":id", id);
    u.bind(":maintenant", now);
    u.bind(":max", kEchecsAvantBlocage);
    if (u.executeStep()) essai = u.getColumn(0).getInt();
  }
  if (essai == 0) {
    // Locked already, or five attempts are taken: the lock starts now unless it runs.
    SQLite::Statement l(db, "UPDATE T_USERS SET failed_attempts=0,locked_until_num=:fin WHERE user_id=:id AND "
                            "COALESCE(locked_until_num,0)<=:maintenant");
    l.bind(":fin", now + kDureeBlocage);
    l.bind(":id", id);
    l.bind(":maintenant", now);
    l.exec();
    // The value is read back because the UPDATE changes nothing while a lock is running. In that
    // case the message must give the end of that lock, not a new one counted from now.
    double fin = now + kDureeBlocage;
    {
      SQLite::Statement f(db, "SELECT COALESCE(locked_until_num,0) FROM T_USERS WHERE user_id=:id");
      f.bind(":id", id);
      if (f.executeStep()) fin = f.getColumn(0).getDouble();
    } // the read ends before the log line is written
    return bloque(fin);
  }
  if (VerifierHashMotDePasse(AMotDePasse, hash)) {
    // A success clears the counter, so only failures since the last accepted login add up.
    SQLite::Statement u(db, "UPDATE T_USERS SET failed_attempts=0,locked_until_num=0,last_login_num=:maintenant "
                            "WHERE user_id=:id");
    u.bind(":maintenant", now);
    u.bind(":id", id);
    u.exec();
    AUtilisateur = lu;
    Journaliser(AConnection, AUtilisateur.Login, "CONNEXION", "Connexion Quorvane acceptee", "OK");
    return true;
  }
  // The last permitted failure starts the lock at once and sets the counter back to 0, which gives
  // a full series of attempts after the lock ends. The user still sees the ordinary message; the
  // next attempt gets the one about the lock.
  if (essai >= kEchecsAvantBlocage) {
    SQLite::Statement u(db, "UPDATE T_USERS SET failed_attempts=0,locked_until_num=:fin WHERE user_id=:id");
    u.bind(":fin", now + kDureeBlocage);
    u.bind(":id", id);
    u.exec();
  }
  return refuse("Utilisateur ou mot de passe incorrect.", "REFUSE");
}

// Also lifts a lock and erases any pending recovery code, so a code cannot be used again after the
// password has changed.
bool TOxbSecurityUsers::DefinirMotDePasse(SQLite::Database* AConnection, std::int64_t AUserId,
                                          const std::string& AMotDePasse, const std::string& AUtilisateurAction,
                                          std::string& AErreur) {
  if (!MotDePasseValide(AMotDePasse, AErreur)) return false;
  try {
    EnsureSchema(AConnection);
    SQLite::Statement q(*AConnection,
                        "UPDATE T_USERS SET password_hash=:hash,cv='',password_change_required=0,failed_attempts=0,"
                        "locked_until_num=0,reset_code_hash='',reset_nonce='',reset_expires_num=0,reset_attempts=0,"
                        "date_modification=:d,heure_modification=:h,user_modification=:u WHERE user_id=:id");
    q.bind(":hash", CreerHashMotDePasse(AMotDePasse));
    q.bind(":d", IsoDate(Today()));
    q.bind(":h", IsoTime(Now().time()));
    q.bind(":u", AUtilisateurAction);
    q.bind(":id", AUserId);
    // exec returns the number of rows changed; 0 means that no user has this id.
    if (q.exec() == 0) {
      AErreur = "Utilisateur introuvable.";
      return false;
    }
  } catch (const std::exception& e) {
    AErreur = TexteErreur(e);
    return false;
  }
  Journaliser(AConnection, AUtilisateurAction, "UTILISATEUR_MOT_DE_PASSE", "Mot de passe redefini", "OK");
  return true;
}

namespace {
// The login is put in upper case because accounts are found without regard to case: a code
// requested for "marie" must also work when "MARIE" is typed. The nonce makes equal codes give
// different digests.
std::string DigestCode(const std::string& login, const std::string& nonce, const std::string& code) {
  return UpperAscii(Sha256Hex(UpperAscii(login) + "|" + nonce + "|" + code));
}
} // namespace

// ACode is filled only on success. AEmail is already set when the address itself is refused, so
// the return value has to be tested first. Database errors propagate.
bool TOxbSecurityUsers::CreerCodeRecuperation(SQLite::Database* AConnection, const std::string& ALogin,
                                              std::string& AEmail, std::string& ACode, std::string& AErreur) {
  AEmail.clear();
  ACode.clear();
  AErreur.clear();
  EnsureSchema(AConnection);
  SQLite::Database& db = *AConnection;
  const std::string login = Trim(ALogin);
  {
    SQLite::Statement q(db, "SELECT user_id,user_email,user_actif FROM T_USERS WHERE UPPER(user_login)=UPPER(:login) "
                            "LIMIT 1");
    q.bind(":login", login);
    if (!q.executeStep() || q.getColumn(2).getInt() == 0) {
      AErreur = "Utilisateur introuvable ou inactif.";
      return false;
    }
    AEmail = Trim(q.getColumn(1).getString());
  }
  if (!HasAtFromSecond(AEmail)) {
    AErreur = "Aucun email valide n'est associe a cet utilisateur. Demandez la reinitialisation a un administrateur.";
    return false;
  }
  const std::string nonce = NouveauSel();
  const std::string code = NouveauCode();
  // A new request replaces the digest, the nonce and the expiry, which makes the former code
  // useless, and gives back the full number of tries.
  SQLite::Statement u(db, "UPDATE T_USERS SET reset_code_hash=:rh,reset_nonce=:rn,reset_expires_num=:re,"
                          "reset_attempts=0 WHERE UPPER(user_login)=UPPER(:login)");
  u.bind(":rh", DigestCode(login, nonce, code));
  u.bind(":rn", nonce);
  u.bind(":re", Maintenant() + kDureeCode);
  u.bind(":login", login);
  u.exec();
  ACode = code;
  // The journal receives the masked address and not the code, which leaves this method only
  // through ACode.
  Journaliser(AConnection, login, "MOT_DE_PASSE_OUBLIE", "Code temporaire genere pour " + MasquerEmail(AEmail), "OK");
  return true;
}

bool TOxbSecurityUsers::AppliquerCodeRecuperation(SQLite::Database* AConnection, const std::string& ALogin,
                                                  const std::string& ACode, const std::string& ANouveauMotDePasse,
                                                  std::string& AErreur) {
  // Checked first so that a password that breaks the rules does not use up one of the tries.
  if (!MotDePasseValide(ANouveauMotDePasse, AErreur)) return false;
  EnsureSchema(AConnection);
  SQLite::Database& db = *AConnection;
  const std::string login = Trim(ALogin);
  SQLite::Statement q(db, "SELECT user_id,reset_code_hash,reset_nonce,reset_expires_num,reset_attempts FROM T_USERS "
                          "WHERE UPPER(user_login)=UPPER(:login) LIMIT 1");
  q.bind(":login", login);
  if (!q.executeStep()) {
    AErreur = "Demande de recuperation introuvable.";
    return false;
  }
  const std::int64_t id = q.getColumn(0).getInt64();
  const std::string stored = q.getColumn(1).getString();
  const std::string nonce = q.getColumn(2).getString();
  const double expires = q.getColumn(3).getDouble();
  const int attempts = q.getColumn(4).getInt();
  q.reset();
  // An empty digest means that no code was requested or that it has already been used. The code
  // still holds at the exact moment of expiry.
  if (stored.empty() || Maintenant() > expires) {
    AErreur = "Le code est absent ou expire. Demandez un nouveau code.";
    return false;
  }
  // The try is counted before the code is compared, in one statement, so that tries made at
  // the same moment cannot pass the limit.
  bool essai = false;
  // This first test uses the value read earlier and only saves a write. The limit itself is
  // enforced by the condition in the UPDATE, which returns no row once it is reached.
  if (attempts < kEssaisCodeMax) {
    SQLite::Statement u(db, "UPDATE T_USERS SET reset_attempts=COALESCE(reset_attempts,0)+1 WHERE user_id=:id AND "
                            "COALESCE(reset_attempts,0)<:max RETURNING reset_attempts");
    u.bind(":id", id);
    u.bind(":max", kEssaisCodeMax);
    essai = u.executeStep();
  }
  if (!essai) {
    AErreur = "Trop d'essais. Demandez un nouveau code.";
    return false;
  }
  if (!ComparaisonConstante(DigestCode(login, nonce, Trim(ACode)), UpperAscii(stored))) {
    AErreur = "Code de recuperation incorrect.";
    Journaliser(AConnection, login, "MOT_DE_PASSE_RECUPERATION", AErreur, "REFUSE");
    return false;
  }
  // Erases the code along with setting the password. If it fails, the code remains in place but
  // the try stays counted.
  if (!DefinirMotDePasse(AConnection, id, ANouveauMotDePasse, login, AErreur)) return false;
  Journaliser(AConnection, login, "MOT_DE_PASSE_RECUPERATION", "Mot de passe reinitialise avec un code email", "OK");
  return true;
}

} // namespace qv
