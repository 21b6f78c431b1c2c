#include "sync/Persistence.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IndexesDifferes.h"
#include "sync/BankFollowUp.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

// The order is a contract with Lier, which binds by position in this array. A new column must be
// added here, in the SQL text below, in the three counts of 27 and in Lier together.
const char* const kParamsEcriture[27] = {
    ":compte_id",    ":import_id",        ":id_bridge",    ":account_id",           ":item_id",
    ":iban",         ":bank_name",        ":account_name", ":account_type",         ":date_ecriture",
    ":date_iso",     ":description",      ":provider_description", ":amount",       ":amount_txt",
    ":currency_code", ":operation_type",  ":booking_date", ":transaction_date",     ":value_date",
    ":updated_at",   ":deleted",          ":future",       ":date_recup",           ":date_import",
    ":heure_import", ":user_import"};

// Shared by the inserts into T_AUDIT_ECRITURES and T_ECRITURES, so both tables need all of these
// columns and one Lier serves both statements.
const char* const kColonnesEcriture =
    "(  compte_id, import_id, id_bridge, account_id, item_id, iban,   bank_name, account_name, account_type, "
    "date_ecriture, date_iso,   description, provider_description, amount, amount_txt, currency_code,   "
    "operation_type, booking_date, transaction_date, value_date, updated_at,   deleted, future, date_recup, "
    "date_import, heure_import, user_import) VALUES (:compte_id, :import_id, :id_bridge, :account_id, :item_id, "
    ":iban,   :bank_name, :account_name, :account_type, :date_ecriture, :date_iso,   :description, "
    ":provider_description, :amount, :amount_txt, :currency_code,   :operation_type, :booking_date, "
    ":transaction_date, :value_date, :updated_at,   :deleted, :future, :date_recup, :date_import, :heure_import, "
    ":user_import)";

// Parameter positions of one insert, looked up once per prepared statement.
struct IndexParams {
  // i[k] is the parameter number of kParamsEcriture[k] in the statement given to the constructor;
  // another statement needs its own instance.
  int i[27];
  explicit IndexParams(const SQLite::Statement& q) {
    for (int k = 0; k < 27; ++k) i[k] = q.getIndex(kParamsEcriture[k]);
  }
};

// A row to store: a fetched row, read in place, and the stamp of the run that accepted it.
struct LigneAStocker {
  // Neither pointer is owned: the vector holding the row and the stamp must stay in place until
  // the storage is over.
  const TLigneBancaire* r;
  const QDateTime* recup;
};

// An invalid stamp gives an empty text, which Lier then stores as NULL.
std::string DateHeureTexte(const QDateTime& t) {
  return t.isValid() ? IsoDate(t.date()) + " " + IsoTime(t.time()) : std::string();
}

// Binds a row for RemplirParamsEcriture, whose caller runs the statement later: texts copied.
void Lier(SQLite::Statement& q, const IndexParams& p, const TLigneBancaire& r, long long compteId,
          long long importId, const std::string& dateEcriture, const std::string& dateRecup,
          const std::string& dateImport, const std::string& heureImport, const std::string& user) {
  const int* i = p.i;
  q.bind(i[0], static_cast<int64_t>(compteId));
  q.bind(i[1], static_cast<int64_t>(importId));
  q.bind(i[2], r.id);
  q.bind(i[3], r.account_id);
  q.bind(i[4], r.item_id);
  q.bind(i[5], r.iban);
  q.bind(i[6], r.bank_name);
  q.bind(i[7], r.account_name);
  q.bind(i[8], r.account_type);
  if (dateEcriture.empty())
    q.bind(i[9]);
  else
    q.bind(i[9], dateEcriture);
  q.bind(i[10], r.date_iso);
  q.bind(i[11], r.description);
  q.bind(i[12], r.provider_description);
  q.bind(i[13], r.amount);
  q.bind(i[14], r.amount_txt);
  q.bind(i[15], r.currency_code);
  q.bind(i[16], r.operation_type);
  q.bind(i[17], r.booking_date);
  q.bind(i[18], r.transaction_date);
  q.bind(i[19], r.value_date);
  q.bind(i[20], r.updated_at);
  q.bind(i[21], r.deleted ? 1 : 0);
  q.bind(i[22], r.future ? 1 : 0);
  if (dateRecup.empty())
    q.bind(i[23]);
  else
    q.bind(i[23], dateRecup);
  q.bind(i[24], dateImport);
  q.bind(i[25], heureImport);
  q.bind(i[26], user);
}

// The bindings of the audit and line inserts of the persistence loop, kept from one row to
// the next (a reset keeps them): what a row shares with the row before (its account, its
// day, its currency) is not bound again. Texts are bound without copy: those of a row point
// into the row, which outlives the loop; the loop's own (day, stamp, import date, user) are
// bound again whenever they change.
class LiaisonsInsertion {
public:
  LiaisonsInsertion(SQLite::Statement& AAudit, SQLite::Statement& ALigne)
      : FQ{&AAudit, &ALigne}, FP{IndexParams(AAudit), IndexParams(ALigne)} {}

