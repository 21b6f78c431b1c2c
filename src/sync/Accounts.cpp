/*
 * Reads the accounts and items listed by the Bridge service, settles an IBAN and a bank name for
 * the accounts it keeps, and writes them to T_COMPTES, where the IBAN is the key. liste_compte
 * leads: it reads whole pages first, then sorts out damaged rows, ended consents, live accounts,
 * the cards' parents and their pseudo-IBANs, and only then writes. The in-memory account table and
 * the sets of listed and left-out accounts stay in the data module; LookupCompteActif and the CSV
 * export read that table, so they reflect the last list. The consent functions work from the end
 * dates the items supply.
 */
#include "sync/Accounts.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "platform/WholeFile.h"
#include "store/DataModule.h"
#include "store/Utools.h"
#include "sync/BridgeClient.h"
#include "sync/Providers.h"
#include "sync/Twins.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace qv {

namespace {

namespace fs = std::filesystem;

// Keeps an absent balance apart from a zero one: "" gives no value, "0" gives 0.0. A text that
// tabl cannot read comes out as 0, not as empty.
std::optional<double> SoldeOuVide(const std::string& ATexte) {
  if (ATexte.empty()) return std::nullopt;
  return tabl(ATexte);
}

// Bank name of an account; without the last fallback (its own name) for a card's parent.
std::string NomBanqueCompte(const std::string& AProviderId, const std::string& ANom, bool ADernierRecours) {
  // The fallbacks run in order. A provider 574 unknown to the bank list gives "Provider 574", so
  // the account's own name serves only when the provider id itself is empty.
  std::string banque = LookupNomBanque(AProviderId);
  if (banque.empty() && !AProviderId.empty()) banque = "Provider " + AProviderId;
  if (banque.empty() && ADernierRecours) banque = ANom;
  return banque;
}

// A bank name put in place of one that could not be read: the provider fallback, or a name
// the service sent with bytes that were not text.
bool NomBanqueDeRepli(const std::string& ABanque) {
  // rfind from position 0 tests the prefix alone, and the three bytes are U+FFFD in UTF-8.
  // SyncCompteVersBase uses this to tell which stored names may be replaced by a real one.
  return ABanque.rfind("Provider ", 0) == 0 || ABanque.find("\xEF\xBF\xBD") != std::string::npos;
}

// Pads to two digits: 3 gives "03". From 100 on the text simply grows to three digits, which
// EstPseudoIbanCarte accepts as well.
std::string Rang2(int ARang) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", ARang);
  return buf;
}

