/*
 * Finds movements that reach one IBAN through several channels (account ids) and keeps a single
 * line for them. One path works on stored lines and only fills a map from masked line to kept
 * line; the other compares fetched rows with stored ones before import and erases the refused rows
 * from the buffer. Both group lines by IBAN, day and cents, order a group by channel rank (for a
 * stored channel, its smallest ecriture_id) and pass it to the same pairing routine, which relies
 * on that order. The import path adds a date cut against the periods of the other channels. Labels
 * are compared through roots reduced to ASCII capitals and digits.
 */
#include "sync/Twins.h"

#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/Schema.h"

#include <algorithm>
#include <charconv>

namespace qv {

namespace {

// Next code point of a UTF-8 text; an invalid byte gives U+FFFD (dropped by the root).
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  // Precondition: i < s.size(). At least one byte is consumed on each call, so a loop that calls
  // this until the end of the text terminates even on invalid input.
  const unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = 0;
  char32_t cp = 0;
  // The high bits of the lead byte give the number of continuation bytes; the mask keeps its
  // payload bits.
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    // A stray continuation byte, or a lead byte of no known length, is consumed alone.
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed: it is read next as a start of its own. In
    // C3 41 the C3 gives U+FFFD and the 'A' is still kept.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    // Six payload bits per continuation byte: for C3 A9, 0x03 shifted by 6 is 0xC0, and 0x29 added
    // gives 0xE9, "é".
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// Numeric form under which the import control tells channels apart. Empty, non-numeric and
// overflowing texts all give 0, so such account ids count as one and the same channel.
std::int64_t AccountIdNumber(std::string_view s) {
  const std::string t = Trim(s);
  std::int64_t v = 0;
  if (t.empty()) return 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end pointer must reach the end of the text, otherwise "12a" would pass for account 12.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
  return v;
}

// First and last day of a channel's lines.
struct Periode {
  // Build it from a real day at both ends, as the callers do: starting from the default zeros,
  // premier would stay at 0 whatever later day is added.
  std::int32_t premier = 0, dernier = 0;
  void Etendre(std::int32_t jour) {
    premier = std::min(premier, jour);
    dernier = std::max(dernier, jour);
  }
};

// Two lines can only be twins when both members are equal, so this key splits the import's lines
// into the groups to compare.
struct CleJourCentimes {
  std::int32_t jour;
  std::int64_t centimes;
  bool operator==(const CleJourCentimes& o) const { return jour == o.jour && centimes == o.centimes; }
};
// Mixes both members into one number, so that equal amounts on different days do not share a hash
// by construction; collisions are settled by operator==.
struct HashJourCentimes {
  std::size_t operator()(const CleJourCentimes& k) const noexcept {
    return std::hash<std::int64_t>()(k.centimes * 1000003LL + k.jour);
  }
};

// NULL reads as an empty text; callers that must tell the two apart test isNull themselves.
std::string ColumnText(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

} // namespace

// Reads the first ten characters only, so "2024-03-05" and "2024-03-05T10:00:00" fall on the same
// day. 0 stands for a text too short or not a date.
std::int32_t JourDepuisTexte(std::string_view ADate) {
  if (ADate.size() < 10) return 0;
  const QDate d = ParseIsoDate(std::string(ADate.substr(0, 10)));
  return d.isValid() ? DayNumber(d) : 0;
}

// Folds a character to one ASCII capital or digit; 0 means "leave it out of the root". Spaces,
// punctuation, U+FFFD and letters outside the ranges below, such as "Ø" or "Æ", all end in 0.
char32_t LettreSansAccent(char32_t C) {
  if ((C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z')) return C;
  if (C >= 'a' && C <= 'z') return C - 32;
  if ((C >= 0xC0 && C <= 0xC5) || (C >= 0xE0 && C <= 0xE5)) return 'A';
  if (C == 0xC7 || C == 0xE7) return 'C';
  if ((C >= 0xC8 && C <= 0xCB) || (C >= 0xE8 && C <= 0xEB)) return 'E';
  if ((C >= 0xCC && C <= 0xCF) || (C >= 0xEC && C <= 0xEF)) return 'I';
  if (C == 0xD1 || C == 0xF1) return 'N';
  if ((C >= 0xD2 && C <= 0xD6) || (C >= 0xF2 && C <= 0xF6)) return 'O';
  if ((C >= 0xD9 && C <= 0xDC) || (C >= 0xF9 && C <= 0xFC)) return 'U';
  if (C == 0xDD || C == 0xFD || C == 0xFF) return 'Y';
  return 0;
}

// Reduces a label to what two channels are likely to write alike: "CB Café n° 12" gives "CAFEN12".
// A root contains no space, so the prefix test cannot match it again and the root of a root is
// itself; the import control relies on this when it puts roots in place of stored texts.
std::string RacineLibelle(std::string_view ALibelle) {
  std::string s = Trim(ALibelle);
  // The view points into s, the trimmed local copy, which must outlive the loop. Trimming comes
  // first: a label that is just "CB " becomes "CB", fails the three-character test and keeps the
  // root "CB".
  std::string_view v = s;
  // "CB " prefix: three ASCII characters, so a byte test is a character test.
  if (v.size() >= 3 && (v[0] == 'C' || v[0] == 'c') && (v[1] == 'B' || v[1] == 'b') && v[2] == ' ')
    v.remove_prefix(3);
  std::string r;
  r.reserve(v.size());
  std::size_t i = 0;
  while (i < v.size()) {
    const char32_t f = LettreSansAccent(NextCodePoint(v, i));
    if (f != 0) r.push_back(static_cast<char>(f)); // roots hold ASCII only
  }
  return r;
}

// Compares the common length, at most 8 characters: "LOYER" matches "LOYERMARS" on 5, while
// "BOULANGERIE" and "BOULANGISTE" differ at the eighth. An empty root contradicts nothing and
// matches any other. The relation is therefore not transitive, and groups cannot be merged through
// it.
bool RacinesCompatibles(std::string_view A, std::string_view B) {
  if (A.empty() || B.empty()) return true;
  const std::size_t n = std::min<std::size_t>({A.size(), B.size(), 8});
  return A.substr(0, n) == B.substr(0, n);
}

// One compatible pair is enough, description with description or provider text with provider text.
// If one line lacks either text, the equal day and amount decide alone.
bool LignesCompatibles(const TLigneJumeau& A, const TLigneJumeau& B) {
  return RacinesCompatibles(A.Racine1, B.Racine1) || RacinesCompatibles(A.Racine2, B.Racine2);
}

// Either sign is enough: the type "card" in any ASCII case, or "/ CARTE" inside the bank name. On
// import, one such line turns the date cut off for its whole IBAN.
bool EstCarte(std::string_view AAccountType, std::string_view ABankName) {
  if (SameTextAscii(TrimView(AAccountType), "card")) return true;
  return UpperAscii(ABankName).find("/ CARTE") != std::string::npos;
}

// Sorts the first N indices only, by channel rank and then by order within the channel. This makes
// the lines of one rank contiguous, as TraiterGroupe needs; the lines themselves do not move.
void TrierGroupe(std::vector<int>& AIdx, int N, const std::vector<TLigneImport>& ALignes) {
  N = std::clamp(N, 0, int(AIdx.size()));
  std::stable_sort(AIdx.begin(), AIdx.begin() + N, [&](int a, int b) {
    const TLigneImport& A = ALignes[a];
    const TLigneImport& B = ALignes[b];
    if (A.Rang != B.Rang) return A.Rang < B.Rang;
    return A.Ordre < B.Ordre;
  });
}

// Pairs lines of later channels with lines of earlier ones inside one group of equal IBAN, day and
// cents. G must be sorted by rank, which the callers pass as AccountId. Lines of one channel are
// never paired together: two equal payments on one day are two movements. ANbMasques is added to,
// not reset.
void TraiterGroupe(std::vector<TLigneJumeau>& G, int N, TMasquesJumeaux& AMasques, int& ANbMasques) {
  N = std::clamp(N, 0, int(G.size()));
  // Thanks to the sort, equal first and last channels mean that the group has a single channel.
  if (N < 2 || G[0].AccountId == G[N - 1].AccountId) return;
  // Origins already used by the current channel. With lines a1, a2 in the first channel and b1,
  // b2, b3 in the second, all labelled alike, b1 takes a1, b2 takes a2 and b3 finds none left, so
  // it stays as a movement of its own.
  std::vector<char> prise(N, 0);
  int debut = 0;
  while (debut < N) {
    int fin = debut;
    while (fin < N && G[fin].AccountId == G[debut].AccountId) ++fin;
    // The first block has nothing before it and is kept whole.
    if (debut > 0) {
      // One origin may answer for a line in each later channel, so the marks are cleared per
      // block: after b1 took a1, a line c1 of a third channel can take a1 too. Entries from debut
      // on have not been set yet.
      std::fill(prise.begin(), prise.begin() + debut, 0);
      for (int k = debut; k < fin; ++k) {
        // For each line an identical, non-empty first root is sought among all earlier channels
        // before a loose match is accepted; otherwise a merely compatible line met earlier would
        // be taken instead of the exact one.
        int origine = -1;
        for (int j = 0; j < debut && origine < 0; ++j)
          if (!G[j].Masquee && !prise[j] && !G[j].Racine1.empty() && G[j].Racine1 == G[k].Racine1) origine = j;
        for (int j = 0; j < debut && origine < 0; ++j)
          if (!G[j].Masquee && !prise[j] && LignesCompatibles(G[j], G[k])) origine = j;
        if (origine >= 0) {
          // A masked line is no longer eligible as an origin, so the map never chains: its values
          // are lines that stay visible.
          G[k].Masquee = true;
          prise[origine] = 1;
          AMasques[G[k].EcritureId] = G[origine].EcritureId;
          ++ANbMasques;
        }
      }
    }
    debut = fin;
  }
}

// Called at the start of both the stored-line and the import path, since the seeks below depend on
// these indexes to stay cheap. IF NOT EXISTS makes repeated calls harmless; T_ECRITURES must
// already exist.
void EnsureIndexesEcritures(SQLite::Database& AConnexion) {
  // (iban, account_id) serves every per-IBAN query (ranks, channels, stored lines of an IBAN);
  // account_id alone the per-channel counts; (iban, updated_at) the incremental starting
  // point of each IBAN, read without walking its lines. Each index costs the inserts.
  AConnexion.exec("CREATE INDEX IF NOT EXISTS idx_ecritures_iban_account ON T_ECRITURES(iban, account_id)");
  AConnexion.exec("CREATE INDEX IF NOT EXISTS idx_ecritures_account ON T_ECRITURES(account_id)");
  AConnexion.exec("CREATE INDEX IF NOT EXISTS idx_ecritures_iban_updated ON T_ECRITURES(iban, updated_at)");
  // A period's lines, of one IBAN or of all, are read without walking the whole history.
  AConnexion.exec("CREATE INDEX IF NOT EXISTS idx_ecritures_date ON T_ECRITURES(date_ecriture)");
  AConnexion.exec("CREATE INDEX IF NOT EXISTS idx_ecritures_iban_date ON T_ECRITURES(iban, date_ecriture)");
}

namespace {

// Distinct values of an indexed column, by seeks: the first one, then each next one after the
// previous. ASql is the statement without its ordering; AColumn its column.
std::vector<TValeurEnBase> ValeursParSauts(SQLite::Database& AConnexion, const std::string& ASql,
                                           const std::string& AColumn, const TValeurEnBase& AIban,
                                           std::size_t AMax) {
  // The cost follows the number of distinct values, not of lines: three values take the NULL
  // probe, the first seek and three "next" seeks, the last of which finds nothing. ASql must
  // already hold a WHERE clause, because conditions are appended with AND.
  std::vector<TValeurEnBase> out;
  if (AMax == 0) return out;
  {
    // NULL needs its own probe, as no comparison with :prev is ever true for it. It is returned
    // first, as an empty optional, and counts towards AMax.
    SQLite::Statement q(AConnexion, ASql + " AND " + AColumn + " IS NULL LIMIT 1");
    if (AIban) q.bind(":iban", *AIban);
    if (q.executeStep()) out.emplace_back();
  }
  SQLite::Statement premiere(AConnexion, ASql + " AND " + AColumn + " IS NOT NULL ORDER BY " + AColumn + " LIMIT 1");
  SQLite::Statement suivante(AConnexion, ASql + " AND " + AColumn + " > :prev ORDER BY " + AColumn + " LIMIT 1");
  // Without an IBAN the statement has no :iban parameter, and SQLiteCpp throws when asked to bind
  // a name that is absent.
  if (AIban) {
    premiere.bind(":iban", *AIban);
    suivante.bind(":iban", *AIban);
  }
  SQLite::Statement* q = &premiere;
  while (out.size() < AMax && q->executeStep()) {
    // The text is copied out before the reset, which ends the row it belongs to. The reset must
    // come before the bind: from the second round on, q is suivante itself, and SQLite refuses to
    // bind a statement that is still being stepped.
    std::string v = q->getColumn(0).getString();
    q->reset();
    suivante.bind(":prev", v);
    out.emplace_back(std::move(v));
    q = &suivante;
  }
  return out;
}

} // namespace

// Upper bound of the line count, exact when the keys have no gap: keys 10 to 109 give 100 even if
// some between them were deleted. On an empty table the subtraction is NULL and COALESCE gives 0.
std::int64_t EtendueEcritures(SQLite::Database& AConnexion) {
  // Two subqueries: each end is one seek, where MAX and MIN in one SELECT walk the table.
  SQLite::Statement etendue(AConnexion, "SELECT COALESCE((SELECT MAX(ecriture_id) FROM T_ECRITURES) - "
                                        "(SELECT MIN(ecriture_id) FROM T_ECRITURES) + 1, 0)");
  return etendue.executeStep() ? etendue.getColumn(0).getInt64() : 0;
}

// Tells whether an index is worth using for this selection: yes when it brings at most a quarter
// of the key span. ANonExportees matters only when neither date is given. Both dates are inclusive
// and compared as ISO text.
bool PeriodeParIndexDate(SQLite::Database& AConnexion, const std::string& AMinISO, const std::string& AMaxISO,
                         std::int64_t* ALignesAuPlus, bool ANonExportees) {
  // The span of the keys stands for the size of the table without counting it.
  const std::int64_t taille = EtendueEcritures(AConnexion);
  // Set before the early return, so the caller gets a bound even when nothing is filtered; it is
  // lowered further down once the selection has been counted.
  if (ALignesAuPlus) *ALignesAuPlus = taille;
  if (AMinISO.empty() && AMaxISO.empty() && !ANonExportees) return false;
  std::string sql = "SELECT COUNT(*) FROM T_ECRITURES WHERE ";
  // A period is read through the date index, whatever the marks: all its lines count. Without
  // one, the lines still to export are counted in their own index.
  if (AMinISO.empty() && AMaxISO.empty())
    sql += std::string(schema::kMarquesExport) + " = ''";
  else
    sql += "date_ecriture IS NOT NULL";
  if (!AMinISO.empty()) sql += " AND date_ecriture >= :dmin";
  if (!AMaxISO.empty()) sql += " AND date_ecriture <= :dmax";
  SQLite::Statement n(AConnexion, sql);
  if (!AMinISO.empty()) n.bind(":dmin", AMinISO);
  if (!AMaxISO.empty()) n.bind(":dmax", AMaxISO);
  if (!n.executeStep()) return true;
  const std::int64_t lignes = n.getColumn(0).getInt64();
  if (ALignesAuPlus) *ALignesAuPlus = std::min(taille, lignes);
  // With a span of 1000, 250 lines give true and 251 give false. An empty table gives true.
  return 4 * lignes <= taille;
}

// The "1 = 1" is there so that the helper can append its AND conditions. Lines without an IBAN
// appear as one empty optional.
std::vector<TValeurEnBase> IbansEnBase(SQLite::Database& AConnexion) {
  return ValeursParSauts(AConnexion, "SELECT iban FROM T_ECRITURES WHERE 1 = 1", "iban", std::nullopt, SIZE_MAX);
}

// An empty AIban asks for the channels of the lines whose IBAN is NULL, not of all lines. A small
// AMax lets a caller stop as soon as it has seen enough channels.
std::vector<TValeurEnBase> AccountIdsEnBase(SQLite::Database& AConnexion, const TValeurEnBase& AIban,
                                            std::size_t AMax) {
  return ValeursParSauts(AConnexion,
                         std::string("SELECT account_id FROM T_ECRITURES WHERE ") +
                             (AIban ? "iban = :iban" : "iban IS NULL"),
                         "account_id", AIban, AMax);
}

// Masks twins among stored lines and returns how many; the table's lines are not changed. The
// dates limit which lines are compared but not how channels are ranked, so the channel that takes
// precedence does not change with the period asked for.
int CalculerJumeauxAgregation(SQLite::Database& AConnexion, const std::string& AIban,
                              const std::string& ADateMinISO, const std::string& ADateMaxISO,
                              TMasquesJumeaux& AMasques) {
  AMasques.clear();
  EnsureIndexesEcritures(AConnexion);

  // Channel ranks over the whole table (of the IBAN when one is given), whatever the dates.
  std::unordered_map<std::string, int> ibans; // IBAN text -> dense index
  // Indexed by the dense number in ibans: account id text to channel rank, the smallest
  // ecriture_id of that channel. The oldest stored channel thus comes first and keeps its lines.
  std::vector<std::unordered_map<std::string, std::int64_t>> rangs;
  {
    // One seek per channel for its first line (a NULL account id counts as ''), rather than a
    // walk of every stored line.
    std::vector<TValeurEnBase> listeIbans;
    if (AIban.empty())
      listeIbans = IbansEnBase(AConnexion);
    else
      listeIbans.emplace_back(AIban);
    SQLite::Statement premier(AConnexion, "SELECT ecriture_id FROM T_ECRITURES WHERE iban = :iban AND "
                                          "account_id = :acc ORDER BY ecriture_id LIMIT 1");
    SQLite::Statement premierSansCanal(AConnexion, "SELECT ecriture_id FROM T_ECRITURES WHERE iban = :iban AND "
                                                   "account_id IS NULL ORDER BY ecriture_id LIMIT 1");
    for (const TValeurEnBase& iban : listeIbans) {
      // SQL would not match a NULL IBAN with "=" either; its lines are skipped again when they are
      // loaded.
      if (!iban) continue; // a NULL IBAN joins no channel
      for (const TValeurEnBase& acc : AccountIdsEnBase(AConnexion, iban)) {
        // "account_id = NULL" is never true, hence a second statement for lines without a channel.
        SQLite::Statement& q = acc ? premier : premierSansCanal;
        // A previous turn may have left the statement stepped without a row, through the continue
        // below; it must be reset before it is bound again.
        q.reset();
        q.bind(":iban", *iban);
        if (acc) q.bind(":acc", *acc);
        if (!q.executeStep()) continue;
        const std::int64_t rang = q.getColumn(0).getInt64();
        q.reset();
        // rangs.size() is taken before the vector grows, so a new IBAN's number is exactly the
        // slot added on the next line.
        const auto [it, added] = ibans.try_emplace(*iban, int(rangs.size()));
        if (added) rangs.emplace_back();
        const auto [r, nouveau] = rangs[it->second].try_emplace(acc.value_or(std::string()), rang);
        // NULL and '' share the key "": if NULL comes first with rank 40 and '' follows with 12,
        // the channel keeps 12.
        if (!nouveau && rang < r->second) r->second = rang;
      }
    }
  }

  // A twin needs two channels on one IBAN: without any, no stored line is read.
  if (std::none_of(rangs.begin(), rangs.end(), [](const auto& r) { return r.size() >= 2; })) return 0;

  // iban is the dense number and rang stands for the channel, so sorting and grouping compare
  // integers and touch no text.
  struct Ligne {
    std::int64_t id;
    int iban;
    std::int32_t jour;
    std::int64_t centimes;
    std::int64_t rang;
    std::string desc, pdesc;
  };
  std::vector<Ligne> lignes;
  {
    std::string sql = "SELECT e.ecriture_id, e.iban, e.date_ecriture, e.amount, e.description, "
                      "e.provider_description, COALESCE(e.account_id, '') FROM T_ECRITURES e ";
    // For a period that covers more than a quarter of the span, a table walk costs less than an
    // index lookup per line. The clause has to follow the table alias directly, so it is added
    // before the WHERE. With an IBAN given, the choice is left to SQLite.
    if (AIban.empty() && (!ADateMinISO.empty() || !ADateMaxISO.empty()) &&
        !PeriodeParIndexDate(AConnexion, ADateMinISO, ADateMaxISO))
      sql += "NOT INDEXED ";
    // Undated lines have no day to group by, and a line the bank withdrew must not hide a valid
    // one.
    sql += "WHERE e.date_ecriture IS NOT NULL AND COALESCE(e.deleted, 0) = 0 ";
    if (!AIban.empty()) sql += "AND e.iban = :iban ";
    if (!ADateMinISO.empty()) sql += "AND e.date_ecriture >= :dmin ";
    if (!ADateMaxISO.empty()) sql += "AND e.date_ecriture <= :dmax ";
    SQLite::Statement q(AConnexion, sql);
    if (!AIban.empty()) q.bind(":iban", AIban);
    if (!ADateMinISO.empty()) q.bind(":dmin", ADateMinISO);
    if (!ADateMaxISO.empty()) q.bind(":dmax", ADateMaxISO);
    while (q.executeStep()) {
      if (q.getColumn(1).isNull()) continue;
      const auto it = ibans.find(q.getColumn(1).getString());
      if (it == ibans.end()) continue;
      const auto r = rangs[it->second].find(q.getColumn(6).getString());
      // A line without a known rank cannot be placed in the order and takes no part.
      if (r == rangs[it->second].end()) continue;
      lignes.push_back({q.getColumn(0).getInt64(), it->second, JourDepuisTexte(ColumnText(q.getColumn(2))),
                        ToCents(q.getColumn(3).getDouble()), r->second, ColumnText(q.getColumn(4)),
                        ColumnText(q.getColumn(5))});
    }
  }

  // Groups in C++: SQL's ROUND would not round halves to even.
  std::vector<int> ordre(lignes.size());
  for (std::size_t i = 0; i < ordre.size(); ++i) ordre[i] = int(i);
  // Makes the lines of a group adjacent and, inside it, those of a channel, as TraiterGroupe
  // requires. The id as last key leaves no ties, so the same data gives the same pairs each time.
  std::sort(ordre.begin(), ordre.end(), [&](int a, int b) {
    const Ligne& A = lignes[a];
    const Ligne& B = lignes[b];
    if (A.iban != B.iban) return A.iban < B.iban;
    if (A.jour != B.jour) return A.jour < B.jour;
    if (A.centimes != B.centimes) return A.centimes < B.centimes;
    if (A.rang != B.rang) return A.rang < B.rang;
    return A.id < B.id;
  });

  int nb = 0;
  std::vector<TLigneJumeau> groupe;
  std::size_t i = 0;
  // Walks the sorted order group by group: [i, j) holds the lines of equal IBAN, day and cents.
  while (i < ordre.size()) {
    const Ligne& premier = lignes[ordre[i]];
    std::size_t j = i + 1;
    while (j < ordre.size() && lignes[ordre[j]].iban == premier.iban && lignes[ordre[j]].jour == premier.jour &&
           lignes[ordre[j]].centimes == premier.centimes)
      ++j;
    // A group of one channel never holds a twin: roots are only worked out where needed.
    if (j - i >= 2 && lignes[ordre[i]].rang != lignes[ordre[j - 1]].rang) {
      groupe.clear();
      for (std::size_t k = i; k < j; ++k) {
        const Ligne& l = lignes[ordre[k]];
        groupe.push_back({l.id, l.rang, RacineLibelle(l.desc), RacineLibelle(l.pdesc), false});
      }
      TraiterGroupe(groupe, int(groupe.size()), AMasques, nb);
    }
    i = j;
  }
  return nb;
}

// Decides which fetched lines of one IBAN are refused, without removing a row: the ids go to
// ARefus, which the caller applies. Stored lines, fetched lines and withdrawals are put in one
// list, grouped and paired, then each fetched line is judged by the date cut first and the twin
// rule second. AQuery must return its columns in the order read below. The pointer arguments may
// be null.
void ControlerIbanImport(SQLite::Statement& AQuery, const std::string& AIban, std::vector<TLigneImport>& ARecues,
                         int AToleranceJours, TIdsBridge& ARefus, std::vector<std::string>* AJournal,
                         TIdsBridge* AOriginesGardees, const std::vector<TLigneImport>* ARetraits,
                         TSuiviJumeaux* ASuivi) {
  const int tol = std::max(0, AToleranceJours);
  // Three consecutive ranges, on which the index tests below depend: stored lines, then fetched
  // lines from nbStockees, then withdrawals from debutRetraits. textesStockes runs parallel to the
  // first range.
  std::vector<TLigneImport> travail;
  std::vector<std::pair<std::string, std::string>> textesStockes; // roots worked out on demand
  TIdsBridge connus;
  // Withdrawn in this run: a stored line of such an id no longer stands for a movement.
  TIdsBridge retiresCeRun;
  if (ARetraits)
    for (const TLigneImport& r : *ARetraits) retiresCeRun.insert(r.IdBridge);
  std::unordered_map<std::string, std::size_t> indexStocke; // stored id -> its working line
  std::unordered_map<std::int64_t, std::int64_t> rangStocke;     // account id -> smallest ecriture_id
  std::unordered_map<std::int64_t, Periode> periodeStockee;     // account id -> its stored days
  bool carte = false;

  // The caller uses one statement for several IBANs, so the state of the previous one is cleared.
  AQuery.reset();
  AQuery.clearBindings();
  AQuery.bind(":iban", AIban);
  while (AQuery.executeStep()) {
    TLigneImport l;
    l.Ordre = AQuery.getColumn(0).getInt64();
    l.IdBridge = Trim(ColumnText(AQuery.getColumn(1)));
    // The tenth column is optional; a query without it treats its lines as not withdrawn.
    if ((AQuery.getColumnCount() > 9 && AQuery.getColumn(9).getInt() != 0) || retiresCeRun.count(l.IdBridge)) {
      // Withdrawn by the bank: still known, but no longer a movement a twin could repeat.
      if (!l.IdBridge.empty()) connus.insert(l.IdBridge);
      continue;
    }
    l.AccountId = AccountIdNumber(ColumnText(AQuery.getColumn(2)));
    l.Carte = EstCarte(ColumnText(AQuery.getColumn(3)), ColumnText(AQuery.getColumn(4)));
    l.Jour = JourDepuisTexte(ColumnText(AQuery.getColumn(5)));
    l.Centimes = ToCents(AQuery.getColumn(6).getDouble());
    l.Memoire = false;
    if (!l.IdBridge.empty()) {
      connus.insert(l.IdBridge);
      // If several stored lines carry the same id, emplace keeps the first one.
      indexStocke.emplace(l.IdBridge, travail.size());
    }
    const auto r = rangStocke.try_emplace(l.AccountId, l.Ordre);
    if (!r.second && l.Ordre < r.first->second) r.first->second = l.Ordre;
    periodeStockee.try_emplace(l.AccountId, Periode{l.Jour, l.Jour}).first->second.Etendre(l.Jour);
    carte = carte || l.Carte;
    textesStockes.emplace_back(ColumnText(AQuery.getColumn(7)), ColumnText(AQuery.getColumn(8)));
    travail.push_back(std::move(l));
  }
  AQuery.reset();
  const std::size_t nbStockees = travail.size();
  // Ranks are filled in after the whole read, because a smaller ecriture_id may still turn up for
  // a channel until the last row.
  for (auto& l : travail) l.Rang = rangStocke[l.AccountId];

  std::unordered_map<std::int64_t, Periode> periodeNouvelle; // new channel -> its fetched days
  for (const TLigneImport& f : ARecues) {
    // A false insert means that the id is stored or was met earlier in the batch. Such a row is
    // neither judged nor refused as a line of its own.
    if (!connus.insert(f.IdBridge).second) {
      // Already stored or met in this batch. The bank's later word on a stored line: the line
      // is compared as the bank now gives it, and the row that brings it is kept whole.
      const auto s = indexStocke.find(f.IdBridge);
      if (s != indexStocke.end()) {
        TLigneImport& enBase = travail[s->second];
        enBase.Jour = f.Jour;
        enBase.Centimes = f.Centimes;
        textesStockes[s->second] = {f.Racine1, f.Racine2}; // a root is its own root
        // Erased so that only the first fetched row of this id updates the stored line; a repeat
        // in the same batch changes nothing.
        indexStocke.erase(s);
        if (AOriginesGardees) AOriginesGardees->insert(f.IdBridge);
      }
      continue;
    }
    TLigneImport l = f;
    const auto r = rangStocke.find(l.AccountId);
    if (r != rangStocke.end()) {
      l.Rang = r->second;
    } else {
      // A channel with no stored line has no first ecriture_id. Its rank is derived from its
      // account number instead, which orders several new channels by that number.
      l.Rang = RANG_NOUVEAU_CANAL + l.AccountId;
      periodeNouvelle.try_emplace(l.AccountId, Periode{l.Jour, l.Jour}).first->second.Etendre(l.Jour);
    }
    carte = carte || l.Carte;
    travail.push_back(std::move(l));
  }
  // Withdrawn ids never stored take part like fetched lines of their channel, before its
  // fetched ones: the stored line they were refused as twins of is the one the bank withdrew.
  const std::size_t debutRetraits = travail.size();
  if (ARetraits) {
    // Three withdrawals get ORDRE_MEMOIRE - 3, - 2 and - 1, while fetched lines are numbered from
    // ORDRE_MEMOIRE + 1: at equal rank the withdrawals sort first and choose their origins first.
    std::int64_t ordre = ORDRE_MEMOIRE - std::int64_t(ARetraits->size());
    for (const TLigneImport& w : *ARetraits) {
      if (!connus.insert(w.IdBridge).second) continue; // stored: withdrawn by its own id
      TLigneImport l = w;
      const auto r = rangStocke.find(l.AccountId);
      l.Rang = r != rangStocke.end() ? r->second : RANG_NOUVEAU_CANAL + l.AccountId;
      l.Ordre = ordre++;
      l.Memoire = true;
      travail.push_back(std::move(l));
    }
  }
  const auto estRetrait = [&](std::size_t i) { return i >= debutRetraits; };
  if (travail.size() == nbStockees) return; // no fetched line takes part

  {
    // With a single rank there is neither a twin to find nor another channel to set a cut date, so
    // nothing can be refused.
    std::unordered_set<std::int64_t> rangs;
    for (const auto& l : travail) {
      rangs.insert(l.Rang);
      if (rangs.size() >= 2) break;
    }
    if (rangs.size() < 2) return;
  }

  // Groups by (day, cents); only groups holding a fetched line can refuse anything.
  std::unordered_map<CleJourCentimes, std::vector<int>, HashJourCentimes> groupes;
  // Fetched lines and withdrawals create the groups; stored lines then join existing groups only,
  // which keeps the rest of the IBAN's history out of the comparison.
  for (std::size_t i = nbStockees; i < travail.size(); ++i)
    groupes[{travail[i].Jour, travail[i].Centimes}].push_back(int(i));
  for (std::size_t i = 0; i < nbStockees; ++i) {
    const auto g = groupes.find({travail[i].Jour, travail[i].Centimes});
    if (g != groupes.end()) g->second.push_back(int(i));
  }
  // Both run parallel to travail: whether a line is a twin, and the position of its origin, -1
  // when there is none.
  std::vector<char> jumeau(travail.size(), 0);
  std::vector<int> origine(travail.size(), -1);
  std::vector<TLigneJumeau> g;
  TMasquesJumeaux masques;
  for (auto& [cle, idx] : groupes) {
    if (idx.size() < 2) continue;
    TrierGroupe(idx, int(idx.size()), travail);
    if (travail[idx.front()].Rang == travail[idx.back()].Rang) continue;
    g.clear();
    for (int i : idx) {
      TLigneImport& l = travail[i];
      // Only stored lines that reach a real comparison get their roots here; lines from memory
      // arrive with theirs.
      if (!l.Memoire && std::size_t(i) < textesStockes.size()) {
        l.Racine1 = RacineLibelle(textesStockes[i].first);
        l.Racine2 = RacineLibelle(textesStockes[i].second);
      }
      // The id given is the position in travail, not an ecriture_id, so the resulting masks
      // translate directly into jumeau and origine.
      g.push_back({i, l.Rang, l.Racine1, l.Racine2, false});
    }
    masques.clear();
    int nb = 0;
    TraiterGroupe(g, int(g.size()), masques, nb);
    for (const auto& [k, j] : masques) {
      jumeau[k] = 1;
      origine[k] = int(j);
    }
  }

  // Decisions, channel by channel in order of first fetched line.
  std::vector<std::int64_t> canaux;
  // Keyed by account number and created at a channel's first fetched line; the cut date is worked
  // out once, then used for the rest of that channel.
  std::unordered_map<std::int64_t, TCompteursImport> compteurs;
  // The periods of the channels each channel is cut against: a line is only refused by date
  // on a day one of them covers, never for a day no other channel ever brought.
  std::unordered_map<std::int64_t, std::vector<Periode>> couvertures;
  for (std::size_t i = nbStockees; i < travail.size(); ++i) {
    const TLigneImport& l = travail[i];
    if (estRetrait(i)) {
      // A withdrawal is never accepted or refused. It is only linked to the stored line it
      // repeats, so that the caller can tell which one the bank withdrew under another id.
      if (ASuivi && jumeau[i] && !travail[origine[i]].Memoire && !travail[origine[i]].IdBridge.empty())
        ASuivi->OriginesDesRetraits[l.IdBridge] = travail[origine[i]].IdBridge;
      continue;
    }
    auto it = compteurs.find(l.AccountId);
    if (it == compteurs.end()) {
      TCompteursImport c;
      std::vector<Periode>& couverture = couvertures[l.AccountId];
      const bool nouveau = rangStocke.find(l.AccountId) == rangStocke.end();
      // The cut date is the latest last day among the reference channels: periods ending on 10 and
      // 15 March give 15 March.
      auto reference = [&c, &couverture](const Periode& p) {
        if (!c.AvecCoupure || p.dernier > c.Coupure) c.Coupure = p.dernier;
        c.AvecCoupure = true;
        couverture.push_back(p);
      };
      for (const auto& [acc, p] : periodeStockee)
        if (acc != l.AccountId) reference(p);
      // Between two new channels only the higher account number is cut against the lower: 30
      // against 12, never the reverse. If each were cut against the other, both could refuse the
      // same day and its movements would be lost.
      if (nouveau)
        for (const auto& [acc, p] : periodeNouvelle)
          if (acc < l.AccountId) reference(p);
      c.Carte = carte;
      c.NouveauCanal = nouveau;
      it = compteurs.emplace(l.AccountId, c).first;
      canaux.push_back(l.AccountId);
    }
    TCompteursImport& c = it->second;
    // A day in a gap between two periods is not covered, even though it lies before the cut date.
    const auto couvert = [&](std::int32_t jour) {
      for (const Periode& p : couvertures[l.AccountId])
        if (p.premier <= jour && jour <= p.dernier) return true;
      return false;
    };
    bool refusee = true;
    // With a cut date of 15 March and a tolerance of 2, days before 13 March are refused if
    // another channel covers them; 13 March itself goes on to the twin rule. The carte flag covers
    // the whole IBAN, so one card line disables this test for its other channels too.
    if (c.AvecCoupure && !carte && l.Jour < c.Coupure - tol && couvert(l.Jour))
      ++c.RefuseesDate;
    else if (jumeau[i]) {
      ++c.RefuseesJumeau;
      // Only a twin of a stored line is recorded here; a refusal by date, or a twin of a line from
      // this batch, leaves no entry.
      if (ASuivi && !travail[origine[i]].Memoire && !travail[origine[i]].IdBridge.empty())
        ASuivi->OriginesDesRefusees[l.IdBridge] = travail[origine[i]].IdBridge;
    } else {
      ++c.Acceptees;
      refusee = false;
    }
    if (refusee) {
      ARefus.insert(l.IdBridge);
      // With its copy refused, an origin fetched in this batch is the movement's only line.
      if (AOriginesGardees && origine[i] >= 0 && travail[origine[i]].Memoire)
        AOriginesGardees->insert(travail[origine[i]].IdBridge);
    }
  }

  if (!AJournal) return;
  for (const std::int64_t acc : canaux) {
    const TCompteursImport& c = compteurs[acc];
    // A channel already stored that had nothing refused is left out of the journal; a new one is
    // reported in any case.
    if (c.RefuseesDate + c.RefuseesJumeau == 0 && !c.NouveauCanal) continue;
    std::string detail;
    if (c.Carte)
      detail = "carte : regle des jumeaux seule";
    else if (c.AvecCoupure)
      detail = std::to_string(c.RefuseesDate) + " ecriture(s) refusee(s) avant le " +
               FrenchDate(DateFromDayNumber(c.Coupure - tol)) + " (J-" + std::to_string(tol) + ")";
    else
      detail = "aucune date de reference";
    if (c.AvecCoupure)
      detail = "autres canaux jusqu'au " + FrenchDate(DateFromDayNumber(c.Coupure)) + " ; " + detail;
    AJournal->push_back("IBAN " + AIban + ", canal account_id=" + std::to_string(acc) + " : " + detail + ", " +
                        std::to_string(c.RefuseesJumeau) + " jumeau(x) refuse(s), " + std::to_string(c.Acceptees) +
                        " ecriture(s) importee(s).");
  }
}

// Control step before import: returns the number of rows erased from the buffer. The rows must
// stay in place until the final erase, because the lists built here point into them. Rows without
// IBAN, id or valid date are not judged and remain.
int FiltrerNouveauCanalAvantImport(SQLite::Database& AConnexion, MemTable<TLigneBancaire, TLignesBancaires>& AEcritures,
                                   int AToleranceJours, std::vector<std::string>* AJournal,
                                   TIdsBridge* AOriginesGardees, TSuiviJumeaux* ASuivi) {
  const bool avecRetraits = ASuivi && ASuivi->Retraits && !ASuivi->Retraits->empty();
  // An empty buffer still goes on when there are withdrawals, since these may have to be linked to
  // stored lines.
  if (!AEcritures.active || (AEcritures.rows.empty() && !avecRetraits)) return 0;
  const int tol = std::max(0, AToleranceJours);
  EnsureIndexesEcritures(AConnexion);

  std::vector<std::string> ordreIbans;
  std::unordered_map<std::string, std::vector<TLigneImport>> parIban;
  // Entry k here is the row behind entry k of parIban; it gives access to the labels later without
  // copying them.
  std::unordered_map<std::string, std::vector<const TLigneBancaire*>> sources; // beside parIban
  std::unordered_map<std::string, std::vector<TLigneImport>> retraitsParIban;
  std::unordered_map<std::string, std::vector<const TLigneBancaire*>> sourcesRetraits;
  // Leaves the rank, the order and the roots unset: they depend on the IBAN's stored lines or are
  // worked out only if the IBAN is controlled.
  auto ligneImport = [](const TLigneBancaire& row, std::string id) {
    TLigneImport l;
    l.Jour = DayNumber(row.date);
    l.Centimes = ToCents(row.amount);
    l.AccountId = AccountIdNumber(row.account_id);
    l.IdBridge = std::move(id);
    l.Memoire = true;
    l.Carte = EstCarte(row.account_type, row.bank_name);
    return l;
  };
  std::int64_t sequence = 0;
  // The rows come in runs of one IBAN: its lists are looked up once for a run.
  const std::string* dernierIban = nullptr;
  std::vector<TLigneImport>* lignesIban = nullptr;
  std::vector<const TLigneBancaire*>* sourcesIban = nullptr;
  for (const TLigneBancaire& row : AEcritures.rows) {
    const std::string_view iban = TrimView(row.iban), id = TrimView(row.id);
    if (iban.empty() || id.empty() || !row.date.isValid()) continue;
    TLigneImport l = ligneImport(row, std::string(id));
    // Keeps the order of the fetch, which decides between lines of one channel that are otherwise
    // equal.
    l.Ordre = ORDRE_MEMOIRE + ++sequence;
    // The kept pointers stay valid while the maps grow: a rehash of unordered_map does not move
    // its elements.
    if (!dernierIban || *dernierIban != row.iban) {
      auto [it, added] = parIban.try_emplace(std::string(iban));
      if (added) ordreIbans.push_back(it->first);
      lignesIban = &it->second;
      sourcesIban = &sources[it->first];
      dernierIban = &row.iban;
    }
    lignesIban->push_back(std::move(l));
    sourcesIban->push_back(&row);
  }
  if (avecRetraits)
    for (const TLigneBancaire& row : *ASuivi->Retraits) {
      std::string iban = Trim(row.iban);
      std::string id = Trim(row.id);
      if (iban.empty() || id.empty() || !row.date.isValid()) continue;
      // Also adds an empty list of fetched lines, so an IBAN that has withdrawals alone is visited
      // too.
      if (parIban.try_emplace(iban).second) ordreIbans.push_back(iban);
      retraitsParIban[iban].push_back(ligneImport(row, std::move(id)));
      sourcesRetraits[iban].push_back(&row);
    }

  TIdsBridge refus;
  {
    SQLite::Statement q(AConnexion,
                        "SELECT ecriture_id, id_bridge, account_id, account_type, bank_name, "
                        "       date_ecriture, amount, description, provider_description, COALESCE(deleted, 0) "
                        "FROM T_ECRITURES WHERE iban = :iban AND date_ecriture IS NOT NULL");
    // An IBAN reached through one channel only, stored and fetched, has nothing to control:
    // the channel ids tell it without loading its stored lines.
    for (const std::string& iban : ordreIbans) {
      const std::vector<TLigneImport>& recues = parIban[iban];
      const auto retraits = retraitsParIban.find(iban);
      std::unordered_set<std::int64_t> ids;
      for (const auto& l : recues) ids.insert(l.AccountId);
      if (retraits != retraitsParIban.end())
        for (const auto& l : retraits->second) ids.insert(l.AccountId);
      // The database is asked only when the fetched lines and withdrawals show fewer than two
      // channels. Ids are compared as numbers, so " 12" and "12" are one channel.
      if (ids.size() < 2)
        for (const TValeurEnBase& acc : AccountIdsEnBase(AConnexion, iban)) ids.insert(AccountIdNumber(acc.value_or("")));
      if (ids.size() < 2) continue;
      // Label roots only for the IBANs that are controlled.
      std::vector<TLigneImport>& lignes = parIban[iban];
      const std::vector<const TLigneBancaire*>& rows = sources[iban];
      for (std::size_t k = 0; k < lignes.size(); ++k) {
        lignes[k].Racine1 = RacineLibelle(rows[k]->description);
        lignes[k].Racine2 = RacineLibelle(rows[k]->provider_description);
      }
      std::vector<TLigneImport>* retires = nullptr;
      if (retraits != retraitsParIban.end()) {
        retires = &retraits->second;
        const std::vector<const TLigneBancaire*>& sourcesR = sourcesRetraits[iban];
        for (std::size_t k = 0; k < retires->size(); ++k) {
          (*retires)[k].Racine1 = RacineLibelle(sourcesR[k]->description);
          (*retires)[k].Racine2 = RacineLibelle(sourcesR[k]->provider_description);
        }
      }
      ControlerIbanImport(q, iban, parIban[iban], tol, refus, AJournal, AOriginesGardees, retires, ASuivi);
    }
  }
  if (refus.empty()) return 0;
  if (ASuivi && !ASuivi->OriginesDesRefusees.empty()) {
    // Copies the refused twins of stored lines, one row per id, for the caller. This has to happen
    // before the erase below, after which the rows are gone.
    TIdsBridge copies;
    for (const TLigneBancaire& r : AEcritures.rows) {
      std::string id = Trim(r.id);
      if (ASuivi->OriginesDesRefusees.count(id) && copies.insert(std::move(id)).second)
        ASuivi->JumeauxRefuses.push_back(r);
    }
  }
  const std::size_t avant = AEcritures.rows.size();
  // Removes by trimmed id, the same form under which the ids were refused, so repeated rows of a
  // refused id go together.
  std::erase_if(AEcritures.rows, [&](const TLigneBancaire& r) { return refus.count(Trim(r.id)) != 0; });
  return int(avant - AEcritures.rows.size());
}

// Rebuilds the set from scratch; a closed or empty account list leaves it empty. An account counts
// when it has an id, is not marked "OUI" as obsolete and its consent has not ended.
void ChargerComptesActifs(const MemTable<TCompteBridge>& AComptes, TComptesActifs& AActifs) {
  AActifs.clear();
  if (!AComptes.active || AComptes.rows.empty()) return;
  for (const TCompteBridge& c : AComptes.rows) {
    std::string id = Trim(c.ID);
    if (!id.empty() && !SameTextAscii(Trim(c.Obsolete), "OUI") && !c.ConsentementTermine)
      AActifs.insert(std::move(id));
  }
}

// True when the IBAN has stored lines from a different channel that is in the active set. An empty
// active set gives false, so without an account list no other channel is reported. Lines with a
// NULL account id do not count as a channel here.
bool AutreCanalActifEnBase(SQLite::Database& AConnexion, const std::string& AIban, const std::string& AAccountId,
                           const TComptesActifs& AActifs) {
  if (AIban.empty() || AActifs.empty()) return false;
  for (const TValeurEnBase& acc : AccountIdsEnBase(AConnexion, AIban))
    if (acc && *acc != AAccountId && AActifs.count(Trim(*acc))) return true;
  return false;
}

} // namespace qv
