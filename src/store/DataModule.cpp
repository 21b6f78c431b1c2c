#include "store/DataModule.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/InstallationSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"
#include "store/OxbSecurityUsers.h"
#include "store/TexteErreur.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

void TDataModule1::ResetSession() {
  user_courant_id = 0;
  user_courant_login.clear();
  user_courant_nom.clear();
  user_courant_droits.clear();
  user_courant_niveau = 0;
  user_courant_session = false;
  societe_courante_id = 0;
  societe_courante_raison.clear();
  utilisateur_token_soc.clear();
  bridge_token.clear();
  bridge_token_expire_at = QDateTime();
  bridge_token_user.clear();
  mode_persistance = "INCREMENTAL";
  FTotalNouvellesEcritures = 0;
  FDateDerniereSync = QDateTime();
  FDateRecupSessionCourante = QDateTime();
}

void TDataModule1::DataModuleCreate() {
  ResetSession();
  separation_string = "'";
  nom_dossier = "VARIDAZ.db";
  chemin_prog = ProgramFolder();
  chemin_data = chemin_prog / "datas";
  CreatePrivateFolder(chemin_data);
  chemin_releve = chemin_data / "releves";
  CreatePrivateFolder(chemin_releve);
  chemin_dossiers = chemin_data / "dossiers";
  CreatePrivateFolder(chemin_dossiers);
  chemin_commun = chemin_data / "commun";
  CreatePrivateFolder(chemin_commun);
  chemin_sql = chemin_prog / "sql";
  // A broken settings file stops the start, but only once the database can log why.
  std::string erreurInstallation;
  std::vector<std::string> avisReglages;
  try {
    SetInstallation(LoadInstallationSettings(chemin_data, &avisReglages));
    // Quorvane.ini is read later in the start: one that could not be read stops it here.
    if (const auto ini = ReadSettingsFile(chemin_data / "Quorvane.ini"); ini && ini->Windows1252)
      avisReglages.push_back(AvisWindows1252("Quorvane.ini"));
  } catch (const TErreurReglages& e) {
    SetInstallation(InstallationSettings{});
    erreurInstallation = e.what();
  }
  EnsureBridgeMemTablesOpen();
  try {
    FTablesPretes = false;
    CreerTablesSiInexistantes();
    FTablesPretes = true;
    ChargerUserCourant();
    ChargerSocieteCourante();
  } catch (const SQLite::Exception& e) {
    throw std::runtime_error(TexteErreurDemarrage(e));
  }
  if (!erreurInstallation.empty()) {
    LogOperation("PROGRAMME", erreurInstallation, "ECHEC", "Application");
    throw TErreurDemarrage(erreurInstallation);
  }
  LogOperation("PROGRAMME", "Entrée dans le programme", "OK", "Application");
  for (const std::string& avis : avisReglages) LogOperation("PROGRAMME", avis, "INFO", "Application");
  // The provisional user only names the start line; rights come from a login or the
  // command-line pseudo-user.
  user_courant_niveau = 0;
  user_courant_droits.clear();
}