// "…CB" followed by at least two digits.
bool EstPseudoIbanCarte(const std::string& AIban) {
  // The last "CB" is taken because the parent's IBAN may hold these letters itself. At position 0
  // there would be no parent before the rank, so "CB01" alone is refused.
  const std::size_t p = AIban.rfind("CB");
  if (p == std::string::npos || p == 0) return false;
  const std::string digits = AIban.substr(p + 2);
  return digits.size() >= 2 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// A NULL column and an empty text both come out as "", so callers need a single test for "nothing
// stored".
std::string TexteColonne(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

// "…CB" followed by the card's rank, under its parent's IBAN.
bool CarteDuParent(const std::string& AIban, const std::string& AIbanParent) {
  // The rank mark must begin exactly where the parent's IBAN ends: under parent "FR761",
  // "FR761CB02" is a card of it and "FR7612CB02" is not. The parent's own IBAN is refused, being
  // no longer than itself.
  return AIban.size() > AIbanParent.size() && AIban.compare(0, AIbanParent.size(), AIbanParent) == 0 &&
         EstPseudoIbanCarte(AIban) && AIban.rfind("CB") == AIbanParent.size();
}

// The pseudo-IBAN a card already has: the one stored for its account id, or the one its
// stored lines carry (after a reconnection the card's row names the newer channel). Empty
// when the card is new.
std::string PseudoIbanConnu(TDataModule1& ADm, const std::string& AAccountId, const std::string& AIbanParent,
                            std::set<std::string>& AAttribues) {
  {
    // The account's own row is asked first, the lines only after it. ORDER BY makes the lowest
    // compte_id win when several rows carry the id, so repeated runs choose alike.
    SQLite::Statement q(ADm.Db(), "SELECT iban FROM T_COMPTES WHERE account_id_bridge = :id ORDER BY compte_id");
    q.bind(":id", AAccountId);
    while (q.executeStep()) {
      const std::string iban = TexteColonne(q.getColumn(0));
      // An IBAN already handed out in this run is passed over, and the next row of the same
      // account id gets its chance.
      if (EstPseudoIbanCarte(iban) && !AAttribues.count(iban)) {
        AAttribues.insert(iban);
        return iban;
      }
    }
  }
  SQLite::Statement q(ADm.Db(), "SELECT DISTINCT iban FROM T_ECRITURES WHERE account_id = :id");
  q.bind(":id", AAccountId);
  while (q.executeStep()) {
    const std::string iban = TexteColonne(q.getColumn(0));
    // A line counts only if its IBAN extends the listed parent's. Lines filed under a plain IBAN
    // or under another parent do not decide the card.
    if (CarteDuParent(iban, AIbanParent)) {
      AAttribues.insert(iban);
      return iban;
    }
  }
  return {};
}

// Stored cards of the checking account whose stored lines carry the name (upper-cased,
// trimmed) and none of whose channels the service still refreshes: cards a reconnection may
// have listed again under new ids.
std::vector<std::string> CartesSansCanal(TDataModule1& ADm, const std::string& ANom, const std::string& AIbanParent,
                                         const std::set<std::string>& AReprises, const std::set<std::string>& AVivants) {
  std::vector<std::string> out;
  // The SQL prefix is a first sieve only: it also returns the parent's own row, which
  // CarteDuParent then drops.
  SQLite::Statement cartes(ADm.Db(), "SELECT iban, account_id_bridge FROM T_COMPTES WHERE substr(iban, 1, :n) = "
                                     ":parent ORDER BY compte_id");
  cartes.bind(":n", static_cast<int64_t>(AIbanParent.size()));
  cartes.bind(":parent", AIbanParent);
  std::vector<std::pair<std::string, std::string>> candidates;
  while (cartes.executeStep()) {
    const std::string iban = TexteColonne(cartes.getColumn(0));
    // AReprises holds the stored cards already taken over in this run, so a card cannot be claimed
    // by two new ones through two different names.
    if (CarteDuParent(iban, AIbanParent) && !AReprises.count(iban))
      candidates.emplace_back(iban, Trim(TexteColonne(cartes.getColumn(1))));
  }
  SQLite::Statement lignes(ADm.Db(), "SELECT DISTINCT account_id, account_name FROM T_ECRITURES WHERE iban = :iban");
  for (const auto& [iban, compte] : candidates) {
    // The channel is looked for in two places, the account row and the ids on its lines. One live
    // id in either is enough to keep the card out of the result.
    bool vivant = AVivants.count(compte) != 0, memeNom = false;
    // SQLite refuses to bind on a statement that has been stepped and not reset, so the shared
    // statement is reset before each new IBAN.
    lignes.reset();
    lignes.bind(":iban", iban);
    while (lignes.executeStep()) {
      vivant = vivant || AVivants.count(Trim(TexteColonne(lignes.getColumn(0)))) != 0;
      // One line bearing the name is enough, since a card may have been renamed over time. ANom
      // must arrive trimmed and upper-cased, as AttribuerIbansCartes stores it.
      memeNom = memeNom || UpperAscii(Trim(TexteColonne(lignes.getColumn(1)))) == ANom;
    }
    lignes.reset();
    if (!vivant && memeNom) out.push_back(iban);
  }
  return out;
}

// The first rank no card holds, in this list or in T_COMPTES.
std::string PremierRangLibre(TDataModule1& ADm, const std::string& AIbanParent, std::set<std::string>& AAttribues) {
  // Two checks are needed: T_COMPTES does not yet hold the ranks given earlier in the same run,
  // and AAttribues knows nothing of cards absent from the list.
  SQLite::Statement existe(ADm.Db(), "SELECT 1 FROM T_COMPTES WHERE iban = :iban");
  // Counting restarts at 1 for each card, so gaps are filled: with CB01 and CB03 held, the next
  // card gets CB02.
  for (int rang = 1;; ++rang) {
    const std::string iban = AIbanParent + "CB" + Rang2(rang);
    if (AAttribues.count(iban)) continue;
    existe.reset();
    existe.bind(":iban", iban);
    if (existe.executeStep()) continue;
    // Reserved at once, otherwise the next new card under this parent would be given the same
    // rank.
    AAttribues.insert(iban);
    return iban;
  }
}

// One movement as the overlap of two cards compares them.
struct TMouvementCarte {
  // Day number and whole cents, so that two movements compare exactly, without date formats or
  // rounding in the way. racine1 comes from the cleaned description and racine2 from the
  // provider's; like is compared with like.
  std::int32_t jour = 0;
  std::int64_t centimes = 0;
  std::string racine1, racine2;
  // Set once the movement has been paired, so that it cannot be counted a second time.
  bool pris = false;
};

// The stored card's last days whose movements a reconnected card repeats.
constexpr int kJoursRecouvrementCarte = 31;
// Page bound for one card's reading. With 500 movements asked per page, 20 pages hold 10,000
// movements.
constexpr int kPagesMaxSondageCarte = 20;

// The stored card's live lines of its last days; AJourMin receives the first of those days.
std::vector<TMouvementCarte> DerniersMouvementsStockes(TDataModule1& ADm, const std::string& AIban,
                                                       std::int32_t& AJourMin) {
  std::vector<TMouvementCarte> out;
  // MAX over no line still returns one row, holding NULL, hence the isNull test that follows and
  // not only the test on executeStep.
  SQLite::Statement dernier(ADm.Db(), "SELECT MAX(date_ecriture) FROM T_ECRITURES WHERE iban = :iban AND "
                                      "date_ecriture IS NOT NULL AND COALESCE(deleted, 0) = 0");
  dernier.bind(":iban", AIban);
  // With no dated live line, AJourMin is left untouched. The caller relies on this to see that the
  // card sets no starting day.
  if (!dernier.executeStep() || dernier.getColumn(0).isNull()) return out;
  const std::int32_t fin = JourDepuisTexte(dernier.getColumn(0).getString());
  if (fin <= 0) return out;
  // The window counts both ends: with a last day of 20000 it starts at 19970, which makes 31 days.
  AJourMin = fin - kJoursRecouvrementCarte + 1;
  SQLite::Statement q(ADm.Db(), "SELECT date_ecriture, amount, description, provider_description FROM T_ECRITURES "
                                "WHERE iban = :iban AND date_ecriture >= :debut AND COALESCE(deleted, 0) = 0");
  q.bind(":iban", AIban);
  // The day is bound as ISO text because date_ecriture is compared as text, and ISO dates sort in
  // calendar order.
  q.bind(":debut", IsoDate(DateFromDayNumber(AJourMin)));
  while (q.executeStep())
    out.push_back({JourDepuisTexte(TexteColonne(q.getColumn(0))), ToCents(q.getColumn(1).getDouble()),
                   RacineLibelle(TexteColonne(q.getColumn(2))), RacineLibelle(TexteColonne(q.getColumn(3)))});
  return out;
}

// A listed card's movements from AJourMin on, newest first as the service lists them.
bool LireMouvementsCarte(HttpClient& ARest, const std::string& AAccountId, std::int32_t AJourMin,
                         std::vector<TMouvementCarte>& AMouvements, std::string& AMotif) {
  // Reads page by page until the days before AJourMin are reached, the list ends or a page fails.
  // On false, AMouvements may hold part of the list and must not be compared; AMotif says why.
  AMouvements.clear();
  // The client is shared with the other requests of the run, so parameters left from an earlier
  // one must go before these are added.
  ARest.ClearAllQueryParams();
  ARest.AddQueryParam("limit", "500");
  ARest.AddQueryParam("account_id", AAccountId);
  std::string path = "/v3/aggregation/transactions", body;
  TSuiviPagination suivi(kPagesMaxSondageCarte);
  // A path that Accepter refuses also ends the loop, with its reason in AMotif; the last return
  // tells that case from a normal end.
  while (!path.empty() && suivi.Accepter(path, AMotif)) {
    if (!ARest.FullRequestNoBody("GET", path, body)) {
      AMotif = ARest.LastErrorText();
      return false;
    }
    // The next path comes from next_uri and brings its own query, so the first request's
    // parameters must not be added to it again.
    ARest.ClearAllQueryParams();
    if (ARest.ResponseStatusCode() >= 400) {
      AMotif = "HTTP " + std::to_string(ARest.ResponseStatusCode());
      return false;
    }
    JsonObject json;
    // Damage outside "resources" refuses the whole page: next_uri lies there, and a mended link
    // could not be followed. Each of these failures becomes -1, kept apart from an empty page,
    // which is 0.
    const int n =
        json.LoadWithReplacements(body) && !json.ReplacedOutside("resources") ? json.SizeOfArray("resources") : -1;
    if (n < 0) {
      AMotif = "reponse illisible";
      return false;
    }
    // An empty page is taken as the end of the list, even if it still names a next one.
    bool plusAncien = n == 0;
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      if (json.HasReplacements()) {
        // Labels may be mended; a day, amount or flag so read would compare what the bank never sent.
        const std::string abime =
            json.ElementOf("resources", i).ReplacedAmong({"id", "account_id", "amount", "date", "deleted"});
        if (!abime.empty()) {
          AMotif = "membre '" + LeftChars(abime, 40) + "' non valide (octets hors UTF-8 ou \\ud800 isole)";
          return false;
        }
      }
      const std::int32_t jour = JourDepuisTexte(json.StringOf("resources[i].date"));
      // Tested before the deleted flag, so that a deleted movement that is old enough still stops
      // the paging.
      if (jour < AJourMin) plusAncien = true;
      if (json.BoolOf("resources[i].deleted") || jour < AJourMin) continue;
      AMouvements.push_back({jour, ToCents(tabl(json.StringOf("resources[i].amount"))),
                             RacineLibelle(json.StringOf("resources[i].clean_description")),
                             RacineLibelle(json.StringOf("resources[i].provider_description"))});
    }
    // Newest first: once a page reaches before the stored card's last days, the rest is older.
    if (plusAncien) return true;
    path = BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
  }
  // True when the list simply ran out. AMotif must come in empty, as a reason left from an earlier
  // call would turn a full reading into a failure.
  return AMotif.empty();
}

// How many of the stored card's movements the listed card repeats: same day, same amount,
// labels that agree as twins' labels do. Each movement of either side counts once.
int Recouvrement(const std::vector<TMouvementCarte>& AStockes, std::vector<TMouvementCarte> AListes) {
  // AListes is taken by value: the marks set below stay in this copy, and the same list can be
  // compared afresh with the next stored card. Two stored payments of 5.00 on one day against a
  // single listed one count 1, not 2.
  int n = 0;
  for (const TMouvementCarte& s : AStockes)
    for (TMouvementCarte& l : AListes)
      if (!l.pris && l.jour == s.jour && l.centimes == s.centimes &&
          (RacinesCompatibles(s.racine1, l.racine1) || RacinesCompatibles(s.racine2, l.racine2))) {
        l.pris = true;
        ++n;
        break;
      }
  return n;
}

// A card of the list and what decides its pseudo-IBAN.
struct TCarteListee {
  // nom is trimmed and upper-cased, since it serves as a grouping key. iban stays empty until the
  // card is decided, and remains so for a card that has a reason in ecartee.
  std::string id, nom, ibanParent, iban;
  std::string ecartee; // why the card is left out of this run ("" when it is not)
};

// Pseudo-IBANs of the listed cards, decided together: a reconnection lists a stored card
// again under a new id, often beside another holder's card of the same name. A name decides
// alone when one stored card without active channel and one new card bear it; otherwise the
// card that repeats the stored card's last movements takes its IBAN, and a card nothing
// decides for gets a new rank (the twin control settles what it repeats). When a card's
// movements cannot be read, the cards of its name are not decided: each gets `ecartee` and no
// IBAN, and the next run decides again.
void AttribuerIbansCartes(TDataModule1& ADm, HttpClient& ARest, std::vector<TCarteListee>& ACartes,
                          const std::set<std::string>& AVivants) {
  // attribues holds the IBANs given in this run, so that ranks stay distinct. reprises holds the
  // subset taken over from stored cards, which later names may no longer claim.
  std::set<std::string> attribues, reprises;
  // Done for the whole list before any other decision: a card that already has its IBAN must
  // reserve it before ranks are handed out to the new ones.
  for (TCarteListee& c : ACartes) c.iban = PseudoIbanConnu(ADm, c.id, c.ibanParent, attribues);

  std::map<std::pair<std::string, std::string>, std::vector<TCarteListee*>> parNom; // (parent, name)
  // The map sorts by parent and name; this vector keeps the order of the service's list, in which
  // the names are then decided.
  std::vector<std::pair<std::string, std::string>> ordreNoms;
  for (TCarteListee& c : ACartes) {
    // A card without a name cannot be matched by name. It skips the grouping and gets a rank in
    // the last loop.
    if (!c.iban.empty() || c.nom.empty()) continue;
    auto [it, ajoute] = parNom.try_emplace({c.ibanParent, c.nom});
    if (ajoute) ordreNoms.push_back(it->first);
    // The pointers aim into ACartes, which must therefore not grow or shrink until the end of the
    // function.
    it->second.push_back(&c);
  }
  // The only place where a stored IBAN passes to a new card. Both sets are filled together, so
  // neither a later name nor a new rank can use it again.
  auto reprendre = [&](TCarteListee& c, const std::string& iban, const std::string& pourquoi) {
    c.iban = iban;
    reprises.insert(iban);
    attribues.insert(iban);
    ADm.LogOperation("INFO", "Carte ID=" + c.id + " : meme carte que " + iban + " (" + pourquoi + "), son IBAN est repris",
                     "", "");
  };
  for (const auto& cle : ordreNoms) {
    std::vector<TCarteListee*>& nouvelles = parNom[cle];
    const std::vector<std::string> stockees = CartesSansCanal(ADm, cle.second, cle.first, reprises, AVivants);
    // No stored card waits under this name, so these cards are new and get their ranks at the end.
    if (stockees.empty()) continue;
    // One against one needs no comparison of movements, so no request is made to the service.
    if (stockees.size() == 1 && nouvelles.size() == 1) {
      reprendre(*nouvelles.front(), stockees.front(), "ancienne connexion sans canal actif");
      continue;
    }
    // Several cards of one name: what each repeats of each stored card's last days.
    std::vector<std::vector<TMouvementCarte>> derniers;
    // The maximum stands for "no stored card has a usable line". It is lowered to the earliest
    // first day among them, so one reading per new card serves every stored card: first days 19970
    // and 19950 give 19950.
    std::int32_t jourMin = std::numeric_limits<std::int32_t>::max();
    for (const std::string& iban : stockees) {
      // Starts from the current minimum because the call leaves it alone when the card has no
      // line; the min that follows then changes nothing.
      std::int32_t debut = jourMin;
      derniers.push_back(DerniersMouvementsStockes(ADm, iban, debut));
      jourMin = std::min(jourMin, debut);
    }
    // One row per stored card and one column per new card. The cells stay 0 if no stored card has
    // lines; nothing is requested then, and every new card ends with a new rank.
    std::vector<std::vector<int>> recouvrement(stockees.size(), std::vector<int>(nouvelles.size(), 0));
    std::string illisible;
    if (jourMin != std::numeric_limits<std::int32_t>::max())
      for (std::size_t k = 0; k < nouvelles.size(); ++k) {
        std::vector<TMouvementCarte> mouvements;
        std::string motif;
        // One unreadable card stops the group: its overlap might have been the largest, so the
        // figures of the others decide nothing without it.
        if (!LireMouvementsCarte(ARest, nouvelles[k]->id, jourMin, mouvements, motif)) {
          illisible = "mouvements de la carte ID=" + nouvelles[k]->id + " illisibles (" + motif + ")";
          break;
        }
        for (std::size_t s = 0; s < stockees.size(); ++s) recouvrement[s][k] = Recouvrement(derniers[s], mouvements);
      }
    if (!illisible.empty()) {
      // Guessed, a card would take another holder's IBAN for good: these wait for the next run.
      for (TCarteListee* c : nouvelles) c->ecartee = illisible;
      continue;
    }
    // The largest overlap first; a tie with another card leaves both undecided.
    std::vector<char> stockeePrise(stockees.size(), 0), nouvellePrise(nouvelles.size(), 0);
    // Each turn pairs the two cards with the largest remaining overlap. With rows (5,2) and (2,4),
    // 5 pairs the first two, then 4 pairs the others. A turn either takes a pair or leaves the
    // loop, so it ends.
    while (true) {
      // Starting at 0 with a strict comparison means that cards sharing no movement are never
      // paired.
      int meilleur = 0;
      std::size_t bs = 0, bk = 0;
      for (std::size_t s = 0; s < stockees.size(); ++s)
        for (std::size_t k = 0; k < nouvelles.size(); ++k)
          if (!stockeePrise[s] && !nouvellePrise[k] && recouvrement[s][k] > meilleur) {
            meilleur = recouvrement[s][k];
            bs = s;
            bk = k;
          }
      if (meilleur == 0) break;
      // A tie is an equal figure in the same row or the same column, but not the chosen cell
      // itself. With rows (5,1) and (5,2), the first new card suits both stored cards equally. An
      // equal figure that shares neither card is no rival and is taken on a later turn.
      bool egalite = false;
      for (std::size_t s = 0; s < stockees.size(); ++s)
        for (std::size_t k = 0; k < nouvelles.size(); ++k)
          if (!stockeePrise[s] && !nouvellePrise[k] && (s == bs) != (k == bk) && recouvrement[s][k] == meilleur)
            egalite = true;
      // Leaves the loop altogether, not just this pair: the cards still free under this name all
      // go on to a new rank.
      if (egalite) break;
      stockeePrise[bs] = nouvellePrise[bk] = 1;
      reprendre(*nouvelles[bk], stockees[bs],
                std::to_string(meilleur) + " mouvement(s) de ses derniers jours repris par la nouvelle connexion");
    }
    // Only the log line is written here; the rank itself is given in the last loop, once every
    // name has been handled.
    for (std::size_t k = 0; k < nouvelles.size(); ++k)
      if (!nouvellePrise[k])
        ADm.LogOperation("INFO",
                         "Carte ID=" + nouvelles[k]->id + " : plusieurs cartes '" + cle.second + "' sur " + cle.first +
                             ", aucun mouvement ne la rattache a une carte enregistree : nouvel IBAN",
                         "", "");
  }
  // Ranks come last, when known and taken-over IBANs are all reserved. Cards with a reason in
  // ecartee keep an empty IBAN on purpose, and liste_compte skips them.
  for (TCarteListee& c : ACartes)
    if (c.iban.empty() && c.ecartee.empty()) c.iban = PremierRangLibre(ADm, c.ibanParent, attribues);
}

// What a checking account lends to the cards of its item: the IBAN that their pseudo-IBANs extend
// and the bank name. banque may be empty, and the card then looks for its own.
struct TParent {
  std::string iban, banque;
};

// Accounts of the list that this run leaves out: one whose id, IBAN, type, item, balance or
// date needed U+FFFD would be stored under a value the bank never sent, and a mended refresh
// status no longer tells whether the account is read. The name is free text: mended, the
// account is read.
struct TComptesEcartes {
  std::vector<std::vector<char>> illisibles; // per page, per row
  std::vector<std::string> lignes;           // one French line per account left out
  std::set<std::string> items;               // items of a left-out checking account: their cards wait too
  std::set<std::string> ibans;               // IBANs of the left-out accounts, where they read
  std::set<std::string> ids;                 // their ids, where they read
  // Set when a left-out account cannot be recognised among the stored ones, so that an IBAN that
  // seems gone from the list may in fact be this one.
  bool idsIllisibles = false;
  // Pages without any mended text keep an empty row vector, so the bounds tests are part of the
  // answer: whatever lies beyond them is readable.
  bool Illisible(std::size_t APage, int ARang) const {
    return APage < illisibles.size() && std::size_t(ARang) < illisibles[APage].size() && illisibles[APage][ARang];
  }
};

// Whether some line of this account id is stored.
bool CompteEnregistre(SQLite::Database& ADb, const std::string& AId) {
  SQLite::Statement q(ADb, "SELECT EXISTS (SELECT 1 FROM T_ECRITURES WHERE account_id = :acc)");
  q.bind(":acc", AId);
  return q.executeStep() && q.getColumn(0).getInt64() != 0;
}

// Marks the damaged accounts by page and row, so that every later pass over the same pages can
// skip them alike. APages must keep its order and content afterwards.
TComptesEcartes ComptesIllisibles(TDataModule1& ADm, std::vector<JsonObject>& APages) {
  TComptesEcartes out;
  out.illisibles.resize(APages.size());
  for (std::size_t p = 0; p < APages.size(); ++p) {
    JsonObject& json = APages[p];
    if (!json.HasReplacements()) continue;
    const int n = json.SizeOfArray("resources");
    // The clamp keeps a negative array size from turning into a huge unsigned one.
    out.illisibles[p].assign(std::size_t(std::max(n, 0)), 0);
    for (int i = 0; i < n; ++i) {
      const JsonElement e = json.ElementOf("resources", i);
      if (!e.Replaced()) continue;
      json.SetI(i);
      const std::string id = json.StringOf("resources[i].id");
      // A blank id is treated like a damaged one: neither can name the account, so the log gives
      // its page and row instead, counted from 1.
      const bool idLu = !json.ReplacedUnder("resources[i].id") && !Trim(id).empty();
      const std::string qui =
          idLu ? "Compte ID=" + id
               : "Compte de la ligne " + std::to_string(i + 1) + " de la page " + std::to_string(p + 1);
      const std::string abime =
          e.ReplacedAmong({"id", "iban", "type", "item_id", "provider_id", "currency_code", "balance",
                           "instant_balance", "accounting_balance", "updated_at", "data_access", "pro", "paused",
                           "last_refresh_status"});
      // The damage lies outside the members that matter, in the name for example. The row stays
      // unmarked and is stored with the mended text.
      if (abime.empty()) {
        ADm.LogOperation("WARN",
                         qui + " : texte non valide (octets hors UTF-8 ou \\ud800 isole) remplace par U+FFFD, "
                               "compte lu",
                         "", "");
        continue;
      }
      out.illisibles[p][std::size_t(i)] = 1;
      const std::string type = LowerAscii(json.StringOf("resources[i].type"));
      // A card's damaged IBAN does not count here: cards are stored under the pseudo-IBAN built
      // from their parent, not under the one the service sends.
      const bool ibanLu = !json.ReplacedUnder("resources[i].iban");
      // A new id with a damaged IBAN may be any stored account that the list seems to miss.
      out.idsIllisibles = out.idsIllisibles || !idLu ||
                          (!ibanLu && type != "card" && !CompteEnregistre(ADm.Db(), id));
      if (idLu) out.ids.insert(id);
      if (ibanLu && !Trim(json.StringOf("resources[i].iban")).empty())
        out.ibans.insert(json.StringOf("resources[i].iban"));
      // An unreadable type is treated as a possible checking account. Without that, the cards of
      // its item would be reported as having no parent instead of as waiting.
      if (!json.ReplacedUnder("resources[i].item_id") &&
          (type == "checking" || json.ReplacedUnder("resources[i].type")))
        out.items.insert(json.StringOf("resources[i].item_id"));
      out.lignes.push_back(qui + " non synchronise : membre '" + LeftChars(abime, 40) +
                           "' non valide (octets hors UTF-8 ou \\ud800 isole) dans la liste des comptes");
      ADm.LogOperation("WARN", out.lignes.back(), "", "");
    }
  }
  return out;
}

// Partielle means that AItems holds only part of the items; callers still use those. Complete
// requires every page read and no item left out.
enum class TLectureItems { NonLue, Complete, Partielle };

// Reads every page of the items list. NonLue: nothing requested (no token, no column, no
// connection; the connection failure is logged).
TLectureItems LireItemsBridge(TDataModule1& ADm, const std::string& xtoken, std::vector<TItemBridge>& AItems) {
  AItems.clear();
  if (Trim(xtoken).empty() || !ADm.Connected()) return TLectureItems::NonLue;
  // Both columns are needed by the updates in AppliquerDatesFinConsentement, so their absence
  // stops the reading before any request.
  if (!ADm.dossier_TableExists("T_COMPTES") || !ADm.dossier_champsexists("T_COMPTES", "item_id_bridge") ||
      !ADm.dossier_champsexists("T_COMPTES", "date_fin_consentement"))
    return TLectureItems::NonLue;
  const std::string src = "MajDatesFinConsentementDepuisItems";
  HttpClient rest;
  if (!BridgeConnecter(rest, ADm)) {
    ADm.LogOperation("INFO", "Impossible de lire les items Bridge : " + rest.LastErrorText(), "ECHEC", src);
    return TLectureItems::NonLue;
  }
  BridgeAjouterEntetes(rest, false, xtoken);
  std::string path = "/v3/aggregation/items?limit=500", body, motif;
  TSuiviPagination suivi(kPagesMaxItems);
  bool itemEcarte = false;
  while (true) {
    if (!suivi.Accepter(path, motif)) {
      ADm.LogOperation("INFO", motif, "ECHEC", src);
      // The items of the earlier pages stay in AItems, here as in the failures below, and their
      // dates are still applied.
      return TLectureItems::Partielle;
    }
    if (!rest.FullRequestNoBody("GET", path, body)) {
      ADm.LogOperation("INFO", rest.LastErrorText(), "ECHEC", src);
      return TLectureItems::Partielle;
    }
    const int status = rest.ResponseStatusCode();
    if (status >= 400) {
      // Only 401 speaks of the token itself; the other refusals are logged without calling it into
      // question.
      if (status == 401) SignalerTokenRefuse(ADm, xtoken);
      ADm.LogOperation("INFO", "Lecture items Bridge impossible, HTTP " + std::to_string(status) + " : " + body,
                       "ECHEC", src);
      return TLectureItems::Partielle;
    }
    JsonObject json;
    // A page whose damage reaches beyond the items is refused whole, since the link to the next
    // page could be altered too.
    const int n =
        json.LoadWithReplacements(body) && !json.ReplacedOutside("resources") ? json.SizeOfArray("resources") : -1;
    if (n < 0) {
      ADm.LogOperation("INFO", "Reponse items Bridge illisible", "ECHEC", src);
      return TLectureItems::Partielle;
    }
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      TItemBridge item{json.StringOf("resources[i].id"), json.StringOf("resources[i].authentication_expires_at"),
                       json.StringOf("resources[i].status"), json.StringOf("resources[i].status_code_info")};
      if (json.HasReplacements()) {
        const JsonElement e = json.ElementOf("resources", i);
        // The status is not among these members: an item with a mended status is still read, and
        // its consent then rests on the rest of the item.
        const std::string abime = e.ReplacedAmong({"id", "authentication_expires_at", "provider_id"});
        if (!abime.empty()) {
          // Its stored consent end stays as it was rather than take a date the bank never sent.
          itemEcarte = true;
          ADm.LogOperation(
              "WARN",
              "Item " + (json.ReplacedUnder("resources[i].id") ? "ligne " + std::to_string(i + 1) : "ID=" + item.id) +
                  " : membre '" + LeftChars(abime, 40) +
                  "' non valide (octets hors UTF-8 ou \\ud800 isole), item ignore",
              "ECHEC", src);
          continue;
        }
        if (e.Replaced())
          ADm.LogOperation("WARN",
                           "Item ID=" + item.id +
                               " : texte non valide (octets hors UTF-8 ou \\ud800 isole) "
                               "remplace par U+FFFD, item lu",
                           "", src);
      }
      AItems.push_back(std::move(item));
    }
    path = BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
    // The only normal end. An item skipped for damage makes the result partial even though every
    // page was read.
    if (path.empty()) return itemEcarte ? TLectureItems::Partielle : TLectureItems::Complete;
  }
}