  // ARecupChange: ADateRecup is not the text bound for the row before.
  void Lier(const TLigneBancaire& r, long long compteId, long long importId, const std::string& ADateEcriture,
            const std::string& ADateRecup, bool ARecupChange, const std::string& ADateImport,
            const std::string& AHeureImport, const std::string& AUser) {
    Entier(0, compteId);
    Entier(1, importId);
    Texte(2, r.id);
    SiChange(3, r.account_id);
    SiChange(4, r.item_id);
    SiChange(5, r.iban);
    SiChange(6, r.bank_name);
    SiChange(7, r.account_name);
    SiChange(8, r.account_type);
    TexteOuNul(9, ADateEcriture);
    SiChange(10, r.date_iso);
    Texte(11, r.description);
    Texte(12, r.provider_description);
    for (int s = 0; s < 2; ++s) FQ[s]->bind(FP[s].i[13], r.amount);
    Texte(14, r.amount_txt);
    SiChange(15, r.currency_code);
    SiChange(16, r.operation_type);
    SiChange(17, r.booking_date);
    SiChange(18, r.transaction_date);
    SiChange(19, r.value_date);
    Texte(20, r.updated_at);
    Entier(21, r.deleted ? 1 : 0);
    Entier(22, r.future ? 1 : 0);
    if (FPremiere || ARecupChange) TexteOuNul(23, ADateRecup);
    if (FPremiere) {
      Texte(24, ADateImport);
      Texte(25, AHeureImport);
      Texte(26, AUser);
    }
    FPremiere = false;
  }

private:
  void Texte(int k, const std::string& AValeur) {
    for (int s = 0; s < 2; ++s) FQ[s]->bindNoCopy(FP[s].i[k], AValeur);
  }
  // AValeur is a field of a row: the one bound before is still there to compare.
  void SiChange(int k, const std::string& AValeur) {
    if (FTextes[k] && *FTextes[k] == AValeur) return;
    Texte(k, AValeur);
    FTextes[k] = &AValeur;
  }
  void TexteOuNul(int k, const std::string& AValeur) {
    if (!AValeur.empty()) return Texte(k, AValeur);
    for (int s = 0; s < 2; ++s) FQ[s]->bind(FP[s].i[k]);
  }
  void Entier(int k, long long AValeur) {
    if (FEntierLie[k] && FEntiers[k] == AValeur) return;
    for (int s = 0; s < 2; ++s) FQ[s]->bind(FP[s].i[k], static_cast<int64_t>(AValeur));
    FEntiers[k] = AValeur;
    FEntierLie[k] = true;
  }

  SQLite::Statement* const FQ[2];
  const IndexParams FP[2];
  const std::string* FTextes[27] = {};
  long long FEntiers[27] = {};
  bool FEntierLie[27] = {};
  bool FPremiere = true;
};

// Evens out case, punctuation and runs of blanks, so that two spellings of one label give the same
// key: "Carte-X.  Paris" becomes "CARTE X PARIS". The second trim is needed because punctuation at
// either end has become a blank by then.
std::string DescriptionNormalisee(const std::string& ADesc) {
  std::string s = UpperAscii(Trim(ADesc));
  for (char& c : s)
    if (c == '.' || c == ',' || c == '-' || c == '\'') c = ' ';
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && !r.empty() && r.back() == ' ') continue;
    r.push_back(c);
  }
  return Trim(r);
}

// One account's share of a set of rows. nb counts undated rows too, while premiere and derniere
// come from dated rows only and stay null when there are none.
struct FiguresCompte {
  std::string accountId;
  std::string iban;
  std::string libelle;
  int nb = 0;
  QDate premiere, derniere;
};

// Per-account figures over rows with a non-empty account id, in order of first row.
std::vector<FiguresCompte> Figures(const std::vector<LigneAStocker>& rows) {
  std::vector<FiguresCompte> out;
  std::unordered_map<std::string, std::size_t> pos;
  const std::string* dernier = nullptr; // the rows come in runs of one account
  std::size_t k = 0;
  for (const LigneAStocker& e : rows) {
    const TLigneBancaire& r = *e.r;
    if (r.account_id.empty()) continue;
    if (!dernier || *dernier != r.account_id) {
      auto [it, added] = pos.try_emplace(r.account_id, out.size());
      if (added) out.push_back({r.account_id, r.iban, r.bank_name + " / " + r.account_name, 0, {}, {}});
      k = it->second;
      dernier = &r.account_id;
    }
    FiguresCompte& f = out[k];
    ++f.nb;
    if (r.date.isValid()) {
      if (!f.premiere.isValid() || r.date < f.premiere) f.premiere = r.date;
      if (!f.derniere.isValid() || r.date > f.derniere) f.derniere = r.date;
    }
  }
  return out;
}

QDate OuJourZero(const QDate& d) { return d.isValid() ? d : DateFromDayNumber(0); }

