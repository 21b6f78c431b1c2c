#pragma once
// Twins: one bank movement reaching the same IBAN through two channels (two account ids of
// the aggregation service). Import control of a fetch buffer, the twin map of stored lines,
// the channel tests of the driver and the shared line tests.
#include "store/BridgeMemTables.h"
#include "store/MemTable.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv {

// Fetched lines sort after every stored line of their channel.
inline constexpr std::int64_t ORDRE_MEMOIRE = 1000000000000LL;
// A channel without stored lines ranks after every stored channel.
inline constexpr std::int64_t RANG_NOUVEAU_CANAL = 1000000000000LL;

// One line (stored or fetched) in the import control of one IBAN.
struct TLigneImport {
  std::int32_t Jour = 0;
  std::int64_t Centimes = 0;
  std::int64_t AccountId = 0;
  std::int64_t Rang = 0;
  std::int64_t Ordre = 0;
  std::string IdBridge;
  bool Memoire = false;
  bool Carte = false;
  std::string Racine1;
  std::string Racine2;
};

// One member of a same-day, same-amount group.
struct TLigneJumeau {
  std::int64_t EcritureId = 0; // stored map: ecriture_id; import control: index in the working list
  std::int64_t AccountId = 0;  // holds the channel rank
  std::string Racine1;
  std::string Racine2;
  bool Masquee = false;
};

// Per channel of one IBAN in the import control.
struct TCompteursImport {
  std::int32_t Coupure = 0;
  bool AvecCoupure = false;
  bool Carte = false;
  bool NouveauCanal = false;
  std::int32_t RefuseesDate = 0;
  std::int32_t RefuseesJumeau = 0;
  std::int32_t Acceptees = 0;
};

// Twin ecriture_id -> ecriture_id of the line it duplicates.
using TMasquesJumeaux = std::unordered_map<std::int64_t, std::int64_t>;
using TComptesActifs = std::unordered_set<std::string>;
using TIdsBridge = std::unordered_set<std::string>;

// Folded letter of a label root, or U+0000 when the character is dropped.
char32_t LettreSansAccent(char32_t C);
std::string RacineLibelle(std::string_view ALibelle);
bool RacinesCompatibles(std::string_view A, std::string_view B);
bool LignesCompatibles(const TLigneJumeau& A, const TLigneJumeau& B);
bool EstCarte(std::string_view AAccountType, std::string_view ABankName);

// Stable sort of the first N indexes by (Rang, Ordre).
void TrierGroupe(std::vector<int>& AIdx, int N, const std::vector<TLigneImport>& ALignes);
// Matches one group sorted by rank then order; found twins go into AMasques (twin -> origin).
void TraiterGroupe(std::vector<TLigneJumeau>& G, int N, TMasquesJumeaux& AMasques, int& ANbMasques);

// Clears and fills AMasques for the stored lines of the optional IBAN and date range
// ('yyyy-mm-dd', bounds included; empty = no filter). Channel ranks always come from the
// whole table (of that IBAN). Lines the bank withdrew (deleted 1) take no part: they no
// longer stand for a movement. Returns the number of twins; database errors propagate.
int CalculerJumeauxAgregation(SQLite::Database& AConnexion, const std::string& AIban,
                              const std::string& ADateMinISO, const std::string& ADateMaxISO,
                              TMasquesJumeaux& AMasques);

// What the import control learns of the bank's later word on the lines it compares.
struct TSuiviJumeaux {
  // In: the lines the service reports as withdrawn in this run. A stored line of such an id
  // is no longer a movement a twin could repeat; an id never stored (a twin refused by an
  // earlier run) is matched by the twin rule to the stored line it repeated.
  const std::vector<TLigneBancaire>* Retraits = nullptr;
  // Out: withdrawn id never stored -> id of the stored line it repeats.
  std::unordered_map<std::string, std::string> OriginesDesRetraits;
  // Out: fetched id refused as a twin of a stored line -> that line's id, and the refused
  // rows as fetched (the bank's word on the state of that movement).
  std::unordered_map<std::string, std::string> OriginesDesRefusees;
  std::vector<TLigneBancaire> JumeauxRefuses;
};