// Sets one date on every account of an item. Accounts whose item is not in AItems keep their
// stored date, which is what makes a partial reading usable.
void AppliquerDatesFinConsentement(TDataModule1& ADm, const std::vector<TItemBridge>& AItems) {
  SQLite::Statement setDate(ADm.Db(), "UPDATE T_COMPTES SET date_fin_consentement = :dt WHERE item_id_bridge = :item_id");
  SQLite::Statement clearDate(ADm.Db(),
                              "UPDATE T_COMPTES SET date_fin_consentement = NULL WHERE item_id_bridge = :item_id");
  int dates = 0, sansDate = 0;
  for (const TItemBridge& item : AItems) {
    const std::string date = BridgeIsoToSqlDate(item.authentication_expires_at);
    // An empty id would match the accounts stored with an empty item id and change their dates.
    if (item.id.empty()) continue;
    if (!date.empty()) {
      setDate.reset();
      setDate.bind(":dt", date);
      setDate.bind(":item_id", item.id);
      setDate.exec();
      ++dates;
    } else {
      // The service names no usable end for this item, so a date kept from an earlier consent must
      // go, or alerts would still be raised on it.
      clearDate.reset();
      clearDate.bind(":item_id", item.id);
      clearDate.exec();
      ++sansDate;
    }
  }
  ADm.LogOperation("INFO",
                   "Dates de fin consentement Bridge mises a jour depuis les items : " + std::to_string(AItems.size()) +
                       " item(s), " + std::to_string(dates) + " date(s) lue(s), " + std::to_string(sansDate) +
                       " item(s) sans date",
                   "OK", "MajDatesFinConsentementDepuisItems");
}

} // namespace