// Takes its own copy: sorting it for the log leaves the caller's list, and pointers into that
// list, as they were.
void LoggerFigures(TDataModule1& dm, std::vector<FiguresCompte> figs) {
  std::stable_sort(figs.begin(), figs.end(), [](const FiguresCompte& a, const FiguresCompte& b) {
    const std::string ia = UpperAscii(a.iban), ib = UpperAscii(b.iban);
    if (ia != ib) return ia < ib;
    const int da = DayNumber(OuJourZero(a.premiere)), db = DayNumber(OuJourZero(b.premiere));
    if (da != db) return da < db;
    return UpperAscii(a.accountId) < UpperAscii(b.accountId);
  });
  for (const auto& f : figs)
    dm.LogOperation("INFO", "  " + f.iban + " [" + f.libelle + "] account_id=" + f.accountId + " : " +
                                std::to_string(f.nb) + " écritures du " + FrenchDate(OuJourZero(f.premiere)) +
                                " au " + FrenchDate(OuJourZero(f.derniere)));
}

// LookupCompteActif over the service's account list, indexed once per processing.
struct ListeComptes {
  // Points into the rows of the table given to the constructor, which must not change while this
  // index is in use. When an ID appears twice the first row wins, and an inactive table leaves the
  // index empty, so that each look-up gives null.
  std::unordered_map<std::string, const TCompteBridge*> parId;
  explicit ListeComptes(const MemTable<TCompteBridge>& t) {
    if (!t.active) return;
    for (const auto& c : t.rows) parId.try_emplace(c.ID, &c);
  }
  const TCompteBridge* Trouver(const std::string& id) const {
    if (id.empty()) return nullptr;
    const auto it = parId.find(id);
    return it == parId.end() ? nullptr : it->second;
  }
};


int Persister(TDataModule1& dm, std::vector<LigneAStocker>& ALignes, bool ARazDemandee,
              const std::vector<TLigneBancaire>* ASuppressions, std::vector<std::string>* ARemarques,
              const TSuiviJumeaux* AJumeaux = nullptr);

// A stable sort by IBAN (byte order), then day (a row without a date first). Each row gets
// its key once (its IBAN's rank among the run's IBANs, its day): the rows themselves are not
// read again at every comparison.
void TrierParIbanEtJour(std::vector<LigneAStocker>& ALignes) {
  std::unordered_map<std::string_view, std::uint32_t> numeros; // IBAN -> order met
  std::vector<std::string_view> ibans;
  std::vector<std::uint64_t> cles(ALignes.size());
  const std::string* dernier = nullptr;
  std::uint32_t numero = 0;
  for (std::size_t i = 0; i < ALignes.size(); ++i) {
    const TLigneBancaire& r = *ALignes[i].r;
    if (!dernier || *dernier != r.iban) { // the rows come in runs of one IBAN
      const auto [it, ajoute] = numeros.try_emplace(r.iban, std::uint32_t(ibans.size()));
      if (ajoute) ibans.push_back(r.iban);
      numero = it->second;
      dernier = &r.iban;
    }
    const std::int64_t jour = r.date.isValid() ? DayNumber(r.date) : std::numeric_limits<int>::min();
    cles[i] = (std::uint64_t(numero) << 32) | std::uint32_t(jour - std::numeric_limits<int>::min());
  }
  std::vector<std::uint32_t> rangs(ibans.size());
  {
    std::vector<std::uint32_t> ordre(ibans.size());
    for (std::uint32_t k = 0; k < ordre.size(); ++k) ordre[k] = k;
    std::sort(ordre.begin(), ordre.end(), [&](std::uint32_t a, std::uint32_t b) { return ibans[a] < ibans[b]; });
    for (std::uint32_t k = 0; k < ordre.size(); ++k) rangs[ordre[k]] = k;
  }
  for (std::uint64_t& c : cles) c = (std::uint64_t(rangs[c >> 32]) << 32) | (c & 0xFFFFFFFFu);
  if (std::is_sorted(cles.begin(), cles.end())) return;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> tri(ALignes.size());
  for (std::size_t i = 0; i < tri.size(); ++i) tri[i] = {cles[i], std::uint32_t(i)};
  std::sort(tri.begin(), tri.end()); // ties keep their order by their position
  std::vector<LigneAStocker> triees;
  triees.reserve(ALignes.size());
  for (const auto& [cle, i] : tri) triees.push_back(ALignes[i]);
  ALignes.swap(triees);
}

} // namespace

// Builds the key that stands in for a missing service id. IBAN "fr12", 5 March 2024, -12.5 and
// "Carte-X." give "FR12|2024-03-05|-12,50|CARTE X". History rows and fetched rows must both go
// through here, or they would never match.
std::string CleNormalisee(const std::string& AIban, const QDate& ADate, double AAmount, const std::string& ADesc) {
  std::string montant = FormatFixed2Cents(ToCents(AAmount));
  std::replace(montant.begin(), montant.end(), '.', ',');
  return UpperAscii(Trim(AIban)) + "|" + IsoDate(OuJourZero(ADate)) + "|" + montant + "|" +
         DescriptionNormalisee(ADesc);
}

