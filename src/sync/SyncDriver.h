#pragma once
// One whole synchronisation: account list, per-IBAN channel decisions, fetch, cleaning of
// redundant channels, new-channel control, persistence, deactivation of redundant stored
// channels and the last-sync status. Around it: the table of deactivated channels, the
// status readers and the two mail wrappers.
#include "store/MemTable.h"
#include "sync/TransactionFetch.h"

#include <QDate>
#include <QDateTime>

#include <string>
#include <vector>

namespace qv {

class TDataModule1;

// Rows one channel may bring in one synchronisation: as many as the fetch's page cap lets
// through (1000 pages of 500). A channel stopped by the row cap is not stored, so a lower cap
// would leave every history longer than it unsynchronised for good.
inline constexpr int kLignesMaxSynchro = kPagesMaxTransactions * kLignesParPage;
inline constexpr int kToleranceNouveauCanalJours = 2;

// IBANs of stored accounts that the last account list read with certainty no longer had.
std::vector<std::string> IbansNotesPlusListes(TDataModule1& dm);

// How a synchronisation ended. A channel whose fetch did not come complete (a failed page,
// the row cap, a refused connection) is not stored, nor is any other channel of its IBAN:
// they share the IBAN's incremental starting point.
struct TBilanSynchro {
  bool Succes = true;
  bool ListeComptesRafraichie = true;
  int NbNouvellesEcritures = 0;
  std::vector<std::string> CanauxIncomplets; // one French line per channel, or listed account left out
  // IBANs none of whose listed channels was read while one of them was left out.
  std::vector<std::string> IbansNonSynchronises;
  // The bank connections must be made again at the service: its user was created again, or
  // no stored account with an active channel is listed any more. IbansPlusLus names them.
  bool ConnexionsARefaire = false;
  std::vector<std::string> IbansPlusLus;
  // Stored accounts no longer listed while others are read (closed, or their connection
  // deleted): not a failure, named in Remarques; AlertesComptes: one alert line each for
  // those that the previous complete list still had.
  std::vector<std::string> ComptesPlusListes;
  std::vector<std::string> AlertesComptes;
  // What the report mail must name even on success: exported lines the bank changed or
  // withdrew, lines stored without a readable date.
  std::vector<std::string> Remarques;
  std::string Detail;                        // French summary, empty on success
};

// One synchronisation; every database error goes to the caller (nothing is caught).
TBilanSynchro synchroniser_tout(TDataModule1& dm, const std::string& xtoken, int AMaxRows);

void EnsureTableAccountsDesactives(TDataModule1& dm);
bool EstAccountIdDesactive(TDataModule1& dm, const std::string& AAccountId);
void ReactiverAccountId(TDataModule1& dm, const std::string& AAccountId);
void NettoyerFDMemTable1AccountIdRedondants(TDataModule1& dm);
void DetecterEtDesactiverAccountIdInferieurs(TDataModule1& dm);

void PersisterStatutDerniereSync(TDataModule1& dm, int ANbEcritures, const QDateTime& ADateSync);
// Both outputs zero/null first; a stored date that cannot be read stays null.
void ChargerStatutDerniereSync(TDataModule1& dm, int& ANbEcritures, QDateTime& ADateSync);

// The latest import of each IBAN, for the main window.
struct TDerniereSyncCompte {
  long long import_id = 0;
  std::string iban, nom_banque, client_raison;
  QDate date_import; // null when not stored
  std::string heure_import;
  int nb_ecritures = 0;
  std::string account_id;
};
void ChargerDerniereSyncParCompte(TDataModule1& dm, MemTable<TDerniereSyncCompte>* AMem);

// Lines stored by runs whose report never left (a run killed after its commit): the lines
// of the imports made since the last report sent. The first call on a database only sets
// that starting point and finds none.
int EcrituresSansRapport(TDataModule1& dm);
// After a report was sent: every import made so far counts as reported.
void MarquerRapportEnvoye(TDataModule1& dm);

bool EnvoyerMailLienBridge(TDataModule1& dm, const std::string& AEmailClient, const std::string& ANomClient,
                           const std::string& ALienBridge);
bool EnvoyerRapportSynchronisation(TDataModule1& dm, bool ASucces, int ANbEcritures, const QDateTime& ADebutSync,
                                   const QDateTime& AFinSync, const std::string& ADetail,
                                   const std::string& AAlertesConsentement);

} // namespace qv