// "/ CARTE" is the ending liste_compte puts on a card's bank name, so a card is recognised by its
// bank name even where the type is blank.
bool EstCompteCarte(const std::string& ATypeCompte, const std::string& ABanque) {
  return SameTextAscii(Trim(ATypeCompte), "card") || UpperAscii(ABanque).find("/ CARTE") != std::string::npos;
}

std::string LookupNomBanque(const std::string& AProviderId) {
  const std::string t = Trim(AProviderId);
  // At most 18 digits always fit in a long long, so stoll cannot overflow and throw. Signs,
  // letters and inner blanks are refused by the same line.
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 18) return {};
  const long long id = std::stoll(t);
  TListeBanques* table = ListeBanques();
  // Identifier 0 counts as "no provider", and a bank list that is not loaded gives no name;
  // NomBanqueCompte then falls back.
  if (id == 0 || !table || !table->active) return {};
  for (const TProviderBanque& b : table->rows)
    if (b.ID == id) return b.name;
  return {};
}

// Returns false before the account table or T_COMPTES has been changed if any page of the accounts
// fails. A failure on the items does not stop it.
bool liste_compte(TDataModule1& ADm, const std::string& xtoken, bool AInclureObsoletes) {
  ADm.LogOperation("INFO", "--- Début opération ---", "", "");
  ADm.LogOperation("JSON", "--- Début JSON ---", "", "");
  const TTraceSink trace = TraceJournal(ADm);

  HttpClient rest;
  if (!BridgeConnecter(rest, ADm)) {
    TraceEchecConnexion(trace, rest);
    return false;
  }
  BridgeAjouterEntetes(rest, false, xtoken);

  // Every page first: the list is replaced only from a whole answer.
  std::vector<JsonObject> pages;
  std::string path = "/v3/aggregation/accounts", body, motif;
  TSuiviPagination suivi(kPagesMaxComptes);
  while (true) {
    if (!suivi.Accepter(path, motif)) {
      trace(motif);
      return false;
    }
    if (!rest.FullRequestNoBody("GET", path, body)) {
      trace(rest.LastErrorText());
      return false;
    }
    if (!TraceReponse(trace, rest, body)) {
      if (rest.ResponseStatusCode() == 401) SignalerTokenRefuse(ADm, xtoken);
      return false;
    }
    JsonObject json;
    // One bad page gives up the whole list: with half of it, the accounts of the other half would
    // look as if the service had dropped them.
    if (!json.LoadWithReplacements(body) || json.ReplacedOutside("resources") || json.SizeOfArray("resources") < 0) {
      trace("Reponse comptes Bridge illisible : liste des comptes non modifiee");
      return false;
    }
    ADm.LogOperation("JSON", json.Emit(false), "", "");
    // Must be read before the move on the next line, which leaves json without its content.
    path = BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
    pages.push_back(std::move(json));
    if (path.empty()) break;
  }

  const TComptesEcartes ecartes = ComptesIllisibles(ADm, pages);

  // The items first: whether a consent has ended decides which accounts are still alive.
  std::vector<TItemBridge> items;
  const TLectureItems lectureItems = LireItemsBridge(ADm, xtoken, items);
  // Stays empty when the items could not be read; accounts are then judged on their refresh status
  // alone.
  std::set<std::string> itemsTermines;
  for (const TItemBridge& item : items)
    if (!item.id.empty() && ConsentementTermine(item)) itemsTermines.insert(item.id);

  auto statutOk = [](const std::string& s) { return LowerAscii(s) == "successful"; };

  // Accounts the service still refreshes: a card whose stored channels are none of these
  // has lost its connection.
  std::set<std::string> vivants;
  // Cleared only now that all pages are in, so a failed run leaves the previous run's set in
  // place.
  ADm.bridge_comptes_listes.clear();
  for (std::size_t p = 0; p < pages.size(); ++p) {
    JsonObject& json = pages[p];
    const int n = json.SizeOfArray("resources");
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      // A damaged account is still listed: its stored IBAN is not one the service dropped.
      if (ecartes.Illisible(p, i)) {
        if (!json.ReplacedUnder("resources[i].id")) ADm.bridge_comptes_listes.insert(json.StringOf("resources[i].id"));
        continue;
      }
      ADm.bridge_comptes_listes.insert(json.StringOf("resources[i].id"));
      // Both conditions are needed: a last refresh may still read as successful although the
      // consent behind it has ended. Obsolete accounts never count here, even when the caller asks
      // to include them.
      if (statutOk(json.StringOf("resources[i].last_refresh_status")) &&
          !itemsTermines.count(json.StringOf("resources[i].item_id")))
        vivants.insert(json.StringOf("resources[i].id"));
    }
  }

  // First pass: the checking account that gives each item its IBAN and bank (last one wins).
  std::map<std::string, TParent> parents;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    JsonObject& json = pages[p];
    const int n = json.SizeOfArray("resources");
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      if (ecartes.Illisible(p, i)) continue;
      const std::string type = json.StringOf("resources[i].type");
      const std::string iban = json.StringOf("resources[i].iban");
      const std::string item = json.StringOf("resources[i].item_id");
      if (LowerAscii(type) != "checking" || iban.empty() || item.empty()) continue;
      if (!AInclureObsoletes && !statutOk(json.StringOf("resources[i].last_refresh_status"))) continue;
      // The account's own name is not used as a bank here, or its cards would bear it. An empty
      // bank is settled card by card in the second pass.
      parents[item] = {iban, NomBanqueCompte(json.StringOf("resources[i].provider_id"), {}, false)};
    }
  }

  // The cards' pseudo-IBANs, decided together before anything is written.
  std::vector<TCarteListee> cartes;
  // Collects the cards in page and row order, under exactly the conditions that lead to a card in
  // the second pass. That pass takes them back by position, so a condition changed here must be
  // changed there too.
  for (std::size_t p = 0; p < pages.size(); ++p) {
    JsonObject& json = pages[p];
    const int n = json.SizeOfArray("resources");
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      if (ecartes.Illisible(p, i)) continue;
      if (LowerAscii(json.StringOf("resources[i].type")) != "card") continue;
      if (!AInclureObsoletes && !statutOk(json.StringOf("resources[i].last_refresh_status"))) continue;
      const auto parent = parents.find(json.StringOf("resources[i].item_id"));
      if (parent == parents.end()) continue;
      // The parent's IBAN is cut to 76 characters so that "CB" and a two-digit rank fit in the 80
      // that the row keeps. A longer result would be cut and two cards could end up under one
      // IBAN.
      cartes.push_back({json.StringOf("resources[i].id"),
                        UpperAscii(Trim(json.StringOf("resources[i].name"))),
                        LeftChars(parent->second.iban, 76),
                        {},
                        {}});
    }
  }
  // May send requests for movements through the same client, which is possible because every page
  // of the list has already been read.
  AttribuerIbansCartes(ADm, rest, cartes, vivants);
  // Copies, because the second pass adds the cards it leaves out to those already set aside.
  std::vector<std::string> lignesEcartees = ecartes.lignes;
  std::set<std::string> idsEcartes = ecartes.ids;

  ADm.EnsureBridgeMemTablesOpen();
  // The former rows go only at this point, after all the reading that can end the run with false.
  ADm.FDMemTableaccount.EmptyDataSet();

  // Second pass: the rows and the upsert.
  std::size_t carteSuivante = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    JsonObject& json = pages[p];
    const int n = json.SizeOfArray("resources");
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      if (ecartes.Illisible(p, i)) continue;
      const std::string id = json.StringOf("resources[i].id");
      const std::string name = json.StringOf("resources[i].name");
      const std::string type = json.StringOf("resources[i].type");
      const std::string currency = json.StringOf("resources[i].currency_code");
      const std::string ibanBrut = json.StringOf("resources[i].iban");
      const std::string item = json.StringOf("resources[i].item_id");
      const std::string provider = json.StringOf("resources[i].provider_id");
      const std::string balance = json.StringOf("resources[i].balance");
      const std::string status = json.StringOf("resources[i].last_refresh_status");
      const std::string instant = json.StringOf("resources[i].instant_balance");
      const std::string accounting = json.StringOf("resources[i].accounting_balance");
      const std::string updatedAt = json.StringOf("resources[i].updated_at");
      const std::string dataAccess = json.StringOf("resources[i].data_access");
      const bool pro = json.BoolOf("resources[i].pro");
      const bool paused = json.BoolOf("resources[i].paused");

      // The same test as in the two passes before, so a card skipped here was not collected in
      // cartes either and the positions still agree.
      if (!AInclureObsoletes && !statutOk(status)) {
        ADm.LogOperation("INFO", "Compte ID=" + id + " (status " + status + ") ignoré", "", "");
        continue;
      }
      std::string iban = ibanBrut, banque;
      if (LowerAscii(type) != "card") {
        banque = NomBanqueCompte(provider, name, true);
      } else {
        auto parent = parents.find(item);
        if (parent == parents.end()) {
          // Two cases without a parent: here the checking account exists but was unreadable, so
          // the card is reported as not synchronised; below, the item has no active checking
          // account and the card is just ignored.
          if (ecartes.items.count(item)) {
            lignesEcartees.push_back("Carte ID=" + id + " (item " + item +
                                     ") non synchronisee : son compte courant est "
                                     "illisible dans la liste des comptes");
            idsEcartes.insert(id);
            ADm.LogOperation("WARN", lignesEcartees.back(), "", "");
            continue;
          }
          ADm.LogOperation("INFO",
                           "Carte ID=" + id + " (item " + item + ") sans checking parent actif : ignorée", "", "");
          continue;
        }
        // Advances for every card that has a parent, before any later continue. Moving it below
        // the next test would give each following card the IBAN of the one before.
        const TCarteListee& carte = cartes[carteSuivante++];
        if (!carte.ecartee.empty()) {
          lignesEcartees.push_back("Carte ID=" + id + " '" + LeftChars(name, 60) + "' (item " + item +
                                   ") non synchronisee : " + carte.ecartee +
                                   ", cartes de ce nom non rattachees avant la prochaine synchronisation");
          idsEcartes.insert(id);
          ADm.LogOperation("WARN", lignesEcartees.back(), "", "");
          continue;
        }
        iban = carte.iban;
        // The parent's bank is preferred so that a card and its account show the same name; the
        // suffix is what EstCompteCarte looks for.
        banque = (!parent->second.banque.empty() ? parent->second.banque : NomBanqueCompte(provider, name, true)) +
                 " / CARTE";
        ADm.LogOperation("INFO", "Carte ID=" + id + " rattachée à IBAN=" + iban, "", "");
      }

      TCompteBridge row;
      row.ID = LeftChars(id, 80);
      row.ItemID = LeftChars(item, 80);
      row.Obsolete = statutOk(status) ? "NON" : "OUI";
      row.TypeCompte = LeftChars(type, 30);
      row.Nom = LeftChars(name, 100);
      row.Banque = LeftChars(banque, 120);
      row.IBAN = LeftChars(iban, 80);
      row.Solde = SoldeOuVide(balance);
      row.Devise = LeftChars(currency, 10);
      row.Status = LeftChars(status, 50);
      row.InstantBalance = SoldeOuVide(instant);
      row.AccountingBalance = SoldeOuVide(accounting);
      row.UpdatedAt = LeftChars(updatedAt, 40);
      row.ProviderID = LeftChars(provider, 30);
      row.DataAccess = LeftChars(dataAccess, 30);
      row.Pro = pro;
      row.Paused = paused;
      // Keeps what the service sent: for a card, IBAN holds the pseudo-IBAN and this one the
      // original value.
      row.IBAN_brut = LeftChars(ibanBrut, 80);
      row.ConsentementTermine = itemsTermines.count(item) != 0;
      ADm.FDMemTableaccount.rows.push_back(row);

      ADm.LogOperation("JSON",
                       "ID=" + id + " ; Type=" + type + " ; Nom=" + name + " ; IBAN=" + row.IBAN + " ; ItemID=" + item +
                           " ; Devise=" + currency + " ; Banque=" + row.Banque + " ; Solde=" + balance +
                           " ; UpdatedAt=" + updatedAt,
                       "", "");
      // Takes the cut values of the row, so that T_COMPTES and the in-memory table agree. The
      // balance goes as text, so that an empty one can still be told from zero.
      SyncCompteVersBase(ADm, row.ID, row.ItemID, row.TypeCompte, row.Nom, row.Banque, row.IBAN, balance, updatedAt);
    }
  }

  ADm.bridge_comptes_ecartes = std::move(lignesEcartees);
  ADm.bridge_comptes_ids_illisibles = ecartes.idsIllisibles;
  ADm.bridge_ibans_ecartes = ecartes.ibans;
  ADm.bridge_comptes_ids_ecartes = std::move(idsEcartes);
  // After the upsert, because the update finds accounts by item id: an account inserted or moved
  // to a new item in this run would otherwise miss its date.
  if (lectureItems != TLectureItems::NonLue) AppliquerDatesFinConsentement(ADm, items);
  const fs::path fichier = ADm.chemin_releve / "liste_comptes_bridge.csv";
  // Throws if the file cannot be written; the table and the database are already up to date by
  // then. It also leaves the in-memory rows sorted by bank and id.
  ExportComptesBridgeCSV(ADm, fichier);
  if (AInclureObsoletes) ADm.LogOperation("INFO", "** Mode INCLUS OBSOLÈTES activé **", "", "");
  ADm.LogOperation("INFO", "Comptes actifs retenus : " + std::to_string(ADm.FDMemTableaccount.RecordCount()), "", "");
  ADm.LogOperation("INFO", "Fichier comptes créé : " + fichier.string(), "", "");
  return true;
}