void RemplirParamsEcriture(TDataModule1& dm, SQLite::Statement& AQuery, const TLigneHistoriqueBancaire& ALigne,
                           long long ACompteId, long long AImportId, const std::string& ADateImport,
                           const std::string& AHeureImport) {
  const IndexParams p(AQuery);
  Lier(AQuery, p, ALigne, ACompteId, AImportId, IsoDate(ALigne.date), DateHeureTexte(ALigne.date_recup),
              ADateImport, AHeureImport, dm.user_courant_login);
}

int PersisterEcrituresEnBase(TDataModule1& dm, std::vector<TLigneHistoriqueBancaire>& ALignes, bool ARazDemandee,
                             const std::vector<TLigneBancaire>* ASuppressions, std::vector<std::string>* ARemarques) {
  std::vector<LigneAStocker> lignes;
  lignes.reserve(ALignes.size());
  for (const TLigneHistoriqueBancaire& l : ALignes) lignes.push_back({&l, &l.date_recup});
  // Persister empties lignes only after its commit. When it throws, or returns early because no
  // row has an account id, ALignes keeps its rows for the caller.
  const int inserees = Persister(dm, lignes, ARazDemandee, ASuppressions, ARemarques);
  if (lignes.empty()) ALignes.clear(); // stored: the history holds what later runs read of them
  return inserees;
}