// Import control of the fetch buffer: deletes the refused rows and returns how many.
// A line is refused by date only on a day that one of the channels it is cut against
// covers (between that channel's first and last day): a day no other channel brought
// has nothing to duplicate. Report lines go to AJournal when given. AOriginesGardees, when
// given, receives the ids of fetched lines that served as origin of a refused line (the
// only copy left of that movement) and of fetched lines that bring the bank's later word on
// a stored line. A stored line the buffer carries again is compared as the bank now gives
// it (a corrected pending payment meets the new channel's copy of it).
int FiltrerNouveauCanalAvantImport(SQLite::Database& AConnexion, MemTable<TLigneBancaire, TLignesBancaires>& AEcritures,
                                   int AToleranceJours, std::vector<std::string>* AJournal,
                                   TIdsBridge* AOriginesGardees = nullptr, TSuiviJumeaux* ASuivi = nullptr);

// Control of one IBAN; AQuery is the stored-lines query of FiltrerNouveauCanalAvantImport
// (parameter :iban), reset and reused for every IBAN. ARetraits: this IBAN's withdrawn
// lines of the run (ASuivi->Retraits).
void ControlerIbanImport(SQLite::Statement& AQuery, const std::string& AIban, std::vector<TLigneImport>& ARecues,
                         int AToleranceJours, TIdsBridge& ARefus, std::vector<std::string>* AJournal,
                         TIdsBridge* AOriginesGardees = nullptr, const std::vector<TLigneImport>* ARetraits = nullptr,
                         TSuiviJumeaux* ASuivi = nullptr);

// Account ids listed by the service, not obsolete and whose consent has not ended.
void ChargerComptesActifs(const MemTable<TCompteBridge>& AComptes, TComptesActifs& AActifs);
// True when T_ECRITURES holds lines of AIban under another account id that is in AActifs.
bool AutreCanalActifEnBase(SQLite::Database& AConnexion, const std::string& AIban, const std::string& AAccountId,
                           const TComptesActifs& AActifs);

// Indexes on T_ECRITURES that the twin, channel and balance queries need (IF NOT EXISTS).
void EnsureIndexesEcritures(SQLite::Database& AConnexion);

// The span of the line keys (MAX - MIN + 1, 0 when empty): a bound on the number of stored
// lines, read by two seeks.
std::int64_t EtendueEcritures(SQLite::Database& AConnexion);

// Whether the lines of all IBANs dated within [AMinISO, AMaxISO] (an empty bound is open) are
// few enough to be read through an index: at most a quarter of the table. A period holding
// most of the history is read faster by walking the table. Without a date bound: with
// ANonExportees, whether the lines never exported are that few; without it, false at once.
// ALignesAuPlus receives a bound on the number of those lines (the span of the keys when
// they were not counted).
bool PeriodeParIndexDate(SQLite::Database& AConnexion, const std::string& AMinISO, const std::string& AMaxISO,
                         std::int64_t* ALignesAuPlus = nullptr, bool ANonExportees = false);

// The distinct IBANs of T_ECRITURES, then the distinct account ids of one IBAN, in text order
// with NULL (nullopt) first, as GROUP BY gives them; each value is one seek in the
// (iban, account_id) index, so the cost follows the number of values, not of stored lines.
using TValeurEnBase = std::optional<std::string>;
std::vector<TValeurEnBase> IbansEnBase(SQLite::Database& AConnexion);
// At most AMax values.
std::vector<TValeurEnBase> AccountIdsEnBase(SQLite::Database& AConnexion, const TValeurEnBase& AIban,
                                            std::size_t AMax = SIZE_MAX);

// Day number of a stored 'yyyy-mm-dd' text; 0 when unreadable.
std::int32_t JourDepuisTexte(std::string_view ADate);

} // namespace qv