// Inserts or updates the row of one IBAN. Several channels may lead to the same IBAN, so the
// update rests on the balance date to choose which one the row describes.
void SyncCompteVersBase(TDataModule1& ADm, const std::string& AAccountID, const std::string& AItemID,
                        const std::string& AType, const std::string& ANom, const std::string& ABanque,
                        const std::string& AIban, const std::string& ASolde, const std::string& ASoldeDate) {
  (void)ANom;
  // The IBAN is the key of the row. An account without one stays in the in-memory table but is not
  // stored.
  if (Trim(AIban).empty()) return;
  const QDateTime now = Now();
  const std::string jour = IsoDate(now.date()), heure = IsoTime(now.time());
  const std::string& user = ADm.user_courant_login;
  SQLite::Database& db = ADm.Db();

  bool existe = false;
  std::string ancienneBanque;
  {
    SQLite::Statement q(db, "SELECT compte_id, nom_banque FROM T_COMPTES WHERE iban = :iban");
    q.bind(":iban", AIban);
    existe = q.executeStep();
    if (existe) ancienneBanque = TexteColonne(q.getColumn(1));
  }
  // For example "Provider 574" gives way to a name found since. It must run before the update
  // below, which overwrites the old name this search needs, and it never replaces a real name or
  // puts a fallback in place of another.
  if (existe && ancienneBanque != ABanque && NomBanqueDeRepli(ancienneBanque) && !NomBanqueDeRepli(ABanque)) {
    // Lines stored while the bank's name could not be read take the name read since.
    SQLite::Statement lignes(db,
                             "UPDATE T_ECRITURES SET bank_name = :banque WHERE iban = :iban AND bank_name = :ancienne");
    lignes.bind(":banque", ABanque);
    lignes.bind(":iban", AIban);
    lignes.bind(":ancienne", ancienneBanque);
    const int n = lignes.exec();
    if (n > 0)
      ADm.LogOperation("INFO",
                       "IBAN " + AIban + " : nom de banque '" + ancienneBanque + "' remplace par '" + ABanque +
                           "' sur " + std::to_string(n) + " ecriture(s)",
                       "", "");
  }
  if (!existe) {
    SQLite::Statement ins(db,
                          "INSERT INTO T_COMPTES (  societe_id, iban, account_id_bridge, item_id_bridge, type_compte, "
                          "nom_banque,   dernier_solde_bridge, dernier_solde_bridge_date,   date_creation, "
                          "heure_creation, user_creation) VALUES (:societe_id, :iban, :account_id, :item_id, "
                          ":type_compte, :nom_banque,   :solde, :solde_date,   :date_creation, :heure_creation, "
                          ":user_creation)");
    ins.bind(":societe_id", static_cast<int64_t>(ADm.societe_courante_id));
    ins.bind(":iban", AIban);
    ins.bind(":account_id", AAccountID);
    ins.bind(":item_id", AItemID);
    ins.bind(":type_compte", AType);
    ins.bind(":nom_banque", ABanque);
    // Binding a name without a value stores NULL, so an unknown balance does not appear as 0.
    if (ASolde.empty())
      ins.bind(":solde");
    else
      ins.bind(":solde", tabl(ASolde));
    ins.bind(":solde_date", ASoldeDate);
    ins.bind(":date_creation", jour);
    ins.bind(":heure_creation", heure);
    ins.bind(":user_creation", user);
    ins.exec();
    // A new row already carries everything, the item id included, so the updates below have
    // nothing to add.
    return;
  }
  if (!ASolde.empty()) {
    // The date guards the whole row, not just the balance: a channel dated 2025-03-01 changes
    // nothing on a row dated 2025-03-10, not even its ids. An equal date writes again, and a row
    // without a date accepts any. The dates are compared as text.
    SQLite::Statement upd(db, "UPDATE T_COMPTES SET   account_id_bridge         = :account_id,   item_id_bridge   "
                              "         = :item_id,   type_compte               = :type_compte,   nom_banque        "
                              "        = :nom_banque,   dernier_solde_bridge      = :solde,   "
                              "dernier_solde_bridge_date = :solde_date,   date_modification         = :date_modif,  "
                              " heure_modification        = :heure_modif,   user_modification         = :user_modif "
                              "WHERE iban = :iban   AND (:solde_date >= COALESCE(dernier_solde_bridge_date, ''))");
    upd.bind(":account_id", AAccountID);
    upd.bind(":item_id", AItemID);
    upd.bind(":type_compte", AType);
    upd.bind(":nom_banque", ABanque);
    upd.bind(":solde", tabl(ASolde));
    upd.bind(":solde_date", ASoldeDate);
    upd.bind(":date_modif", jour);
    upd.bind(":heure_modif", heure);
    upd.bind(":user_modif", user);
    upd.bind(":iban", AIban);
    upd.exec();
  } else {
    // Without a balance there is no date to weigh, so the ids, type and bank are written in any
    // case, while the stored balance and its date stay as they were.
    SQLite::Statement upd(db, "UPDATE T_COMPTES SET   account_id_bridge  = :account_id,   item_id_bridge     = "
                              ":item_id,   type_compte        = :type_compte,   nom_banque         = :nom_banque,   "
                              "date_modification  = :date_modif,   heure_modification = :heure_modif,   "
                              "user_modification  = :user_modif WHERE iban = :iban");
    upd.bind(":account_id", AAccountID);
    upd.bind(":item_id", AItemID);
    upd.bind(":type_compte", AType);
    upd.bind(":nom_banque", ABanque);
    upd.bind(":date_modif", jour);
    upd.bind(":heure_modif", heure);
    upd.bind(":user_modif", user);
    upd.bind(":iban", AIban);
    upd.exec();
  }
  // Fills an item id still blank after the update above was held back by its date. It applies only
  // if the row has no account id or this very one, so that a row never pairs one channel's account
  // with another's item.
  if (!Trim(AItemID).empty()) {
    SQLite::Statement upd(db, "UPDATE T_COMPTES SET item_id_bridge = :item_id WHERE iban = :iban   AND "
                              "(item_id_bridge IS NULL OR TRIM(item_id_bridge) = '')   AND (account_id_bridge IS "
                              "NULL OR TRIM(account_id_bridge) = '' OR account_id_bridge = :account_id)");
    upd.bind(":item_id", AItemID);
    upd.bind(":iban", AIban);
    upd.bind(":account_id", AAccountID);
    upd.exec();
  }
}