namespace {

int Persister(TDataModule1& dm, std::vector<LigneAStocker>& ALignes, bool ARazDemandee,
              const std::vector<TLigneBancaire>* ASuppressions, std::vector<std::string>* ARemarques,
              const TSuiviJumeaux* AJumeaux) {
  const bool avecSuppressions = ASuppressions && !ASuppressions->empty();
  const bool avecJumeaux = AJumeaux && !AJumeaux->JumeauxRefuses.empty();
  if (ALignes.empty() && dm.FDMemTableHistoriqueBancaire.rows.empty() && !avecSuppressions && !avecJumeaux) {
    dm.LogOperation("INFO", "Persistance : aucune écriture à sauvegarder");
    return 0;
  }
  if (!dm.FDateRecupSessionCourante.isValid()) dm.FDateRecupSessionCourante = Now();
  const std::string dateImport = IsoDate(dm.FDateRecupSessionCourante.date());
  const std::string heureImport = IsoTime(dm.FDateRecupSessionCourante.time());
  const std::string user = dm.user_courant_login;
  SQLite::Database& db = dm.Db();

  std::unordered_map<std::string, long long> comptes;
  {
    SQLite::Statement q(db, "SELECT compte_id, iban FROM T_COMPTES");
    while (q.executeStep())
      if (!q.getColumn(1).isNull()) comptes.emplace(q.getColumn(1).getString(), q.getColumn(0).getInt64());
  }

  std::vector<std::string> accounts;
  std::unordered_map<std::string, std::vector<std::size_t>> lignesParCompte;
  const std::string* dernier = nullptr; // the rows come in runs of one account
  std::vector<std::size_t>* indexCompte = nullptr;
  for (std::size_t i = 0; i < ALignes.size(); ++i) {
    const std::string& acc = ALignes[i].r->account_id;
    if (acc.empty()) continue;
    if (!dernier || *dernier != acc) {
      auto [it, added] = lignesParCompte.try_emplace(acc);
      if (added) accounts.push_back(acc);
      indexCompte = &it->second;
      dernier = &acc;
    }
    indexCompte->push_back(i);
  }
  if (accounts.empty() && !avecSuppressions && !avecJumeaux) {
    dm.LogOperation("INFO", "Persistance : aucun account_id à persister");
    return 0;
  }

  std::vector<char> versHistorique(ALignes.size(), 0);
  int totalInserees = 0;
  // Log lines wait for the end of the transaction: a log insert that failed inside it could
  // have ended it, and what followed would have run in autocommit.
  std::vector<TLigneJournal> journal;
  std::vector<std::string> remarques;
  std::optional<SQLite::Transaction> tx;
  tx.emplace(db, SQLite::TransactionBehavior::IMMEDIATE);
  try {
    SQLite::Statement insImport(
        db, "INSERT INTO T_HISTORIQUE_IMPORTS (  compte_id, iban, account_id, date_import, heure_import, user_import, "
            "  date_debut_couverture, date_fin_couverture,   nb_ecritures_brutes, nb_ecritures_inserees, "
            "nb_ecritures_doublons,   total_debit, total_credit, mode_recup, updated_at_max_recu) VALUES (:compte_id, "
            ":iban, :account_id, :date_import, :heure_import, :user_import,   :date_debut, :date_fin,   :nb_brutes, "
            ":nb_inserees, :nb_doublons,   :total_debit, :total_credit, :mode_recup, :updated_at_max)");
    SQLite::Statement insAudit(db, std::string("INSERT INTO T_AUDIT_ECRITURES ") + kColonnesEcriture);
    SQLite::Statement insLigne(db, std::string("INSERT OR IGNORE INTO T_ECRITURES ") + kColonnesEcriture);
    SQLite::Statement delImport(db, "DELETE FROM T_HISTORIQUE_IMPORTS WHERE import_id = :id");
    SQLite::Statement majImport(db, "UPDATE T_HISTORIQUE_IMPORTS SET nb_ecritures_inserees = :nb WHERE import_id = :id");
    SQLite::Statement majCompte(db, "UPDATE T_COMPTES SET dernier_updated_at = :upd WHERE iban = :iban   "
                                    "AND (:upd > COALESCE(dernier_updated_at, ''))");
    LiaisonsInsertion liens(insAudit, insLigne);
    SuiviBanque suivi(db, journal);
    // The latest update seen per IBAN, also of lines changed or withdrawn: the incremental
    // starting point moves past them, so they are not fetched again at every run.
    std::unordered_map<std::string, std::string> majSuivieParIban;
    auto noterMajSuivie = [&majSuivieParIban](const std::string& iban, const std::string& upd) {
      if (iban.empty() || upd.empty()) return;
      std::string& v = majSuivieParIban[iban];
      if (upd > v) v = upd;
    };

    // A load larger than what is stored goes in faster without the line indexes, built
    // again before the commit (the UNIQUE key on id_bridge stays: the insert relies on it).
    std::optional<TIndexesDifferes> indexesDifferes;
    if (ARazDemandee || std::int64_t(ALignes.size()) > EtendueEcritures(db)) indexesDifferes.emplace(db, "T_ECRITURES");

    if (ARazDemandee) {
      db.exec("DELETE FROM T_ECRITURES");
      journal.push_back({"INFO", "Mode RAZ : T_ECRITURES vidée"});
    }

    std::string dateEcriture, dateRecup;
    QDateTime recupTexte;
    bool recupConnu = false;
    for (const std::string& acc : accounts) {
      const std::vector<std::size_t>& idx = lignesParCompte[acc];
      std::string iban, updMax;
      std::int64_t debit = 0, credit = 0;
      QDate premiere, derniere;
      for (std::size_t i : idx) {
        const TLigneBancaire& r = *ALignes[i].r;
        if (iban.empty() && !r.iban.empty()) iban = r.iban;
        const std::int64_t c = ToCents(r.amount);
        (c < 0 ? debit : credit) += c;
        if (r.date.isValid()) {
          if (!premiere.isValid() || r.date < premiere) premiere = r.date;
          if (!derniere.isValid() || r.date > derniere) derniere = r.date;
        }
        if (r.updated_at > updMax) updMax = r.updated_at;
      }
      const auto compte = comptes.find(iban);
      if (compte == comptes.end()) {
        journal.push_back({"INFO", "AVERT : iban " + iban + " (account_id=" + acc + ") absent de T_COMPTES"});
        continue;
      }
      insImport.reset();
      insImport.bind(":compte_id", static_cast<int64_t>(compte->second));
      insImport.bind(":iban", iban);
      insImport.bind(":account_id", acc);
      insImport.bind(":date_import", dateImport);
      insImport.bind(":heure_import", heureImport);
      insImport.bind(":user_import", user);
      if (premiere.isValid() && DayNumber(premiere) > 0)
        insImport.bind(":date_debut", IsoDate(premiere));
      else
        insImport.bind(":date_debut");
      if (derniere.isValid() && DayNumber(derniere) > 0)
        insImport.bind(":date_fin", IsoDate(derniere));
      else
        insImport.bind(":date_fin");
      insImport.bind(":nb_brutes", int(idx.size()));
      insImport.bind(":nb_inserees", 0);
      insImport.bind(":nb_doublons", 0);
      insImport.bind(":total_debit", double(debit) / 100.0);
      insImport.bind(":total_credit", double(credit) / 100.0);
      insImport.bind(":mode_recup", "COMPTABLE_PERIODE");
      insImport.bind(":updated_at_max", updMax);
      insImport.exec();
      const long long importId = db.getLastInsertRowid();

      int inserees = 0;
      std::string updIns;
      for (std::size_t i : idx) {
        const TLigneBancaire& r = *ALignes[i].r;
        const QDateTime& recup = *ALignes[i].recup;
        dateEcriture = IsoDate(r.date);
        // The rows of one processing share their stamp: its text is made once.
        bool recupChange = false;
        if (!recupConnu || recup != recupTexte) {
          dateRecup = DateHeureTexte(recup);
          recupTexte = recup;
          recupConnu = recupChange = true;
        }
        insAudit.reset();
        insLigne.reset();
        liens.Lier(r, compte->second, importId, dateEcriture, dateRecup, recupChange, dateImport, heureImport, user);
        insAudit.exec();
        if (insLigne.exec() > 0) {
          ++inserees;
          if (r.updated_at > updIns) updIns = r.updated_at;
          if (!r.date.isValid())
            remarques.push_back("Ecriture enregistree sans date lisible : id=" + r.id + " (IBAN " + iban +
                                ", date recue '" + r.date_iso + "', montant " + FormatFixed2(r.amount) + ", " +
                                r.description + ")");
        } else if (suivi.Corriger(r, dateEcriture)) {
          noterMajSuivie(iban, r.updated_at);
        }
        versHistorique[i] = 1;
      }
      if (inserees == 0) {
        delImport.reset();
        delImport.bind(":id", static_cast<int64_t>(importId));
        delImport.exec();
        journal.push_back({"INFO", "  account_id=" + acc + " : 0 nouvelle écriture (doublon since, import annulé)"});
        continue;
      }
      majImport.reset();
      majImport.bind(":nb", inserees);
      majImport.bind(":id", static_cast<int64_t>(importId));
      majImport.exec();
      totalInserees += inserees;
      if (!updIns.empty()) {
        majCompte.reset();
        majCompte.bind(":upd", updIns);
        majCompte.bind(":iban", iban);
        majCompte.exec();
      }
      journal.push_back({"INFO", "  Persisté account_id=" + acc + " : " + std::to_string(inserees) +
                        " écriture(s) nouvelle(s) (import_id=" + std::to_string(importId) + ")" +
                        " updated_at_max_ins=" + updIns});
    }
    if (avecSuppressions) {
      const std::string instant = DateHeureTexte(Now());
      for (const TLigneBancaire& sup : *ASuppressions) {
        std::string origine; // the stored line a twin never stored repeated
        if (AJumeaux) {
          const auto o = AJumeaux->OriginesDesRetraits.find(Trim(sup.id));
          if (o != AJumeaux->OriginesDesRetraits.end()) origine = o->second;
        }
        noterMajSuivie(suivi.Supprimer(sup, instant, origine), sup.updated_at);
      }
    }
    if (avecJumeaux)
      for (const TLigneBancaire& jumeau : AJumeaux->JumeauxRefuses) {
        const auto origine = AJumeaux->OriginesDesRefusees.find(Trim(jumeau.id));
        if (origine != AJumeaux->OriginesDesRefusees.end() && suivi.ReporterEtat(jumeau, origine->second))
          noterMajSuivie(jumeau.iban, jumeau.updated_at);
      }
    for (const auto& [ib, upd] : majSuivieParIban) {
      majCompte.reset();
      majCompte.bind(":upd", upd);
      majCompte.bind(":iban", ib);
      majCompte.exec();
    }
    if (suivi.FMisesAJour > 0 || suivi.FSupprimees > 0)
      journal.push_back({"INFO", "Suivi banque : " + std::to_string(suivi.FMisesAJour) +
                                     " ecriture(s) mise(s) a jour, " + std::to_string(suivi.FSupprimees) +
                                     " ecriture(s) supprimee(s)"});
    for (std::string& m : suivi.FRemarques) remarques.push_back(std::move(m));
    // SQLite may have rolled the transaction back on its own (I/O error, full disk).
    if (sqlite3_get_autocommit(db.getHandle()))
      throw SQLite::Exception("transaction de persistance annulee par SQLite avant sa validation");
    if (indexesDifferes) indexesDifferes->Reconstruire();
    tx->commit();
  } catch (const std::exception& e) {
    // The failure line is written after the rollback so that it survives it.
    const std::string message = e.what();
    tx.reset();
    dm.LogOperation("INFO", "ERREUR persistance : " + message);
    throw;
  }
  for (const TLigneJournal& ligne : journal) dm.LogOperation(ligne.operation, ligne.message);

  // What the commit made durable now enters the run's memory. The history grows
  // geometrically, never to the exact size (that moved every earlier row at each call).
  auto& histo = dm.FDMemTableHistoriqueBancaire.rows;
  const std::size_t n = std::size_t(std::count(versHistorique.begin(), versHistorique.end(), 1));
  if (histo.capacity() < histo.size() + n) histo.reserve(std::max(histo.size() + n, 2 * histo.capacity()));
  std::unordered_map<std::string, std::shared_ptr<const std::string>> ibans;
  std::shared_ptr<const std::string> iban;
  for (std::size_t i = 0; i < ALignes.size(); ++i) {
    if (!versHistorique[i]) continue;
    const TLigneBancaire& r = *ALignes[i].r;
    if (!iban || *iban != r.iban) {
      auto& partage = ibans[r.iban];
      if (!partage) partage = std::make_shared<const std::string>(r.iban);
      iban = partage;
    }
    histo.push_back({r.id, iban, r.date, r.amount, r.description, r.updated_at, *ALignes[i].recup});
  }
  ALignes.clear();
  dm.FTotalNouvellesEcritures += totalInserees;
  if (ARemarques)
    for (std::string& m : remarques) ARemarques->push_back(std::move(m));
  dm.LogOperation("INFO", "Persistance terminée (commit OK)");
  return totalInserees;
}

} // namespace

