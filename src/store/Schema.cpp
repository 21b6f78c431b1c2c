#include "store/DataModule.h"
#include "store/Schema.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace qv {

namespace schema {

// Pasted as the last columns of several tables, so it has no trailing comma and the caller closes
// the parenthesis. A change here reaches newly created tables only; existing ones need an entry in
// kColumns as well.
const char* const kAuditColumns =
    "date_creation DATE, heure_creation TIME, user_creation TEXT(50), "
    "date_modification DATE, heure_modification TIME, user_modification TEXT(50)";

// The start method passes false because it has already tested for the table; true suits a caller
// that has not. The UNIQUE login is compared byte by byte, SQLite's default, so 'ADMIN' and
// 'admin' would be two different users.
std::string CreateUsers(bool ifNotExists) {
  return std::string("CREATE TABLE ") + (ifNotExists ? "IF NOT EXISTS " : "") +
         "T_USERS (user_id INTEGER PRIMARY KEY AUTOINCREMENT, user_login TEXT(50) UNIQUE NOT NULL, "
         "user_nom TEXT(120), user_fonction TEXT(80), user_email TEXT(100), cv TEXT(255), "
         "niveau_acces INTEGER DEFAULT 6, user_droits TEXT(20), user_actif INTEGER DEFAULT 1, " +
         kAuditColumns + ")";
}

// Several of these columns also stand in kColumns, for databases whose table was created without
// them. A new column belongs in both places. The lengths in brackets are informative, as SQLite
// does not enforce them.
std::string CreateIdentificationSociete(bool ifNotExists) {
  return std::string("CREATE TABLE ") + (ifNotExists ? "IF NOT EXISTS " : "") +
         "T_IDENTIFICATION_SOCIETE (societe_id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "raison_sociale TEXT(200), forme_juridique TEXT(50), siret TEXT(20), siren TEXT(20), "
         "numero_tva TEXT(30), rcs TEXT(50), capital_social REAL, adresse TEXT(255), "
         "code_postal TEXT(20), ville TEXT(100), pays TEXT(50), telephone TEXT(30), email TEXT(100), "
         "site_web TEXT(150), contact_nom TEXT(120), contact_telephone TEXT(30), contact_email TEXT(100), "
         "repertoire_export TEXT(255), code_securite_console TEXT(8), bridge_external_user_id TEXT(80), "
         "chemin_compta TEXT(255), chemin_brimcote TEXT(255), nom_dossier_brimcote TEXT(100), "
         "numero_dossier_calvetta TEXT(30), mode_recup_default TEXT(30), mode_persistance_default TEXT(30), "
         "divers_text_1 TEXT(255), divers_text_2 TEXT(255), divers_text_3 TEXT(255), divers_text_4 TEXT(255), "
         "divers_text_5 TEXT(255), divers_num_1 REAL, divers_num_2 REAL, divers_num_3 REAL, "
         "divers_date_1 DATE, divers_date_2 DATE, derniere_sync_nb INTEGER DEFAULT 0, "
         "derniere_sync_date TEXT(40), " +
         kAuditColumns + ")";
}

// The account id is the key, so an account has at most one deactivation row and a second plain
// insert for it fails.
std::string CreateAccountsDesactives(bool ifNotExists) {
  return std::string("CREATE TABLE ") + (ifNotExists ? "IF NOT EXISTS " : "") +
         "T_ACCOUNTS_DESACTIVES (account_id TEXT(80) PRIMARY KEY, iban TEXT(80), item_id TEXT(80), "
         "garde_account_id TEXT(80), date_desactivation TEXT(40), motif TEXT(255), "
         "nb_ecritures_purgees INTEGER DEFAULT 0)";
}

const char* const kMarqueRapportJournal = "Rapport envoye : imports rapportes jusqu'a import_id=";

// A fragment for the WHEN clause of an insert trigger, usable only on a table with both columns.
// The outer parentheses are essential: both triggers append AND, which binds tighter than OR, and
// without them any line of type 'card' would match even without a correction. A bank name such as
// "Banque / Carte Pro" matches, while "Banque/Carte" lacks the space and does not.
const char* const kCardTest =
    "(LOWER(COALESCE(NEW.account_type,''))='card' OR UPPER(COALESCE(NEW.bank_name,'')) LIKE '%/ CARTE%')";

const char* const kMarquesExport =
    "TRIM(COALESCE(date_export, '') || COALESCE(heure_export, '') || COALESCE(user_export, ''))";

// RAISE(IGNORE) abandons the insert of the row without an error, so a card line deleted by the
// user stays away when it is imported again and the rest of the import goes on. An inserter must
// not take the absence of an error as proof that the row exists. IF NOT EXISTS keeps a trigger
// already stored, so a changed text here does not replace it.
std::string CardDeletionTrigger() {
  return std::string(
             "CREATE TRIGGER IF NOT EXISTS trg_cartes_bloquer_suppression BEFORE INSERT ON T_ECRITURES "
             "FOR EACH ROW WHEN ") +
         kCardTest +
         " AND EXISTS (SELECT 1 FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge "
         "AND c.action = 'SUPPRESSION') BEGIN SELECT RAISE(IGNORE); END";
}

// Overwrites a freshly inserted card line with the corrected values. It runs after the insert
// because the update finds the row through NEW.ecriture_id, which is only assigned by then. Each
// inner SELECT gives one value, as id_bridge is the key of T_CORRECTIONS_CARTES. All six columns
// are copied, so a correction has to carry unchanged values too. The text omits IF NOT EXISTS
// because SQLite does not keep those words in its stored copy, and the comparison made at start
// would then differ every time.
std::string CardModificationTrigger() {
  return std::string(
             "CREATE TRIGGER trg_cartes_appliquer_modification AFTER INSERT ON T_ECRITURES "
             "FOR EACH ROW WHEN ") +
         kCardTest +
         " AND EXISTS (SELECT 1 FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge "
         "AND c.action = 'MODIFICATION') BEGIN "
         "UPDATE T_ECRITURES SET "
         "date_ecriture = (SELECT c.nouvelle_date_ecriture FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge), "
         "value_date = (SELECT c.nouvelle_date_valeur FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge), "
         "provider_description = (SELECT c.nouveau_libelle_original FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge), "
         "description = (SELECT c.nouveau_libelle_bridgeio FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge), "
         "amount = (SELECT c.nouveau_montant FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge), "
         "amount_txt = (SELECT printf('%.2f', c.nouveau_montant) FROM T_CORRECTIONS_CARTES c WHERE c.id_bridge = NEW.id_bridge) "
         "WHERE ecriture_id = NEW.ecriture_id; END";
}

std::vector<std::string> UniciteEmailProprietaires(SQLite::Database& ADb) {
  const char* const index = "idx_proprietaires_email_nocase";
  auto existe = [&] {
    SQLite::Statement q(ADb, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = :n");
    q.bind(":n", index);
    return q.executeStep();
  };
  std::vector<std::string> paires;
  if (existe()) return paires;
  // Under the write lock: no owner can be added between the look for pairs and the rule.
  SQLite::Transaction tx(ADb, SQLite::TransactionBehavior::IMMEDIATE);
  if (existe()) return paires;
  SQLite::Statement q(ADb, "SELECT a.proprietaire_id, a.email, b.proprietaire_id, b.email "
                           "FROM T_PROPRIETAIRES_COMPTES a JOIN T_PROPRIETAIRES_COMPTES b "
                           "ON trim(a.email) = trim(b.email) COLLATE NOCASE AND a.proprietaire_id < b.proprietaire_id "
                           "ORDER BY a.proprietaire_id, b.proprietaire_id LIMIT 100");
  while (q.executeStep())
    paires.push_back("#" + q.getColumn(0).getString() + " <" + q.getColumn(1).getString() + "> et #" +
                     q.getColumn(2).getString() + " <" + q.getColumn(3).getString() + ">");
  if (!paires.empty()) return paires;
  ADb.exec("CREATE UNIQUE INDEX idx_proprietaires_email_nocase ON T_PROPRIETAIRES_COMPTES(trim(email) COLLATE NOCASE)");
  tx.commit();
  return paires;
}

} // namespace schema

namespace {

// Shared by the audit table and the ledger table so that their common columns stay identical. The
// %UNIQUE% marker must be replaced before the text is run, which EcrituresColumns does.
const char* const kEcrituresCommon =
    "compte_id INTEGER NOT NULL, import_id INTEGER NOT NULL, id_bridge TEXT(80)%UNIQUE%, "
    "account_id TEXT(80), item_id TEXT(80), iban TEXT(80), bank_name TEXT(120), account_name TEXT(120), "
    "account_type TEXT(30), date_ecriture DATE, date_iso TEXT(30), description TEXT(255), "
    "provider_description TEXT(255), amount REAL, amount_txt TEXT(40), currency_code TEXT(10), "
    "operation_type TEXT(80), booking_date TEXT(30), transaction_date TEXT(30), value_date TEXT(30), "
    "updated_at TEXT(40), deleted INTEGER, deleted_date TEXT(40), future INTEGER, date_recup DATETIME, "
    "date_import DATE, heure_import TIME, user_import TEXT(50)";

// With true the column reads "id_bridge TEXT(80) UNIQUE", with false "id_bridge TEXT(80)". The
// audit table can thus hold the same line from several imports, while T_ECRITURES holds it once.
std::string EcrituresColumns(bool unique) {
  return ReplaceAll(kEcrituresCommon, "%UNIQUE%", unique ? " UNIQUE" : "");
}

struct TableStep {
  const char* name;
  std::vector<std::string> statements; // creation, indexes, seed
};

} // namespace

void TDataModule1::CreerTablesSiInexistantes() {
  OpenDatabaseFile();
  // The journal mode change takes no busy wait: a copy starting at the same moment on a new
  // database is waited for here, as long as the normal wait.
  for (const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttenteBaseMs);;) {
    try {
      dossier_execsql("PRAGMA journal_mode = WAL");
      break;
    } catch (const SQLite::Exception& e) {
      const int code = e.getErrorCode() & 0xFF;
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= fin) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  dossier_execsql("PRAGMA synchronous = NORMAL");
  dossier_execsql("PRAGMA busy_timeout = 5000");
  // The card triggers make every line insert keep a statement journal: in memory, not in a file.
  dossier_execsql("PRAGMA temp_store = MEMORY");

  auto stamp = [] { return IsoDate(Today()); };
  auto stampTime = [] { return IsoTime(Now().time()); };

  // Each table is created together with its indexes and seed row in one transaction,
  // so an interrupted start never leaves a table without its seed.
  auto createStep = [this](const char* table, const std::vector<std::string>& statements,
                           const std::function<void()>& seed = {}) {
    if (dossier_TableExists(table)) return;
    // Tested again under the write lock: another instance starting at the same moment may
    // have made it in between.
    SQLite::Transaction tx(Db(), SQLite::TransactionBehavior::IMMEDIATE);
    if (dossier_TableExists(table)) return;
    for (const std::string& s : statements) dossier_execsql(s);
    if (seed) seed();
    tx.commit();
  };

  createStep("T_USERS", {schema::CreateUsers(false)}, [&] {
    SQLite::Statement q(Db(),
                        "INSERT INTO T_USERS (user_login, user_nom, cv, niveau_acces, user_droits, user_actif, "
                        "date_creation, heure_creation, user_creation) VALUES ('ADMIN', 'Administrateur', '', 9, "
                        "'ADMIN', 1, :d, :h, 'SYSTEM')");
    q.bind(":d", stamp());
    q.bind(":h", stampTime());
    q.exec();
  });
  createStep("T_IDENTIFICATION_SOCIETE", {schema::CreateIdentificationSociete(false)}, [&] {
    SQLite::Statement q(Db(),
                        "INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale, mode_recup_default, "
                        "mode_persistance_default, date_creation, heure_creation, user_creation) VALUES "
                        "(NULL, 'COMPTABLE_PERIODE', 'RAZ', :d, :h, 'SYSTEM')");
    q.bind(":d", stamp());
    q.bind(":h", stampTime());
    q.exec();
  });
  createStep("T_COMPTES",
             {std::string("CREATE TABLE T_COMPTES (compte_id INTEGER PRIMARY KEY AUTOINCREMENT, societe_id INTEGER, "
                          "iban TEXT(80) UNIQUE NOT NULL, account_id_bridge TEXT(80), item_id_bridge TEXT(80), "
                          "date_fin_consentement DATE, type_compte TEXT(30), nom_banque TEXT(120), code_banque TEXT(10), "
                          "client_raison_sociale TEXT(200), client_adresse TEXT(255), client_code_postal TEXT(20), "
                          "client_ville TEXT(100), client_telephone TEXT(30), client_email TEXT(100), "
                          "banque_contact_nom TEXT(120), banque_contact_adresse TEXT(255), "
                          "banque_contact_telephone TEXT(30), banque_contact_email TEXT(100), chemin_compta TEXT(255), "
                          "chemin_brimcote TEXT(255), nom_dossier_brimcote TEXT(100), numero_dossier_calvetta TEXT(30), "
                          "compte_comptable TEXT(14), id_journal TEXT(14), dernier_updated_at TEXT(40), "
                          "dernier_solde_bridge REAL, dernier_solde_bridge_date TEXT(40), solde_initial REAL, "
                          "observation TEXT(255), date_solde_initial DATE, ") +
              schema::kAuditColumns + ")"});
  createStep("T_HISTORIQUE_IMPORTS",
             {"CREATE TABLE T_HISTORIQUE_IMPORTS (import_id INTEGER PRIMARY KEY AUTOINCREMENT, compte_id INTEGER NOT NULL, "
              "iban TEXT(80) NOT NULL, account_id TEXT(80), date_import DATE, heure_import TIME, user_import TEXT(50), "
              "date_debut_couverture DATE, date_fin_couverture DATE, nb_ecritures_brutes INTEGER, "
              "nb_ecritures_inserees INTEGER, nb_ecritures_doublons INTEGER, total_debit REAL, total_credit REAL, "
              "mode_recup TEXT(20), since_utilise TEXT(40), updated_at_max_recu TEXT(40))",
              "CREATE INDEX idx_imports_compte ON T_HISTORIQUE_IMPORTS(compte_id)",
              "CREATE INDEX idx_imports_date ON T_HISTORIQUE_IMPORTS(date_import)"});
  createStep("T_AUDIT_ECRITURES",
             {"CREATE TABLE T_AUDIT_ECRITURES (audit_id INTEGER PRIMARY KEY AUTOINCREMENT, " + EcrituresColumns(false) + ")",
              "CREATE INDEX idx_audit_compte ON T_AUDIT_ECRITURES(compte_id)",
              "CREATE INDEX idx_audit_import ON T_AUDIT_ECRITURES(import_id)"});
  createStep("T_ECRITURES",
             {"CREATE TABLE T_ECRITURES (ecriture_id INTEGER PRIMARY KEY AUTOINCREMENT, " + EcrituresColumns(true) +
                  ", date_export DATE, heure_export TIME, user_export TEXT(50), format_dernier_export TEXT(20), "
                  "nb_exports INTEGER DEFAULT 0)",
              "CREATE INDEX idx_ecritures_compte_date ON T_ECRITURES(compte_id, date_ecriture)",
              "CREATE INDEX idx_ecritures_export ON T_ECRITURES(date_export)"});
  createStep("T_EXPORTS",
             {"CREATE TABLE T_EXPORTS (export_id INTEGER PRIMARY KEY AUTOINCREMENT, compte_id INTEGER, date_export DATE, "
              "heure_export TIME, user_export TEXT(50), format_export TEXT(20), iban TEXT(80), date_debut_export DATE, "
              "date_fin_export DATE, nb_ecritures_exportees INTEGER, total_debit_exporte REAL, "
              "total_credit_exporte REAL, fichier_genere TEXT(255), type_export TEXT(20) DEFAULT 'EXPORT')",
              "CREATE INDEX idx_exports_compte ON T_EXPORTS(compte_id)"});
  createStep("T_LOG_OPERATIONS",
             {"CREATE TABLE T_LOG_OPERATIONS (log_id INTEGER PRIMARY KEY AUTOINCREMENT, date_log DATE, heure_log TIME, "
              "user_login TEXT(50), user_niveau INTEGER, operation TEXT(80), message TEXT, resultat TEXT(255), "
              "source TEXT(80))",
              "CREATE INDEX idx_logs_date ON T_LOG_OPERATIONS(date_log, heure_log)",
              "CREATE INDEX idx_logs_operation ON T_LOG_OPERATIONS(operation)"});
  createStep("T_ACCOUNTS_DESACTIVES",
             {schema::CreateAccountsDesactives(false), "CREATE INDEX idx_accdes_iban ON T_ACCOUNTS_DESACTIVES(iban)"});
  // The lines still to export are found without walking the history, on a file in use too.
  // Partial and in key order: it holds only those lines, new lines join it at its end and an
  // export takes its lines out of it in the order it marks them.
  if (dossier_champsexists("T_ECRITURES", "date_export") && dossier_champsexists("T_ECRITURES", "heure_export") &&
      dossier_champsexists("T_ECRITURES", "user_export"))
    dossier_execsql(std::string("CREATE INDEX IF NOT EXISTS idx_ecritures_a_exporter ON T_ECRITURES(ecriture_id) "
                                "WHERE ") +
                    schema::kMarquesExport + " = ''");

  struct AddedColumn {
    const char* table;
    const char* column;
    const char* definition;
    bool onlyWhenTableExists;
  };
  static const AddedColumn kColumns[] = {
      {"T_COMPTES", "dernier_solde_bridge", "REAL", false},
      {"T_COMPTES", "dernier_solde_bridge_date", "TEXT(40)", false},
      {"T_ECRITURES", "supprimee", "INTEGER DEFAULT 0", false},
      {"T_ECRITURES", "deleted_date", "TEXT(40)", false},
      {"T_AUDIT_ECRITURES", "deleted_date", "TEXT(40)", false},
      {"T_EXPORTS", "type_export", "TEXT(20) DEFAULT 'EXPORT'", false},
      {"T_LOG_OPERATIONS", "resultat", "TEXT(255)", true},
      {"T_LOG_OPERATIONS", "source", "TEXT(80)", true},
      {"T_COMPTES", "solde_initial", "REAL DEFAULT 0", false},
      {"T_COMPTES", "date_solde_initial", "DATE", false},
      {"T_COMPTES", "observation", "TEXT(255)", false},
      {"T_IDENTIFICATION_SOCIETE", "siren", "TEXT(20)", false},
      {"T_IDENTIFICATION_SOCIETE", "derniere_sync_nb", "INTEGER DEFAULT 0", false},
      {"T_IDENTIFICATION_SOCIETE", "derniere_sync_date", "TEXT(40)", false},
      {"T_IDENTIFICATION_SOCIETE", "repertoire_export", "TEXT(255)", false},
      {"T_IDENTIFICATION_SOCIETE", "code_securite_console", "TEXT(8)", false},
      {"T_COMPTES", "item_id_bridge", "TEXT(80)", false},
      {"T_COMPTES", "date_fin_consentement", "DATE", false},
  };
  auto addColumn = [this](const char* table, const char* column, const std::string& definition) {
    if (dossier_champsexists(table, column)) return;
    SQLite::Transaction tx(Db(), SQLite::TransactionBehavior::IMMEDIATE);
    if (dossier_champsexists(table, column)) return;
    dossier_execsql(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition);
    tx.commit();
  };
  for (const AddedColumn& c : kColumns) {
    if (c.onlyWhenTableExists && !dossier_TableExists(c.table)) continue;
    addColumn(c.table, c.column, c.definition);
  }

  // The imports covered by the last report sent, in a row of its own. An older database takes
  // it once from the newest log line that held it; without one the first run sets it.
  createStep("T_RAPPORT_SYNC",
             {"CREATE TABLE T_RAPPORT_SYNC (rapport_id INTEGER PRIMARY KEY CHECK (rapport_id = 1), "
              "dernier_import_id INTEGER NOT NULL DEFAULT 0, date_rapport TEXT(40))"},
             [&] {
               if (!dossier_champsexists("T_LOG_OPERATIONS", "source")) return;
               SQLite::Statement q(Db(), "SELECT substr(message, length(:m) + 1) FROM T_LOG_OPERATIONS WHERE "
                                         "operation = 'RAPPORT_SYNC' AND source = 'Form2' AND substr(message, 1, "
                                         "length(:m)) = :m ORDER BY log_id DESC LIMIT 1");
               q.bind(":m", schema::kMarqueRapportJournal);
               if (!q.executeStep()) return;
               const std::string t = Trim(q.getColumn(0).getString());
               if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return;
               SQLite::Statement ins(Db(), "INSERT INTO T_RAPPORT_SYNC (rapport_id, dernier_import_id, date_rapport) "
                                           "VALUES (1, :p, :d)");
               ins.bind(":p", static_cast<int64_t>(std::stoll(t)));
               ins.bind(":d", stamp() + " " + stampTime());
               ins.exec();
             });

  createStep("T_PARAMETRES_SMTP",
             {"CREATE TABLE T_PARAMETRES_SMTP (id INTEGER PRIMARY KEY AUTOINCREMENT, smtp_host TEXT(120), "
              "smtp_port INTEGER DEFAULT 465, smtp_ssl INTEGER DEFAULT 1, smtp_user TEXT(120), "
              "smtp_password_crypte TEXT(255), expediteur_email TEXT(120), expediteur_nom TEXT(120), "
              "signature TEXT)"});
  addColumn("T_PARAMETRES_SMTP", "smtp_starttls", "INTEGER DEFAULT 0");

  createStep("T_PROPRIETAIRES_COMPTES",
             {std::string("CREATE TABLE T_PROPRIETAIRES_COMPTES (proprietaire_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "nom TEXT(200) NOT NULL, email TEXT(120) NOT NULL, telephone TEXT(50), "
                          "observation TEXT(255), actif INTEGER DEFAULT 1, ") +
              schema::kAuditColumns + ")"});
  dossier_execsql("CREATE UNIQUE INDEX IF NOT EXISTS idx_proprietaires_email ON T_PROPRIETAIRES_COMPTES(email)");
  // Addresses that differ only by case are one owner. A database that already holds such a
  // pair still opens; the rule waits until the pair is merged, and the log names it.
  for (const std::string& paire : schema::UniciteEmailProprietaires(Db()))
    LogOperation("PROPRIETAIRES",
                 "Proprietaires a fusionner (meme email sans regard a la casse) : " + paire +
                     " ; l'unicite sans casse sera posee apres la fusion",
                 "INFO", "DataModule");
  createStep("T_ENVOIS_LIENS_BRIDGE",
             {"CREATE TABLE T_ENVOIS_LIENS_BRIDGE (envoi_id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "proprietaire_id INTEGER, nom TEXT(200), email TEXT(120), lien_bridge TEXT, json_reponse TEXT, "
              "date_envoi DATE, heure_envoi TIME, resultat TEXT(30), message TEXT)"});
  dossier_execsql("CREATE INDEX IF NOT EXISTS idx_envois_bridge_email ON T_ENVOIS_LIENS_BRIDGE(email, date_envoi)");
  createStep("T_CORRECTIONS_CARTES",
             {"CREATE TABLE T_CORRECTIONS_CARTES (id_bridge TEXT(80) PRIMARY KEY, action TEXT(20) NOT NULL, "
              "ecriture_id_origine INTEGER, ancienne_date_ecriture TEXT(20), nouvelle_date_ecriture TEXT(20), "
              "ancienne_date_valeur TEXT(30), nouvelle_date_valeur TEXT(30), ancien_libelle_original TEXT(255), "
              "nouveau_libelle_original TEXT(255), ancien_libelle_bridgeio TEXT(255), "
              "nouveau_libelle_bridgeio TEXT(255), ancien_montant REAL, nouveau_montant REAL, "
              "date_correction DATE, heure_correction TIME, user_correction TEXT(50))"});

  dossier_execsql(schema::CardDeletionTrigger());
  // Renewed only when its text differs, in one transaction, so a start beside a running
  // instance never drops the trigger under it.
  const std::string wanted = schema::CardModificationTrigger();
  auto stored = [this] {
    SQLite::Statement q(Db(), "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = :n");
    q.bind(":n", "trg_cartes_appliquer_modification");
    return q.executeStep() ? q.getColumn(0).getString() : std::string();
  };
  if (stored() != wanted) {
    // Under the write lock from the start: a read that turns into a write gets no busy wait.
    SQLite::Transaction tx(Db(), SQLite::TransactionBehavior::IMMEDIATE);
    if (stored() == wanted) return;
    dossier_execsql("DROP TRIGGER IF EXISTS trg_cartes_appliquer_modification");
    dossier_execsql(wanted);
    tx.commit();
  }
}

} // namespace qv