bool LookupCompteActif(TDataModule1& ADm, const std::string& AAccountID, std::string& AItemID,
                       std::string& AIban, std::string& ABanque, std::string& ALibelleCompte,
                       std::string& ATypeCompte) {
  // Cleared before any return, so that a caller who ignores the result finds empty texts and not
  // those of the previous account.
  AItemID.clear();
  AIban.clear();
  ABanque.clear();
  ALibelleCompte.clear();
  ATypeCompte.clear();
  // False means that the account was not kept by the last list, or that no list was read, not that
  // it is absent from T_COMPTES.
  if (!ADm.FDMemTableaccount.active || AAccountID.empty()) return false;
  for (const TCompteBridge& c : ADm.FDMemTableaccount.rows)
    if (c.ID == AAccountID) {
      AItemID = c.ItemID;
      AIban = c.IBAN;
      ABanque = c.Banque;
      ALibelleCompte = c.Nom;
      ATypeCompte = c.TypeCompte;
      return true;
    }
  return false;
}

std::string BridgeIsoToSqlDate(const std::string& S) {
  if (CharCount(S) < 10) return {};
  const std::string d = LeftChars(S, 10);
  // Ten characters that are not ten bytes include an accented or other wide one, hence the second
  // length test, which also protects the two index reads. "2025-03-14T09:30:00Z" gives
  // "2025-03-14"; the digits themselves are not checked here.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return {};
  return d;
}

