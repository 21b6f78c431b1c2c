#pragma once
// The bank's later word on lines already stored: a line sent again with a later update
// (corrected amount, date, label, pending flag) and a line the bank withdrew. Both are
// brought into the store inside the persistence's transaction; a line already exported is
// kept as it is and only reported.
#include "store/BridgeMemTables.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

namespace qv {

// True when the service's update instant A is later than B (ISO 8601 instants; text order
// when either does not read).
bool UpdatedAtPlusRecent(const std::string& A, const std::string& B);

// A log line held back until the persistence's transaction has ended.
struct TLigneJournal {
  std::string operation, message;
};

class SuiviBanque {
public:
  // AJournal receives the log lines; the statements are prepared on ADb.
  SuiviBanque(SQLite::Database& ADb, std::vector<TLigneJournal>& AJournal);

  // A fetched row whose id is already stored. True when it was the bank's later word (the
  // caller then counts its updated_at as seen).
  bool Corriger(const TLigneBancaire& ARecue, const std::string& ADateEcriture);
  // A withdrawn element; returns the IBAN whose starting point it moves ("" when none).
  // AIdEnBase, when given, is the stored line it applies to: the one the withdrawn line,
  // never stored, was refused as a twin of.
  std::string Supprimer(const TLigneBancaire& ARetiree, const std::string& AInstant,
                        const std::string& AIdEnBase = {});
  // A fetched line refused as a twin of the stored line AIdEnBase: when the bank has booked
  // that pending movement since, the stored line takes the booked state. True when it did.
  bool ReporterEtat(const TLigneBancaire& AJumeau, const std::string& AIdEnBase);

  // What the report mail must carry: exported lines the bank changed or withdrew.
  std::vector<std::string> FRemarques;
  int FMisesAJour = 0, FSupprimees = 0;

private:
  // A stored line as the corrections and withdrawals need it.
  struct TLigneEnBase {
    long long ecriture_id = 0;
    std::string iban, updated_at, amount_txt, date_ecriture, description, provider_description, value_date;
    double amount = 0;
    bool future = false, deleted = false, exportee = false;
  };

  bool Lire(const std::string& AId, TLigneEnBase& AEnBase);
  static void Lier(SQLite::Statement& q, const TLigneBancaire& ARecue, long long AId, bool AValeurs,
                   const std::string& ADateEcriture);

  std::vector<TLigneJournal>& FJournal;
  SQLite::Statement FLire, FCorrection, FMajLigne, FMajCorrigee, FMajCorrection, FSupprimer, FComptabiliser;
};

} // namespace qv
