#pragma once
// Processing of the fetch buffer into stored lines: functional duplicates against the run's
// history of accepted lines, per-channel fetch figures, the overlap cut between channels
// fetched together, and the persistence in one transaction.
#include "store/BridgeMemTables.h"
#include "sync/Twins.h"

#include <QDate>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

namespace qv {

class TDataModule1;

struct TOptionsTraitement {
  // Buffer lines the overlap cut keeps whole: origins of twins refused by the import control,
  // lines that bring the bank's later word on a stored line.
  const TIdsBridge* OriginesGardees = nullptr;
  // Empties T_ECRITURES inside the persistence transaction. Only an explicit request arms
  // it; the persistence mode word of the company never does.
  bool RazDemandee = false;
  // Lines the service reports as withdrawn, applied to the stored lines of the same id.
  const std::vector<TLigneBancaire>* Suppressions = nullptr;
  // What the import control matched of the run's withdrawals and refused twins to stored
  // lines: a withdrawal of a twin withdraws the stored line it repeated, a twin booked since
  // books it.
  const TSuiviJumeaux* Jumeaux = nullptr;
  // Receives, once committed, the lines the report mail must carry: exported lines the bank
  // changed or withdrew, lines stored without a readable date.
  std::vector<std::string>* Remarques = nullptr;
};

// IBAN|yyyy-mm-dd|amount "0,00"|normalised description (a null date counts as day 0).
std::string CleNormalisee(const std::string& AIban, const QDate& ADate, double AAmount, const std::string& ADesc);

// Processes the fetch buffer and persists the accepted lines. A row is a duplicate of the
// run's history when a history row (or an earlier row of the buffer) carries the same
// service id and an update instant not older; rows without id keep the functional key. ADateMini/ADateMaxi only go
// into the fetch figures; a non-empty AIbanARechercher keeps the rows whose IBAN begins with
// it. Returns the lines inserted. The history of accepted lines and FTotalNouvellesEcritures
// change only once the persistence has committed; errors propagate.
int Traiter_FDMemTable1(TDataModule1& dm, const std::string& ADateMini, const std::string& ADateMaxi,
                        const std::string& AIbanARechercher, const TOptionsTraitement& AOptions = {});

// Stores ALignes (the accepted rows of the current processing, stamped with
// FDateRecupSessionCourante) in one transaction; after the commit enters the rows it stored
// into FDMemTableHistoriqueBancaire (ALignes is left empty) and adds the inserted count to
// FTotalNouvellesEcritures. On error rolls back, logs "ERREUR persistance : ...", leaves
// ALignes, the history and the counter as they were and rethrows. Returns lines inserted.
// A row whose id is stored and whose updated_at is later brings the bank's new values into
// the stored line unless it was exported (then it is only reported); a card line with a
// correction keeps it, the correction's bank values are updated instead. ASuppressions
// mark the stored lines of their ids as deleted (an exported one is kept and reported).
int PersisterEcrituresEnBase(TDataModule1& dm, std::vector<TLigneHistoriqueBancaire>& ALignes,
                             bool ARazDemandee = false, const std::vector<TLigneBancaire>* ASuppressions = nullptr,
                             std::vector<std::string>* ARemarques = nullptr);

// Binds the 27 named parameters of an audit or line insert from ALigne.
void RemplirParamsEcriture(TDataModule1& dm, SQLite::Statement& AQuery, const TLigneHistoriqueBancaire& ALigne,
                           long long ACompteId, long long AImportId, const std::string& ADateImport,
                           const std::string& AHeureImport);

} // namespace qv