bool ConsentementTermine(const TItemBridge& AItem) {
  // Statuses that wait for the account holder: wrong or changed credentials, an action on
  // the bank's site, a strong authentication (otp), a pro validation.
  static const std::set<std::string> kStatutsTitulaire = {"402", "429", "430", "1010", "1100"};
  // A status that waits for the holder counts as ended whatever the date says, since the account
  // is not refreshed until the holder acts.
  if (kStatutsTitulaire.count(Trim(AItem.status)) || LowerAscii(Trim(AItem.status_code_info)) == "otp_required")
    return true;
  const std::string t = Trim(AItem.authentication_expires_at);
  // An item without an end date is not ended: consent is taken to last unless something says
  // otherwise, and the unreadable dates below follow the same rule.
  if (t.empty()) return false;
  // A date without a time is good for that whole day: an end of 2025-03-14 counts as passed from
  // the 15th on.
  if (t.size() == 10) {
    const QDate d = ParseIsoDate(t);
    return d.isValid() && d < Today();
  }
  const QString q = QString::fromStdString(t);
  // Two attempts, with and then without milliseconds, as the service's text may take either form.
  // The final comparison is between instants, so the time of day matters here.
  QDateTime fin = QDateTime::fromString(q, Qt::ISODateWithMs);
  if (!fin.isValid()) fin = QDateTime::fromString(q, Qt::ISODate);
  return fin.isValid() && fin < Now();
}

