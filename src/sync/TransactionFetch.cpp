#include "sync/TransactionFetch.h"

#include "platform/DateForms.h"
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/Utools.h"
#include "sync/Accounts.h"
#include "sync/BridgeClient.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace qv {

namespace {

// The log keeps a message's first 4,000 characters, of at most 4 bytes each: the rest of a
// page is never printed.
constexpr std::size_t kOctetsJournalPage = 4 * 4000 + 4;

const std::string kResources = "resources";

// The day of an ISO 8601 date or date-time, in UTC; null when it does not read.
QDate JourIsoUtc(const std::string& ATexte) {
  const std::string t = Trim(ATexte);
  // Ten characters are a plain date, read as it stands with no time zone shift.
  if (t.size() == 10) {
    const QDate d = ParseIsoDate(t);
    return d;
  }
  const QString s = QString::fromStdString(t);
  QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
  if (!dt.isValid()) dt = QDateTime::fromString(s, Qt::ISODate);
  if (!dt.isValid()) return {};
  // Without a zone designator the text is taken as written.
  if (dt.timeSpec() == Qt::LocalTime) return dt.date();
  // The day can change with the zone: 2024-03-05T00:30:00+02:00 is 22:30 UTC the day before, so it
  // gives 2024-03-04.
  return dt.toUTC().date();
}

// A JSON number literal read strictly; empty when the text is anything else.
std::optional<double> LectureStricte(const std::string& ATexte) {
  // Checks the JSON number grammar by hand before converting, because from_chars alone accepts
  // forms that JSON forbids, such as "007" or "12.".
  const std::string& s = ATexte;
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t debut = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // Refuses a missing integer part and a leading zero: "-" and "007" fail, "0.5" passes.
  if (i == debut || (s[debut] == '0' && i - debut > 1)) return std::nullopt;
  if (i < s.size() && s[i] == '.') {
    const std::size_t d = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == d) return std::nullopt;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == d) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // An exponent too large for a double, as in "1e999", fits the grammar and is refused only here.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// An amount the cents conversion can hold: a decimal number, as a JSON number or as its
// text, finite and below the parser's bound. Any other text ("12,50 €", "-12.?5") is not
// an amount the bank sent, whatever digits it holds.
bool MontantAdmis(const std::optional<double>& AStrict, double ALu) {
  auto dansBornes = [](double v) { return std::isfinite(v) && std::fabs(v) < kMontantMaxAbsolu; };
  return AStrict && dansBornes(*AStrict) && dansBornes(ALu);
}

// Members of a line that are no free text: one that needed U+FFFD is a damaged answer.
std::string MembreAbime(const JsonElement& AElement) {
  return AElement.ReplacedAmong({"id", "account_id", "amount", "date", "updated_at", "currency_code", "deleted",
                                 "future", "booking_date", "transaction_date", "value_date", "operation_type"});
}

// A service id as the service writes them: a positive integer in plain digits that a signed
// 64-bit integer holds. "-5", "1.5e20", "12a" or "007" would be stored as a text of their own
// and stay beside the line the service later sends under its proper id.
bool IdentifiantServiceValide(const std::string& AId) {
  if (AId.empty() || AId[0] < '1' || AId[0] > '9' || AId.find_first_not_of("0123456789") != std::string::npos)
    return false;
  std::int64_t v = 0;
  const auto r = std::from_chars(AId.data(), AId.data() + AId.size(), v);
  return r.ec == std::errc() && r.ptr == AId.data() + AId.size();
}

TResultatFetch Recuperer(TDataModule1& ADm, const std::string& xtoken, const std::string& xcpte,
                         const std::string* xsince, int AMaxRows) {
  TResultatFetch res;
  const int maxRows = AMaxRows <= 0 ? kLignesMaxParDefaut : AMaxRows;
  ADm.EnsureBridgeMemTablesOpen();
  if (!ADm.FDMemTableaccount.active || ADm.FDMemTableaccount.IsEmpty()) {
    ADm.LogOperation("INFO", "Chargement automatique de la liste des comptes...", "", "");
    liste_compte(ADm, xtoken, false);
  }
  const TTraceSink trace = TraceJournal(ADm);

  HttpClient rest;
  if (!BridgeConnecter(rest, ADm)) {
    TraceEchecConnexion(trace, rest);
    res.fin = TFinFetch::Echec;
    res.connecte = false;
    res.motif = "Connexion Bridge impossible : " + rest.LastErrorText();
    return res;
  }
  std::string token = xtoken;
  BridgeAjouterEntetes(rest, false, token);
  rest.SetMaxBodyBytes(kOctetsMaxPage);
  rest.ClearAllQueryParams();
  rest.AddQueryParam("limit", std::to_string(kLignesParPage));
  if (!xcpte.empty()) rest.AddQueryParam("account_id", xcpte);
  if (xsince && !xsince->empty()) rest.AddQueryParam("since", *xsince);

  std::string path = "/v3/aggregation/transactions", body, motif;
  TSuiviPagination suivi(kPagesMaxTransactions);
  int compteur = 0;
  bool renouvele = false;
  TLigneBancaire compte; // the account fields of the last account id met
  bool compteConnu = false;
  while (true) {
    if (!suivi.Accepter(path, motif)) {
      trace(motif);
      res.fin = TFinFetch::Echec;
      res.motif = motif;
      break;
    }
    bool transport = rest.FullRequestNoBody("GET", path, body);
    res.statutHttp = transport ? rest.ResponseStatusCode() : 0;
    bool refusTrace = false;
    if (res.statutHttp == 401 && !renouvele) {
      // A token may stop working before its time: one new token, and this page once more.
      renouvele = refusTrace = true;
      TraceReponse(trace, rest, body);
      const std::string nouveau = RenouvelerTokenRefuse(ADm, token);
      if (!nouveau.empty()) {
        refusTrace = false;
        token = res.token = nouveau;
        rest.ClearHeaders();
        BridgeAjouterEntetes(rest, false, token);
        trace("Token refuse : page " + std::to_string(res.pages + 1) + " demandee a nouveau avec un nouveau token");
        transport = rest.FullRequestNoBody("GET", path, body);
        res.statutHttp = transport ? rest.ResponseStatusCode() : 0;
      }
    }
    if (!transport) {
      trace(rest.LastErrorText());
      res.fin = TFinFetch::Echec;
      res.motif = "Requete transactions impossible : " + rest.LastErrorText();
      break;
    }
    if (refusTrace || !TraceReponse(trace, rest, body)) {
      if (res.statutHttp == 401) SignalerTokenRefuse(ADm, token);
      res.fin = TFinFetch::Echec;
      res.motif = "Bridge a repondu HTTP " + std::to_string(res.statutHttp) + " (page " +
                  std::to_string(res.pages + 1) + ")";
      break;
    }
    JsonObject json;
    // Outside its lines a page holds no free text: mended, its next_uri could lead elsewhere
    // than the service meant, or a page that is not the last be read as the last.
    const int n =
        json.LoadWithReplacements(body) && !json.ReplacedOutside("resources") ? json.SizeOfArray("resources") : -1;
    if (n < 0) {
      res.fin = TFinFetch::Echec;
      res.motif = "Page " + std::to_string(res.pages + 1) + " des transactions illisible (liste resources attendue)";
      trace(res.motif);
      break;
    }
    ++res.pages;
    ADm.LogOperation("JSON", json.Emit(false, kOctetsJournalPage), "", "");

    int i = 0;
    for (; i < n; ++i) {
      // The page's rows are read member by member, in place.
      const JsonElement e = json.ElementOf(kResources, i);
      // Past the cap only the page's withdrawals are still taken: they add no row.
      if (compteur >= maxRows && !e.BoolOf("deleted")) break;
      const std::string id(e.TextOf("id"));
      if (json.HasReplacements()) {
        // Only labels are mended: an id, amount, date or flag so read would be stored as a
        // value the bank never sent, so the line is unreadable and the channel waits for it.
        const std::string abime = MembreAbime(e);
        if (!abime.empty()) {
          res.fin = TFinFetch::Echec;
          res.motif = "Transaction illisible (ligne " + std::to_string(i + 1) + " de la page " +
                      std::to_string(res.pages) + ") : membre '" + LeftChars(abime, 40) +
                      "' non valide (octets hors UTF-8 ou \\ud800 isole)";
          trace(res.motif);
          break;
        }
      }
      TLigneBancaire row;
      row.id = LeftChars(id, TLigneBancaire::kId);
      row.account_id = LeftChars(e.TextOf("account_id"), TLigneBancaire::kAccountId);
      // The lines of a page share their account: it is looked up once for a run of them.
      if (!compteConnu || row.account_id != compte.account_id) {
        std::string item, iban, banque, nom, type;
        LookupCompteActif(ADm, row.account_id, item, iban, banque, nom, type);
        compte.account_id = row.account_id;
        compte.item_id = LeftChars(item, TLigneBancaire::kItemId);
        compte.iban = LeftChars(iban, TLigneBancaire::kIban);
        compte.bank_name = LeftChars(banque, TLigneBancaire::kBankName);
        compte.account_name = LeftChars(nom, TLigneBancaire::kAccountName);
        compte.account_type = LeftChars(type, TLigneBancaire::kAccountType);
        compteConnu = true;
      }
      row.item_id = compte.item_id;
      row.iban = compte.iban;
      row.bank_name = compte.bank_name;
      row.account_name = compte.account_name;
      row.account_type = compte.account_type;
      if (e.BoolOf("deleted")) {
        // Withdrawn by the bank: kept aside for the stored line of the same id, with the day,
        // amount and labels that find the stored line it repeated when the id was never stored.
        row.updated_at = LeftChars(e.TextOf("updated_at"), TLigneBancaire::kUpdatedAt);
        const std::string montantRetire(e.TextOf("amount"));
        const double luRetire = tabl(montantRetire);
        if (MontantAdmis(LectureStricte(montantRetire), luRetire)) {
          row.date = JourIsoUtc(std::string(e.TextOf("date")));
          row.amount = luRetire;
        }
        row.description = LeftChars(e.TextOf("clean_description"), TLigneBancaire::kDescription);
        row.provider_description = LeftChars(e.TextOf("provider_description"), TLigneBancaire::kProviderDescription);
        row.deleted = true;
        if (IdentifiantServiceValide(id)) {
          res.suppressions.push_back(std::move(row));
        } else if (!Trim(id).empty()) {
          ADm.LogOperation("WARN", "Retrait de la transaction d'identifiant invalide '" + LeftChars(id, 40) +
                                       "' ignore (entier positif attendu)", "", "");
        }
        continue;
      }
      // A line without a usable id or amount cannot be stored as the service meant it.
      const std::string montant(e.TextOf("amount"));
      const std::optional<double> strict = LectureStricte(montant);
      const double lu = tabl(montant); // converts to the single-byte form itself
      if (!IdentifiantServiceValide(id) || !MontantAdmis(strict, lu)) {
        res.fin = TFinFetch::Echec;
        const std::string ligne = "ligne " + std::to_string(i + 1) + " de la page " + std::to_string(res.pages);
        if (Trim(id).empty())
          res.motif = "Transaction sans identifiant (" + ligne + ")";
        else if (!IdentifiantServiceValide(id))
          res.motif = "Transaction d'identifiant invalide '" + LeftChars(id, 40) + "' : entier positif attendu (" +
                      ligne + ")";
        else
          res.motif = "Transaction " + LeftChars(id, TLigneBancaire::kId) + " : montant '" + LeftChars(montant, 40) +
                      "' hors limites ou illisible (page " + std::to_string(res.pages) + ")";
        trace(res.motif);
        break;
      }

      const std::string date(e.TextOf("date"));
      row.date_iso = LeftChars(date, TLigneBancaire::kDateIso);
      if (!date.empty()) {
        row.date = JourIsoUtc(date);
        if (!row.date.isValid())
          ADm.LogOperation("WARN", "Transaction " + row.id + " : date illisible '" + LeftChars(date, 40) +
                                       "', ligne gardee sans date", "", "");
      }
      row.description = LeftChars(e.TextOf("clean_description"), TLigneBancaire::kDescription);
      row.provider_description = LeftChars(e.TextOf("provider_description"), TLigneBancaire::kProviderDescription);
      row.amount_txt = LeftChars(montant, TLigneBancaire::kAmountTxt);
      row.amount = lu;
      if (!strict || std::fabs(*strict - row.amount) > 1e-9 * std::max(1.0, std::fabs(*strict)))
        ADm.LogOperation("WARN", "Transaction " + row.id + " : montant '" + LeftChars(montant, 40) + "' lu " +
                                     FormatFixed2(row.amount) + ", lecture stricte " +
                                     (strict ? FormatFixed2(*strict) : std::string("impossible")),
                         "", "");
      row.currency_code = LeftChars(e.TextOf("currency_code"), TLigneBancaire::kCurrency);
      row.operation_type = LeftChars(e.TextOf("operation_type"), TLigneBancaire::kOperationType);
      row.booking_date = LeftChars(e.TextOf("booking_date"), TLigneBancaire::kDateText);
      row.transaction_date = LeftChars(e.TextOf("transaction_date"), TLigneBancaire::kDateText);
      row.value_date = LeftChars(e.TextOf("value_date"), TLigneBancaire::kDateText);
      row.updated_at = LeftChars(e.TextOf("updated_at"), TLigneBancaire::kUpdatedAt);
      row.deleted = false;
      row.future = e.BoolOf("future");
      if (json.HasReplacements() && e.Replaced())
        ADm.LogOperation("WARN", "Transaction " + row.id + " : texte non valide (octets hors UTF-8 ou \\ud800 isole) "
                                     "remplace par U+FFFD, ligne gardee", "", "");
      ADm.FDMemTable1.rows.push_back(std::move(row));
      ++compteur;
      ++res.lignes;
    }
    if (res.fin == TFinFetch::Echec) break;

    const std::string next = BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
    rest.ClearAllQueryParams();
    if (compteur >= maxRows) {
      bool reste = !next.empty();
      for (int k = i; k < n && !reste; ++k) {
        json.SetI(k);
        reste = !json.BoolOf("resources[i].deleted");
      }
      if (reste) {
        res.fin = TFinFetch::PlafondLignes;
        res.motif = "Plafond de " + std::to_string(maxRows) + " lignes atteint pour account_id=" + xcpte +
                    " : lignes suivantes non lues";
        trace(res.motif);
      }
      break;
    }
    if (next.empty()) break;
    path = next;
  }

  if (xsince)
    ADm.LogOperation("INFO", "Incremental account_id=" + xcpte + " since=" + *xsince + " : " +
                                 std::to_string(compteur) + " lignes", "", "");
  else
    ADm.LogOperation("INFO", "Bootstrap account_id=" + xcpte + " : " + std::to_string(compteur) + " lignes", "", "");
  return res;
}

} // namespace

TResultatFetch aggregation_paginated_bootstrap(TDataModule1& ADm, const std::string& xtoken,
                                               const std::string& xcpte, int AMaxRows) {
  // The null pointer is what selects a full read.
  return Recuperer(ADm, xtoken, xcpte, nullptr, AMaxRows);
}

TResultatFetch aggregation_paginated_with_since(TDataModule1& ADm, const std::string& xtoken,
                                                const std::string& xcpte, const std::string& xsince,
                                                int AMaxRows) {
  // The address of the caller's text is used only during this call.
  return Recuperer(ADm, xtoken, xcpte, &xsince, AMaxRows);
}

} // namespace qv