int Traiter_FDMemTable1(TDataModule1& dm, const std::string& ADateMini, const std::string& ADateMaxi,
                        const std::string& AIbanARechercher, const TOptionsTraitement& AOptions) {
  dm.FDateRecupSessionCourante = Now();
  dm.EnsureBridgeMemTablesOpen();
  dm.FDMemTableDoublons.EmptyDataSet();
  const QDateTime stamp = dm.FDateRecupSessionCourante;

  // A row with a service id is a duplicate only of a row of the same id (two genuine
  // movements may share every other value): the latest update met of each id, in the
  // history (only ids of this buffer are looked for) and then in this buffer.
  const auto& buffer = dm.FDMemTable1.rows;
  // The latest update of each id points at a row's own text; ids are read in the rows' own
  // texts too (history and buffer stay put until the look-ups are done with).
  std::unordered_map<std::string_view, const std::string*> majParId;
  majParId.reserve(buffer.size());
  bool sansId = false;
  if (!dm.FDMemTableHistoriqueBancaire.rows.empty()) {
    std::unordered_set<std::string_view> ids;
    for (const TLigneBancaire& row : buffer) {
      const std::string_view id = TrimView(row.id);
      if (!id.empty()) ids.insert(id);
    }
    for (const auto& h : dm.FDMemTableHistoriqueBancaire.rows) {
      if (h.id.empty()) continue;
      const std::string_view id = TrimView(h.id);
      if (!ids.count(id)) continue;
      auto [it, added] = majParId.try_emplace(id, &h.updated_at);
      if (!added && UpdatedAtPlusRecent(h.updated_at, *it->second)) it->second = &h.updated_at;
    }
  }
  for (const TLigneBancaire& row : buffer)
    if (TrimView(row.id).empty()) sansId = true;

  // Rows without id: history counts of the keys; a history row whose IBAN and day no such
  // buffer row has cannot match, so its description is never normalised.
  std::unordered_map<std::string, std::string> ibanNormalise;
  auto normaliser = [&ibanNormalise](const std::string& iban) -> const std::string& {
    auto it = ibanNormalise.find(iban);
    if (it == ibanNormalise.end()) it = ibanNormalise.emplace(iban, UpperAscii(Trim(iban))).first;
    return it->second;
  };
  std::unordered_map<std::string, int> histoCount;
  if (sansId) {
    std::unordered_map<std::string, std::unordered_set<int>> joursParIban;
    for (const TLigneBancaire& row : buffer)
      if (Trim(row.id).empty()) joursParIban[normaliser(row.iban)].insert(DayNumber(OuJourZero(row.date)));
    // The history comes in runs of one IBAN: its look-up is kept from one row to the next.
    const std::string* dernierIban = nullptr;
    const std::unordered_set<int>* jours = nullptr;
    for (const auto& h : dm.FDMemTableHistoriqueBancaire.rows) {
      if (!dernierIban || *h.iban != *dernierIban) {
        const auto j = joursParIban.find(normaliser(*h.iban));
        jours = j == joursParIban.end() ? nullptr : &j->second;
        dernierIban = h.iban.get();
      }
      if (!jours || !jours->count(DayNumber(OuJourZero(h.date)))) continue;
      ++histoCount[CleNormalisee(*h.iban, h.date, h.amount, h.description)];
    }
  }

  std::vector<std::string> accountsBruts;
  std::unordered_map<std::string, int> brut;
  std::unordered_map<std::string, int> vus;
  // Accepted rows of this processing, not yet durable: read in the buffer, never copied.
  std::vector<LigneAStocker> session;
  session.reserve(buffer.size());
  int doublons = 0;
  const std::string* dernierCompte = nullptr; // the rows come in runs of one account
  int* brutCompte = nullptr;
  for (const TLigneBancaire& row : buffer) {
    if (!row.account_id.empty()) {
      if (!dernierCompte || *dernierCompte != row.account_id) {
        auto [it, added] = brut.try_emplace(row.account_id, 0);
        if (added) accountsBruts.push_back(row.account_id);
        brutCompte = &it->second;
        dernierCompte = &row.account_id;
      }
      ++*brutCompte;
    }
    if (TrimView(row.iban).empty()) continue;
    if (!AIbanARechercher.empty() && row.iban.compare(0, AIbanARechercher.size(), AIbanARechercher) != 0) continue;
    bool doublon = false;
    std::string cle; // the functional key, worked out only where it is used
    const std::string_view id = TrimView(row.id);
    if (!id.empty()) {
      // Met before (history or this buffer) and not updated since: the same line again.
      auto [it, added] = majParId.try_emplace(id, &row.updated_at);
      if (!added) {
        doublon = !UpdatedAtPlusRecent(row.updated_at, *it->second);
        if (!doublon) it->second = &row.updated_at;
      }
    } else {
      // Only a key the history holds can make a duplicate, and only such keys need a met count.
      cle = CleNormalisee(row.iban, row.date, row.amount, row.description);
      const auto h = histoCount.find(cle);
      if (h != histoCount.end()) {
        int& p = vus[cle];
        doublon = p < h->second;
        ++p;
      }
    }
    if (doublon) {
      if (cle.empty()) cle = CleNormalisee(row.iban, row.date, row.amount, row.description);
      TDoublon d;
      d.functional_key = cle;
      d.transaction_id = row.id;
      d.account_id = row.account_id;
      d.item_id = row.item_id;
      d.iban = row.iban;
      d.libelle = row.description;
      d.date_ecriture = row.date;
      d.montant = row.amount;
      d.duplicate_reason = "Déjà présent dans HistoriqueBancaire";
      dm.FDMemTableDoublons.rows.push_back(std::move(d));
      ++doublons;
    } else {
      session.push_back({&row, &stamp});
    }
  }
  const int ajoutees = int(session.size());
  // The look-ups of the duplicate checks are done with: their room goes before the storage.
  decltype(majParId)().swap(majParId);
  decltype(histoCount)().swap(histoCount);
  decltype(vus)().swap(vus);
  decltype(ibanNormalise)().swap(ibanNormalise);

  ListeComptes liste(dm.FDMemTableaccount);
  const std::size_t debutRecup = dm.FDMemTableHistoriqueRecup.rows.size();
  for (const std::string& acc : accountsBruts) {
    THistoriqueRecup r;
    r.date_recup = stamp;
    r.account_id = acc;
    if (const TCompteBridge* c = liste.Trouver(acc)) {
      r.item_id = c->ItemID;
      r.iban = c->IBAN;
      r.libelle_compte = c->Nom;
      r.type_compte = c->TypeCompte;
    }
    r.date_debut = ADateMini;
    r.date_fin = ADateMaxi;
    r.nb_ecritures_recup = brut[acc];
    dm.FDMemTableHistoriqueRecup.rows.push_back(std::move(r));
  }

  // The history's walks follow IBAN, then date; so do the stored ecriture_id.
  TrierParIbanEtJour(session);

  dm.LogOperation("INFO", "Traitement post-aggregation :");
  dm.LogOperation("INFO", "  Total FDMemTable1 (lignes brutes) : " + std::to_string(buffer.size()));
  dm.LogOperation("INFO", "  Skippées sans IBAN : " + std::to_string(int(buffer.size()) - ajoutees - doublons));
  dm.LogOperation("INFO", "  Ajoutées dans HistoriqueBancaire : " + std::to_string(ajoutees));
  dm.LogOperation("INFO", "  Doublons détectés (inter-sessions) : " + std::to_string(doublons));
  dm.LogOperation("INFO", "--- Inventaire BRUT par account_id (cette session) ---");

  const std::vector<FiguresCompte> figures = Figures(session);
  LoggerFigures(dm, figures);

  // Overlap cut between channels of one IBAN fetched together.
  std::unordered_map<std::string, std::vector<const FiguresCompte*>> parIban;
  std::vector<std::string> ordreIbans;
  for (const auto& f : figures) {
    auto [it, added] = parIban.try_emplace(f.iban);
    if (added) ordreIbans.push_back(f.iban);
    it->second.push_back(&f);
  }
  std::unordered_map<std::string, int> coupure; // account id -> last day kept
  for (const std::string& iban : ordreIbans) {
    auto& comptes = parIban[iban];
    if (comptes.size() < 2) continue;
    std::stable_sort(comptes.begin(), comptes.end(), [](const FiguresCompte* a, const FiguresCompte* b) {
      return DayNumber(OuJourZero(a->premiere)) < DayNumber(OuJourZero(b->premiere));
    });
    for (std::size_t k = 0; k + 1 < comptes.size(); ++k)
      coupure[comptes[k]->accountId] = DayNumber(OuJourZero(comptes[k + 1]->premiere)) - 1;
  }
  int supprimees = 0;
  if (!coupure.empty()) {
    const std::size_t avant = session.size();
    std::erase_if(session, [&](const LigneAStocker& e) {
      const TLigneBancaire& r = *e.r;
      if (!r.date.isValid()) return false;
      const auto c = coupure.find(r.account_id);
      if (c == coupure.end() || DayNumber(r.date) <= c->second) return false;
      // The only line left of a movement whose later copy the import control refused.
      if (AOptions.OriginesGardees && AOptions.OriginesGardees->count(Trim(r.id))) return false;
      return true;
    });
    supprimees = int(avant - session.size());
  }
  dm.LogOperation("INFO", "Nettoyage chevauchements : " + std::to_string(supprimees) + " écritures supprimées");
  dm.LogOperation("INFO", "--- Sous-totaux NETTOYÉS par account_id ---");
  std::vector<FiguresCompte> nettoyees = Figures(session);
  {
    std::unordered_map<std::string, const FiguresCompte*> avant;
    for (const auto& f : figures) avant.emplace(f.accountId, &f);
    for (auto& f : nettoyees) {
      const FiguresCompte* a = avant[f.accountId];
      f.iban = a->iban;
      f.libelle = a->libelle;
    }
  }
  LoggerFigures(dm, nettoyees);

  std::unordered_map<std::string, int> restant;
  for (const auto& f : nettoyees) restant[f.accountId] = f.nb;
  for (std::size_t i = debutRecup; i < dm.FDMemTableHistoriqueRecup.rows.size(); ++i) {
    auto& r = dm.FDMemTableHistoriqueRecup.rows[i];
    const auto it = restant.find(r.account_id);
    r.nb_ecritures_recup = it == restant.end() ? 0 : it->second;
  }

  dm.LogOperation("INFO", "--- Persistance en base SQLite ---");
  return Persister(dm, session, AOptions.RazDemandee, AOptions.Suppressions, AOptions.Remarques, AOptions.Jumeaux);
}

} // namespace qv
