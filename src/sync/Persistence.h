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
  // Buffer lines the overlap cut keeps whole: origins of twins refused by the import control.
  const TIdsBridge* OriginesGardees = nullptr;
  // Empties T_ECRITURES inside the persistence transaction. Only an explicit request arms
  // it; the persistence mode word of the company never does.
  bool RazDemandee = false;
};

// IBAN|yyyy-mm-dd|amount "0,00"|normalised description (a null date counts as day 0).
std::string CleNormalisee(const std::string& AIban, const QDate& ADate, double AAmount, const std::string& ADesc);

// Processes the fetch buffer and persists the accepted lines. ADateMini/ADateMaxi only go
// into the fetch figures; a non-empty AIbanARechercher keeps the rows whose IBAN begins with
// it. Returns the lines inserted. The history of accepted lines and FTotalNouvellesEcritures
// change only once the persistence has committed; errors propagate.
int Traiter_FDMemTable1(TDataModule1& dm, const std::string& ADateMini, const std::string& ADateMaxi,
                        const std::string& AIbanARechercher, const TOptionsTraitement& AOptions = {});

// Stores ALignes (the accepted rows of the current processing, stamped with
// FDateRecupSessionCourante) in one transaction; after the commit moves the rows it stored
// into FDMemTableHistoriqueBancaire (ALignes is left empty) and adds the inserted count to
// FTotalNouvellesEcritures. On error rolls back, logs "ERREUR persistance : ...", leaves
// ALignes, the history and the counter as they were and rethrows. Returns lines inserted.
int PersisterEcrituresEnBase(TDataModule1& dm, std::vector<TLigneHistoriqueBancaire>& ALignes,
                             bool ARazDemandee = false);

// Binds the 27 named parameters of an audit or line insert from ALigne.
void RemplirParamsEcriture(TDataModule1& dm, SQLite::Statement& AQuery, const TLigneHistoriqueBancaire& ALigne,
                           long long ACompteId, long long AImportId, const std::string& ADateImport,
                           const std::string& AHeureImport);

} // namespace qv