namespace {

// The mode as the user set it: a file whose owner may not write it is read-only for this
// program too, even for a user the system would let through.
bool LectureSeule(const fs::path& AFichier) {
  struct stat st {};
  if (::stat(AFichier.c_str(), &st) != 0) return false;
  if (::access(AFichier.c_str(), W_OK) != 0) return true;
  return (st.st_uid == ::geteuid() || ::geteuid() == 0) && !(st.st_mode & S_IWUSR);
}

// Stamped in the header of every database the program creates: another application's file
// carries its own number, or none.
constexpr int kApplicationId = 0x51564E45;

struct TableCle {
  const char* nom;
  std::vector<const char*> colonnes;
};

// The tables every version of the program made, with the columns they always had.
const std::vector<TableCle>& TablesCles() {
  static const std::vector<TableCle> t = {
      {"T_USERS", {"user_id", "user_login"}},
      {"T_IDENTIFICATION_SOCIETE", {"societe_id", "raison_sociale"}},
      {"T_COMPTES", {"compte_id", "iban"}},
      {"T_ECRITURES", {"ecriture_id", "compte_id", "id_bridge"}},
      {"T_LOG_OPERATIONS", {"log_id", "operation", "message"}},
      {"T_HISTORIQUE_IMPORTS", {"import_id", "compte_id", "iban"}},
      {"T_EXPORTS", {"export_id", "compte_id"}},
  };
  return t;
}

struct Contenu {
  int applicationId = 0;
  int tables = 0;      // other than SQLite's own
  bool quorvane = false; // made by an earlier version: its tables with their columns
};

// Read only: another program's file is left exactly as it is.
Contenu LireContenu(SQLite::Database& ADb) {
  Contenu c;
  {
    SQLite::Statement q(ADb, "PRAGMA application_id");
    if (q.executeStep()) c.applicationId = q.getColumn(0).getInt();
  }
  SQLite::Statement q(ADb, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite!_%' ESCAPE '!'");
  std::set<std::string> noms;
  while (q.executeStep()) {
    ++c.tables;
    noms.insert(UpperAscii(q.getColumn(0).getString()));
  }
  int reconnues = 0;
  bool etrangere = false;
  for (const TableCle& t : TablesCles()) {
    if (!noms.count(t.nom)) continue;
    std::set<std::string> colonnes;
    SQLite::Statement qc(ADb, "SELECT name FROM pragma_table_info(:t)");
    qc.bind(":t", t.nom);
    while (qc.executeStep()) colonnes.insert(LowerAscii(Trim(qc.getColumn(0).getString())));
    bool complete = true;
    for (const char* col : t.colonnes) complete = complete && colonnes.count(col);
    if (complete)
      ++reconnues;
    else
      etrangere = true;
  }
  c.quorvane = reconnues > 0 && !etrangere;
  return c;
}

// The journal files a start that ran out of disk made, when they hold nothing and nobody uses
// them: the refusal leaves no file behind.
void RetirerJournauxVides(const fs::path& AFichier) {
  const fs::path wal = AFichier.string() + "-wal", shm = AFichier.string() + "-shm";
  std::error_code ec;
  // A journal that holds anything is the base's own: never touched.
  if (fs::exists(wal, ec) && fs::file_size(wal, ec) != 0) return;
  const int fd = ::open(shm.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // Every SQLite connection that uses the shared-memory file holds a read lock on this byte
  // of it while it does: taken for writing here, nobody else is using the files.
  struct flock verrou {};
  verrou.l_type = F_WRLCK;
  verrou.l_whence = SEEK_SET;
  verrou.l_start = 128;
  verrou.l_len = 1;
  if (::fcntl(fd, F_SETLK, &verrou) == 0) {
    if (!fs::exists(wal, ec) || fs::file_size(wal, ec) == 0) {
      fs::remove(wal, ec);
      fs::remove(shm, ec);
    }
  }
  ::close(fd);
}

} // namespace

std::string TDataModule1::TexteErreurDemarrage(const SQLite::Exception& AErreur) {
  bool plein = (AErreur.getErrorCode() & 0xFF) == SQLITE_FULL;
  // A disk that fills while SQLite sizes its shared-memory file is told as an I/O error.
  if ((AErreur.getErrorCode() & 0xFF) == SQLITE_IOERR && UnConnection_dossier) {
    const int e = sqlite3_system_errno(UnConnection_dossier->getHandle());
    plein = e == ENOSPC || e == EDQUOT;
  }
  if (!plein) return TexteErreur(AErreur);
  UnConnection_dossier.reset();
  RetirerJournauxVides(chemin_data / nom_dossier);
  return TexteErreurSQLite(SQLITE_FULL, AErreur.what());
}

void TDataModule1::OpenDatabaseFile() {
  UnConnection_dossier.reset();
  const fs::path file = chemin_data / nom_dossier;
  DefinirFichierBase(file);
  std::error_code ec;
  const bool existait = fs::exists(file, ec);
  if (existait && LectureSeule(file))
    throw std::runtime_error("La base de données " + file.string() +
                             " est en lecture seule : Quorvane doit pouvoir l'écrire. Rendez ce fichier modifiable "
                             "par cet utilisateur, puis relancez Quorvane.");
  // A program that opened the base read-only while it was read-only leaves its journal files so:
  // every log line would then be lost.
  for (const char* suffixe : {"-wal", "-shm"}) {
    const fs::path journal = file.string() + suffixe;
    if (LectureSeule(journal))
      throw std::runtime_error("Le fichier " + journal.string() +
                               " de la base de données est en lecture seule (laissé ainsi par un programme qui a "
                               "ouvert la base en lecture seule) : Quorvane doit pouvoir l'écrire. Fermez ce "
                               "programme, rendez ce fichier modifiable par cet utilisateur (chmod u+w), puis "
                               "relancez Quorvane.");
  }
  auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                               kAttenteBaseMs);
  const Contenu contenu = LireContenu(*db);
  // Another application's number says the file is not the program's, whatever its tables.
  const bool notre = contenu.applicationId == kApplicationId ||
                     (contenu.applicationId == 0 && (contenu.tables == 0 || contenu.quorvane));
  if (!notre)
    throw std::runtime_error("Le fichier " + file.string() + " est la base d'une autre application (" +
                             std::to_string(contenu.tables) +
                             " table(s), aucune de Quorvane) : Quorvane ne l'a pas modifié. Déplacez-le, puis "
                             "relancez Quorvane pour créer sa base ou remettez à sa place une copie de la "
                             "base de Quorvane.");
  // Stamped before anything else is written, so a start cut short still leaves a file known
  // as the program's.
  UnConnection_dossier = std::move(db);
  if (contenu.applicationId != kApplicationId)
    Db().exec("PRAGMA application_id = " + std::to_string(kApplicationId));
  MakePrivateFile(file);
}

void TDataModule1::CloseDatabase() { UnConnection_dossier.reset(); }

SQLite::Database& TDataModule1::Db() {
  if (!UnConnection_dossier) throw std::runtime_error("Base SQLite non connectee");
  return *UnConnection_dossier;
}

bool TDataModule1::dossier_execsql(const std::string& xstsql, const std::string& xstsql1,
                                   const std::string& xstsql2) {
  std::string sql = xstsql;
  // The line break keeps the words of two parts separate and ends a -- comment that closes the
  // previous part.
  if (!xstsql1.empty()) sql += "\n" + xstsql1;
  if (!xstsql2.empty()) sql += "\n" + xstsql2;
  // Exactly one statement: text after the first one is refused rather than run or ignored.
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(Db().getHandle(), sql.c_str(), int(sql.size()), &raw, &tail);
  // Takes ownership before the checks, so each throw below still finalises the statement; when
  // preparation left it null, the deleter is not called.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) throw SQLite::Exception(Db().getHandle(), rc);
  // A final semicolon leaves an empty tail and a doubled one leaves ";", both accepted. "DELETE
  // FROM a; DELETE FROM b" leaves the second statement and is refused before the first has run; a
  // comment after the semicolon is refused too.
  if (tail && !Trim(std::string(tail)).empty() && Trim(std::string(tail)) != ";")
    throw SQLite::Exception("une seule instruction SQL est admise");
  int step;
  // Rows are stepped over and dropped, so a statement that returns some still runs to its end.
  while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (step != SQLITE_DONE) throw SQLite::Exception(Db().getHandle(), step);
  return true;
}

bool TDataModule1::dossier_TableExists(const std::string& ATableName) {
  SQLite::Statement q(Db(), "SELECT name FROM sqlite_master WHERE type = 'table' AND UPPER(name) = UPPER(:n)");
  q.bind(":n", ATableName);
  return q.executeStep();
}

bool TDataModule1::dossier_champsexists(const std::string& ATableName, const std::string& Afieldname) {
  if (!dossier_TableExists(ATableName)) throw SQLite::Exception("no such table: " + ATableName);
  SQLite::Statement q(Db(), "SELECT 1 FROM pragma_table_info(:t) WHERE UPPER(TRIM(name)) = UPPER(:c)");
  q.bind(":t", Trim(ATableName));
  q.bind(":c", Trim(Afieldname));
  return q.executeStep();
}

void TDataModule1::EnsureBridgeMemTablesOpen() {
  FDMemTable1.Open();
  FDMemTableaccount.Open();
  FDMemTableDoublons.Open();
  FDMemTableHistoriqueRecup.Open();
  FDMemTableHistoriqueBancaire.Open();
}

std::string TDataModule1::GetCurrentUserName() {
  const std::string u = EnvironmentUserName();
  return u.empty() ? "UNKNOWN" : u;
}

void TDataModule1::LogOperation(const std::string& AOperation, const std::string& AMessage,
                                const std::string& AResultat, const std::string& ASource) {
  if (FOnLogOperation) FOnLogOperation(AOperation, AMessage, AResultat, ASource);
  if (!UnConnection_dossier) return;
  std::string op = LeftChars(Trim(AOperation), 80);
  if (op.empty()) op = "INFO";
  const std::string msg = LeftChars(AMessage, 4000);
  const std::string res = LeftChars(AResultat, 255);
  std::string src = LeftChars(ASource, 80);
  if (src.empty()) src = "BRIDGEIO";
  const std::string user = Trim(user_courant_login).empty() ? GetCurrentUserName() : user_courant_login;
  // A log line never holds the user for long behind another writer: a short wait, then the
  // line is dropped; the connection's normal wait comes back afterwards.
  struct AttenteCourte {
    sqlite3* h;
    explicit AttenteCourte(sqlite3* AH) : h(AH) { sqlite3_busy_timeout(h, kAttenteJournalMs); }
    ~AttenteCourte() { sqlite3_busy_timeout(h, kAttenteBaseMs); }
  } attente(UnConnection_dossier->getHandle());
  try {
    SQLite::Statement q(*UnConnection_dossier,
                        "INSERT INTO T_LOG_OPERATIONS (date_log, heure_log, user_login, user_niveau, operation, "
                        "message, resultat, source) VALUES (:d, :h, :u, :n, :op, :msg, :res, :src)");
    q.bind(":d", IsoDate(Today()));
    q.bind(":h", IsoTime(Now().time()));
    q.bind(":u", user);
    q.bind(":n", user_courant_niveau);
    q.bind(":op", op);
    q.bind(":msg", msg);
    q.bind(":res", res);
    q.bind(":src", src);
    q.exec();
  } catch (const std::exception& e) {
    // A lost log line must never stop the caller, nor go without a word: said once. Before the
    // tables are ready the start itself fails, and says why.
    if (!FJournalPerdu.empty() || !FTablesPretes) return;
    FJournalPerdu = "Le journal des opérations de " + FichierBase().string() +
                    " ne peut pas être écrit (" + TexteErreur(e) +
                    ") : des lignes du journal de cette exécution sont perdues.";
    std::fprintf(stderr, "Quorvane : %s\n", FJournalPerdu.c_str());
    std::fflush(stderr);
  }
}

TLogOperationProc TDataModule1::LogProc() {
  // Captures this, so the callable must not be used after the module is gone.
  return [this](const std::string& o, const std::string& m, const std::string& r, const std::string& s) {
    LogOperation(o, m, r, s);
  };
}

void TDataModule1::ChargerUserCourant() {
  // These values remain when there is no active user; otherwise the active user with the lowest id
  // replaces them.
  user_courant_id = 0;
  user_courant_login = "INCONNU";
  user_courant_nom = "INCONNU";
  user_courant_niveau = 0;
  user_courant_droits.clear();
  SQLite::Statement q(Db(),
                      "SELECT user_id, user_login, user_nom, niveau_acces, user_droits FROM T_USERS "
                      "WHERE user_actif = 1 ORDER BY user_id LIMIT 1");
  if (q.executeStep()) {
    user_courant_id = q.getColumn(0).getInt64();
    user_courant_login = q.getColumn(1).getString();
    user_courant_nom = q.getColumn(2).getString();
    user_courant_niveau = q.getColumn(3).getInt();
    user_courant_droits = q.getColumn(4).getString();
  }
}

int TDataModule1::NiveauUtilisateurActuel() {
  if (!user_courant_session) return user_courant_niveau;
  int niveau = 0;
  std::string droits, motif;
  try {
    SQLite::Statement q(Db(), "SELECT niveau_acces, user_droits, user_actif, COALESCE(password_hash,'') FROM T_USERS "
                              "WHERE user_id = :id");
    q.bind(":id", user_courant_id);
    if (!q.executeStep()) {
      motif = "Votre compte Quorvane a ete supprime par un administrateur : vos droits sont retires.";
    } else if (q.getColumn(2).getInt() != 1 || q.getColumn(3).getString().empty()) {
      motif = "Votre compte Quorvane a ete desactive par un administrateur : vos droits sont retires.";
    } else {
      niveau = q.getColumn(0).getInt();
      droits = q.getColumn(1).getString();
      motif = "Votre niveau d'acces Quorvane a ete modifie par un administrateur : niveau " + std::to_string(niveau) +
              (LibelleNiveau(niveau).empty() ? std::string() : " (" + LibelleNiveau(niveau) + ")") + ".";
    }
  } catch (const std::exception& e) {
    // Rights that cannot be read are no rights, for this action only. The log keeps the
    // engine's text; the box says it in French.
    const std::string texte = "Verification des droits impossible : " + TexteErreur(e);
    LogOperation("DROITS", texte, "ECHEC", "Session");
    if (FOnDroitsModifies) FOnDroitsModifies(texte);
    return 0;
  }
  if (niveau == user_courant_niveau && droits == user_courant_droits) return niveau;
  LogOperation("DROITS",
               "Droits de " + user_courant_login + " relus : niveau " + std::to_string(user_courant_niveau) + " -> " +
                   std::to_string(niveau),
               "INFO", "Session");
  user_courant_niveau = niveau;
  user_courant_droits = droits;
  if (FOnDroitsModifies) FOnDroitsModifies(motif);
  return niveau;
}

void TDataModule1::ChargerSocieteCourante() {
  societe_courante_id = 0;
  societe_courante_raison.clear();
  utilisateur_token_soc.clear();
  // Stays RAZ when there is no company or its mode is null; an empty string in the column is taken
  // as it is.
  mode_persistance = "RAZ";
  SQLite::Statement q(Db(),
                      "SELECT societe_id, raison_sociale, bridge_external_user_id, mode_persistance_default "
                      "FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1");
  if (q.executeStep()) {
    societe_courante_id = q.getColumn(0).getInt64();
    societe_courante_raison = q.getColumn(1).getString();
    utilisateur_token_soc = q.getColumn(2).getString();
    if (!q.getColumn(3).isNull()) mode_persistance = q.getColumn(3).getString();
  }
}

} // namespace qv