// False does not mean that nothing changed: after a partial reading, the dates of the items that
// were read have been written.
bool MajDatesFinConsentementDepuisItems(TDataModule1& ADm, const std::string& xtoken) {
  std::vector<TItemBridge> items;
  const TLectureItems lecture = LireItemsBridge(ADm, xtoken, items);
  if (lecture == TLectureItems::NonLue) return false;
  AppliquerDatesFinConsentement(ADm, items);
  return lecture == TLectureItems::Complete;
}

void VerifierExpirationConsentements(TDataModule1& ADm, std::vector<std::string>* AListeAlertes,
                                     const std::vector<std::string>& AIbansPlusListes) {
  if (!AListeAlertes) return;
  // Emptied before the checks, so that a run without a database leaves no alerts from an earlier
  // one.
  AListeAlertes->clear();
  if (!ADm.Connected() || !ADm.dossier_TableExists("T_COMPTES") ||
      !ADm.dossier_champsexists("T_COMPTES", "date_fin_consentement"))
    return;
  // The inner MAX gives NULL for an account without lines and keeps the account in the result,
  // where a plain join would drop it.
  SQLite::Statement q(ADm.Db(), "SELECT c.iban, c.nom_banque, c.client_raison_sociale,        "
                                "c.date_fin_consentement,        (SELECT MAX(e.date_ecriture) FROM T_ECRITURES e  "
                                "       WHERE e.iban = c.iban) AS derniere_ecriture FROM T_COMPTES c WHERE "
                                "c.date_fin_consentement IS NOT NULL ORDER BY c.date_fin_consentement ASC");
  const QDate today = Today();
  while (q.executeStep()) {
    if (q.getColumn(3).isNull()) continue;
    const QDate fin = ParseIsoDate(Trim(q.getColumn(3).getString()));
    if (!fin.isValid()) continue;
    const std::string iban = Trim(TexteColonne(q.getColumn(0)));
    // Accounts the caller already knows to be gone from the list raise no consent alert. The
    // stored IBAN is trimmed before the comparison, so those in the list must be trimmed too.
    if (std::find(AIbansPlusListes.begin(), AIbansPlusListes.end(), iban) != AIbansPlusListes.end()) continue;
    const std::string banque = Trim(TexteColonne(q.getColumn(1)));
    const std::string societe = Trim(TexteColonne(q.getColumn(2)));
    std::string derniere = Trim(TexteColonne(q.getColumn(4)));
    if (derniere.empty()) derniere = "aucune ecriture connue";
    // An end date of today is not yet expired; it falls in the other branch with "expire dans 0
    // jour(s)".
    if (fin < today) {
      AListeAlertes->push_back("[IBAN NON SYNCHRONISE] Banque=" + banque + " | IBAN=" + iban + " | Societe=" + societe +
                               " | consentement expire le " + FrenchDate(fin) + " | derniere ecriture connue=" +
                               derniere + " | nouvelles ecritures non synchronisables avant renouvellement");
    } else {
      const qint64 jours = today.daysTo(fin);
      // The tenth day is included: on 14 March, an end on the 24th raises an alert and one on the
      // 25th does not.
      if (jours <= 10)
        AListeAlertes->push_back("[FIN DE CONSENTEMENT] Banque=" + banque + " | IBAN=" + iban + " | Societe=" +
                                 societe + " | expire dans " + std::to_string(jours) + " jour(s), le " +
                                 FrenchDate(fin));
    }
  }
  if (AListeAlertes->empty())
    ADm.LogOperation("CONSENTEMENT", "Aucune fin de consentement dans les 10 prochains jours", "OK",
                     "VerifierExpirationConsentements");
  else
    ADm.LogOperation("CONSENTEMENT",
                     std::to_string(AListeAlertes->size()) +
                         " alerte(s) de consentement ajoutee(s) au rapport de synchronisation",
                     "ALERTE", "VerifierExpirationConsentements");
}

// Quotes inside the text are doubled, so a"b becomes "a""b", and a semicolon or line break stays
// within its cell.
std::string CsvQuote(const std::string& S) { return "\"" + ReplaceAll(S, "\"", "\"\"") + "\""; }

std::string TexteNombre(double AValeur) {
  // Negative zero also compares equal to 0, so it is written "0" and not "-0".
  if (AValeur == 0) return "0";
  char buf[64];
  // Fifteen significant digits hide the noise of binary fractions: 0.1 + 0.2 is written 0,3 and
  // not 0,30000000000000004.
  std::snprintf(buf, sizeof buf, "%.15G", AValeur);
  std::string s = buf;
  const std::size_t e = s.find('E');
  std::string mantisse = e == std::string::npos ? s : s.substr(0, e);
  std::string exposant;
  if (e != std::string::npos) {
    std::string x = s.substr(e + 1);
    const bool neg = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '-' || x[0] == '+')) x.erase(0, 1);
    while (x.size() > 1 && x[0] == '0') x.erase(0, 1);
    // Drops the plus sign and the leading zeros of the exponent: "1E+20" becomes "1E20" and
    // "1E-05" becomes "1E-5".
    exposant = std::string("E") + (neg ? "-" : "") + x;
  }
  // The decimal comma is that of French spreadsheets: 1234.5 gives "1234,5".
  for (char& c : mantisse)
    if (c == '.') c = ',';
  return mantisse + exposant;
}

void ExportComptesBridgeCSV(TDataModule1& ADm, const fs::path& AFileName) {
  // The byte order mark lets spreadsheets recognise UTF-8, without which accented names could be
  // misread.
  std::string out = "\xEF\xBB\xBF";
  out += "Banque;ID compte;Libelle compte;IBAN;Type;Obsolete;Status;Solde;Devise;ItemID\r\n";
  MemTable<TCompteBridge>& t = ADm.FDMemTableaccount;
  // With an inactive table the file is still written, with its heading alone, so that an older
  // export does not remain in its place.
  if (t.active) {
    // The index order stays in force on the table afterwards.
    std::stable_sort(t.rows.begin(), t.rows.end(), [](const TCompteBridge& a, const TCompteBridge& b) {
      // Bank first, then id, which gives the same order on each export whatever order the service
      // listed the accounts in.
      if (a.Banque != b.Banque) return a.Banque < b.Banque;
      return a.ID < b.ID;
    });
    for (const TCompteBridge& c : t.rows) {
      // The order must follow the heading line above, and the balance must stay at index 7, which
      // the loop below treats apart.
      const std::vector<std::string> cells = {c.Banque,     c.ID,       c.Nom,      c.IBAN,
                                              c.TypeCompte, c.Obsolete, c.Status,
                                              c.Solde ? TexteNombre(*c.Solde) : std::string(),
                                              c.Devise,     c.ItemID};
      // Names and labels come from the bank: no cell may run as a formula in a spreadsheet.
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ';';
        // Cell 7 is the balance, a number formatted here by TexteNombre, so it goes out as it is;
        // the other cells hold texts and pass through CelluleTexte before being quoted.
        out += CsvQuote(i == 7 ? cells[i] : CelluleTexte(cells[i]));
      }
      out += "\r\n";
    }
  }
  // A temporary file of its own beside the target (0600): two saves at once never share one.
  if (!WriteFileWhole(AFileName, out)) throw std::runtime_error("Impossible d'ecrire le fichier " + AFileName.string());
}

} // namespace qv
