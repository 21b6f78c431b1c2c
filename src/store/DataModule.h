#pragma once
// The central data module: the one database connection, the session, the counters one
// operation leaves for the next, the progress event and the in-memory tables shared by
// the engines and the windows. The Parts' routines live in their own units and take it
// by reference.
#include "store/BridgeMemTables.h"
#include "store/ExportMemTables.h"
#include "store/MemTable.h"

#include <QDateTime>
#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {

class HttpRetryBudget;

using TProgressEvent = std::function<void(const std::string& AEtape)>;
// Callback type through which the mail service writes its log lines.
using TLogOperationProc = std::function<void(const std::string& AOperation, const std::string& AMessage,
                                             const std::string& AResultat, const std::string& ASource)>;

class TDataModule1 {
public:
  TDataModule1() = default;
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  // Creation: session reset, folders, memory tables, schema, provisional user and company,
  // then the start log line. Errors propagate (a database that cannot be opened).
  void DataModuleCreate();

  // --- store routines ---
  void CreerTablesSiInexistantes();
  bool dossier_execsql(const std::string& xstsql, const std::string& xstsql1 = {},
                       const std::string& xstsql2 = {});
  bool dossier_TableExists(const std::string& ATableName);
  bool dossier_champsexists(const std::string& ATableName, const std::string& Afieldname);
  void EnsureBridgeMemTablesOpen();
  void CloseDatabase();

  // Busy waits in milliseconds: every statement, and a log line behind another writer.
  static constexpr int kAttenteBaseMs = 5000;
  static constexpr int kAttenteJournalMs = 250;

  // --- log and session ---
  void LogOperation(const std::string& AOperation, const std::string& AMessage,
                    const std::string& AResultat = {}, const std::string& ASource = {});
  static std::string GetCurrentUserName();
  void ChargerUserCourant();
  void ChargerSocieteCourante();
  // The level a right is tested against. A user who logged in acts with what the users table
  // says now: demoted, deactivated or deleted elsewhere, the session follows at its next
  // action (the fields are updated, the change logged and told through FOnDroitsModifies).
  int NiveauUtilisateurActuel();
  bool UserPeutImporter() const { return user_courant_niveau >= 8; }
  bool UserPeutExporter() const { return user_courant_niveau >= 7; }
  bool UserPeutConsulter() const { return user_courant_niveau >= 6; }
  TLogOperationProc LogProc();
  // Empty, or the sentence said on standard error when a log line could not be written.
  const std::string& JournalPerdu() const { return FJournalPerdu; }
  void NotifierProgress(const std::string& AEtape) {
    if (FOnSyncProgress) FOnSyncProgress(AEtape);
  }

  // The connection; throws when it is not open.
  SQLite::Database& Db();
  bool Connected() const { return UnConnection_dossier != nullptr; }

  // --- folders ---
  std::filesystem::path chemin_prog, chemin_data, chemin_releve, chemin_dossiers, chemin_commun, chemin_sql;
  std::string separation_string = "'";
  std::string nom_dossier = "VARIDAZ.db";

  // --- session ---
  std::int64_t user_courant_id = 0;
  std::string user_courant_login;
  std::string user_courant_nom;
  int user_courant_niveau = 0;
  std::string user_courant_droits;
  bool user_courant_session = false; // the user came from a login (not the command pseudo-user)
  // Told why the rights of the logged-in user changed (the windows show it and re-apply them).
  std::function<void(const std::string& AMotif)> FOnDroitsModifies;
  std::string bridge_token;          // memory only, never logged
  QDateTime bridge_token_expire_at;  // null: no token
  std::string bridge_token_refuse;   // last token the service refused (401): never adopted again
  std::string bridge_token_user;     // external user id the held token was asked for
  // The company's user was created again at the service: it starts with no bank connection.
  // Set by the token request, told by the next synchronisation.
  bool bridge_utilisateur_recree = false;
  // What the running synchronisation may still wait before new tries of its requests.
  std::shared_ptr<HttpRetryBudget> bridge_budget_attentes;
  // Every account id of the last complete account list, whatever its status.
  std::set<std::string> bridge_comptes_listes;
  // Listed accounts that list left out, one French line each (an account the answer damaged,
  // cards that could not be told apart): nothing of them is read, and the run fails.
  std::vector<std::string> bridge_comptes_ecartes;
  // Some account of that list had no readable id, or a new id with no readable IBAN: a
  // stored account it does not name may be it.
  bool bridge_comptes_ids_illisibles = false;
  // IBANs of those accounts: another channel of one of them is not stored without it.
  std::set<std::string> bridge_ibans_ecartes;
  // Their ids, where they read: still listed, so their stored IBANs are not lost.
  std::set<std::string> bridge_comptes_ids_ecartes;
  std::string utilisateur_token_soc;
  std::int64_t societe_courante_id = 0;
  std::string societe_courante_raison;
  std::string mode_persistance = "INCREMENTAL";

  // --- counters ---
  int FTotalNouvellesEcritures = 0;
  int NbJumeauxMasques = 0;
  int NbComptesSoldeInitial = 0;
  int NbComptesSoldeIncomplet = 0;
  QDate DateDebutDemandee;           // null: none
  QDate DateFinDemandee;             // end date of the last load; null: none
  std::vector<TEcritureSansDate> EcrituresSansDate; // left out of the last load for an export
  QDateTime FDateDerniereSync;
  QDateTime FDateRecupSessionCourante;
  TProgressEvent FOnSyncProgress;
  // Sees every log line as it is asked for, also when it cannot be written (command runs
  // repeat their refusal on standard error).
  TLogOperationProc FOnLogOperation;

  // --- memory tables ---
  // Filled page by page up to a size nobody knows beforehand: a deque grows without the moment
  // where a contiguous table and its grown copy are both held.
  MemTable<TLigneBancaire, TLignesBancaires> FDMemTable1;
  MemTable<TUtilisateurBridge> FDMemTableusers;
  MemTable<TCompteBridge> FDMemTableaccount;
  MemTable<TDoublon> FDMemTableDoublons;
  MemTable<THistoriqueRecup> FDMemTableHistoriqueRecup;
  MemTable<TLigneHistorique> FDMemTableHistoriqueBancaire;
  MemTable<TLigneExport> FDMemTableExport;
  TExportFinal KBMemTableExportFinal;
  MemTable<TRecapCompteExport> kMemetablerecapcomptesexport;

private:
  void ResetSession();
  void OpenDatabaseFile();
  std::string TexteErreurDemarrage(const SQLite::Exception& AErreur);
  std::unique_ptr<SQLite::Database> UnConnection_dossier;
  std::string FJournalPerdu;
  bool FTablesPretes = true; // false while a start makes its tables
};

} // namespace qv
