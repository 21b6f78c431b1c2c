/*
 * Fills the in-memory bank list from the paged provider endpoint or from T_PROVIDERS, and uses it
 * to turn "Provider <id>" texts into bank names. ChargerProvidersAvecCache picks the source by the
 * age of the cache. It and ReinitialiserCacheProviders write a fetched list to the cache only when
 * every page came and no text had to be replaced. All routines share the one list reached through
 * ListeBanques, so it has to be attached before anything can load. Service failures are logged
 * under PROVIDERS and show up as a low or zero count.
 */
#include "sync/Providers.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "sync/BridgeClient.h"

#include <cstdio>
#include <exception>

namespace qv {

namespace {

// Returns a reference to the static pointer, so AttacherListeBanques can assign through it. The
// pointer owns nothing: the list must be detached before its owner destroys it.
TListeBanques*& ListeAttachee() {
  static TListeBanques* table = nullptr;
  return table;
}

void LogProviders(TDataModule1& ADm, const std::string& AMessage, const std::string& AResultat) {
  ADm.LogOperation("PROVIDERS", AMessage, AResultat, "DataModule");
}

// An integer text (optional sign, digits); 0 when it is anything else.
long long EntierOuZero(const std::string& S) {
  const std::string t = Trim(S);
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  // At most 18 digits are accepted, which keeps v within a long long without an overflow test in
  // the loop. "-42" gives -42; "12a", a lone sign and a 19-digit number give 0.
  if (i >= t.size() || t.size() - i > 18) return 0;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
  }
  return neg ? -v : v;
}

// One decimal with a comma for the log texts: 3.14 gives "3,1".
std::string Decimale1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

int CompterCache(TDataModule1& ADm) {
  SQLite::Statement q(ADm.Db(), "SELECT COUNT(*) AS n FROM T_PROVIDERS");
  q.executeStep();
  return q.getColumn(0).getInt();
}

// The save of the memory list into the cache; with AReinitialiser the old rows go first,
// inside the same transaction, so a failed save keeps the old cache.
int EnregistrerCache(TDataModule1& ADm, bool AReinitialiser) {
  TListeBanques* table = ListeBanques();
  if (!table || !table->active) return 0;
  CreerTableProvidersSiInexistante(ADm);
  const std::string stamp = Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  int ajoutees = 0;
  try {
    // IMMEDIATE takes the write lock at the start, so no other connection can change the table
    // between the two counts. An exception before commit destroys tr, which rolls everything back,
    // the DELETE included.
    SQLite::Transaction tr(ADm.Db(), SQLite::TransactionBehavior::IMMEDIATE);
    if (AReinitialiser) ADm.Db().exec("DELETE FROM T_PROVIDERS");
    // Counted after the optional DELETE: a reset reports every stored bank as added, a plain save
    // only the new ids. With 300 rows before and 302 after, the result is 2. OR IGNORE leaves a
    // known id with its stored name.
    const int avant = CompterCache(ADm);
    SQLite::Statement ins(ADm.Db(), "INSERT OR IGNORE INTO T_PROVIDERS (id, name, country_code, date_maj) "
                                    "VALUES (:id, :nm, :cc, :dm)");
    for (const TProviderBanque& b : table->rows) {
      ins.bind(":id", static_cast<int64_t>(b.ID));
      ins.bind(":nm", b.name);
      ins.bind(":cc", b.country_code);
      ins.bind(":dm", stamp);
      ins.exec();
      ins.reset();
    }
    const int apres = CompterCache(ADm);
    // Every row gets the new stamp, also those OR IGNORE skipped. Without this a save that adds no
    // bank would leave MAX(date_maj) old, and the cache would still count as expired.
    SQLite::Statement upd(ADm.Db(), "UPDATE T_PROVIDERS SET date_maj = :dm");
    upd.bind(":dm", stamp);
    upd.exec();
    tr.commit();
    ajoutees = apres - avant;
  } catch (const std::exception& e) {
    LogProviders(ADm, std::string("Echec MAJ cache banques : ") + e.what(), "ECHEC");
    // A reset must tell failure from "nothing added", hence -1, which ReinitialiserCacheProviders
    // tests for. A plain save reports 0 for both.
    return AReinitialiser ? -1 : 0;
  }
  LogProviders(ADm, "Cache banques verifie : " + std::to_string(ajoutees) + " nouvelle(s) banque(s) ajoutee(s)",
               "OK");
  return ajoutees;
}

} // namespace

void AttacherListeBanques(TListeBanques* ATable) { ListeAttachee() = ATable; }
TListeBanques* ListeBanques() { return ListeAttachee(); }

int ChargerTousLesProviders(TDataModule1& ADm, bool* AComplet) {
  if (AComplet) *AComplet = false;
  TListeBanques* table = ListeBanques();
  if (!table) return 0;
  table->Open();
  // Emptied before the connection is tried, so after a failure the list holds nothing, or just the
  // pages read so far. Callers that want the cached banks back have to reload them.
  table->EmptyDataSet();

  HttpClient rest;
  if (!BridgeConnecter(rest)) {
    LogProviders(ADm, "Connexion Bridge echouee : " + rest.LastErrorText(), "ECHEC");
    return 0;
  }
  BridgeAjouterEntetes(rest, false);

  std::string path = "/v3/providers?limit=500";
  TSuiviPagination suivi(kPagesMaxProviders);
  int pages = 0, count = 0;
  bool complet = false, remplace = false;
  std::string body, motif;
  while (true) {
    if (!suivi.Accepter(path, motif)) {
      LogProviders(ADm, motif, "ECHEC");
      break;
    }
    if (!rest.FullRequestNoBody("GET", path, body)) {
      LogProviders(ADm, "Requete providers echouee : " + rest.LastErrorText(), "ECHEC");
      break;
    }
    const int status = rest.ResponseStatusCode();
    if (status >= 400) {
      LogProviders(ADm, "HTTP " + std::to_string(status) + " sur /v3/providers (page " + std::to_string(pages + 1) + ")",
                   "ECHEC");
      break;
    }
    JsonObject json;
    // Unreadable JSON and a replaced character outside "resources" both become -1. The second
    // matters because pagination.next_uri lies there, and a damaged link would lead the paging
    // astray. An array of size 0 is still a valid page.
    const int n =
        json.LoadWithReplacements(body) && !json.ReplacedOutside("resources") ? json.SizeOfArray("resources") : -1;
    if (n < 0) {
      LogProviders(ADm, "Reponse illisible sur /v3/providers (page " + std::to_string(pages + 1) + ")", "ECHEC");
      break;
    }
    ++pages;
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      const std::string id = json.StringOf("resources[i].id");
      if (id.empty()) continue;
      if (json.HasReplacements() && json.ElementOf("resources", i).Replaced()) {
        // The name is mended for this run only: the list is not kept as the cache, so the
        // next run asks for the bank's true name again.
        remplace = true;
        // Damage in id or country_code drops the bank, while damage elsewhere, as in the name,
        // keeps it with a warning. Either way remplace is already set, so the list is not reported
        // as complete.
        const std::string abime = json.ElementOf("resources", i).ReplacedAmong({"id", "country_code"});
        if (!abime.empty()) {
          LogProviders(ADm,
                       "Banque de la ligne " + std::to_string(i + 1) + " de la page " + std::to_string(pages) +
                           " ignoree : membre '" + LeftChars(abime, 40) +
                           "' non valide (octets hors UTF-8 ou \\ud800 isole)",
                       "ECHEC");
          continue;
        }
        ADm.LogOperation("WARN", "Banque ID=" + id + " : nom non valide (octets hors UTF-8 ou \\ud800 isole) "
                                     "remplace par U+FFFD",
                         "", "DataModule");
      }
      TProviderBanque b;
      b.ID = EntierOuZero(id);
      b.name = LeftChars(json.StringOf("resources[i].name"), TProviderBanque::kName);
      b.country_code = LeftChars(json.StringOf("resources[i].country_code"), TProviderBanque::kCountryCode);
      table->rows.push_back(std::move(b));
      ++count;
    }
    // An empty next path is the one exit that sets complet; each break above leaves it false, even
    // though rows of earlier pages stay in the list and in count.
    path = BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
    if (path.empty()) {
      complet = true;
      break;
    }
  }
  LogProviders(ADm, "Providers charges : " + std::to_string(count) + " en " + std::to_string(pages) + " page(s)",
               "OK");
  if (remplace && complet)
    LogProviders(ADm, "Liste des banques lue avec des textes remplaces : non gardee comme cache", "INFO");
  if (AComplet) *AComplet = complet && !remplace;
  return count;
}

void CreerTableProvidersSiInexistante(TDataModule1& ADm) {
  if (!ADm.dossier_TableExists("T_PROVIDERS"))
    ADm.Db().exec("CREATE TABLE T_PROVIDERS (  id INTEGER PRIMARY KEY,  name TEXT(150),  country_code TEXT(5),  "
                  "date_maj TEXT(30))");
}

// Tries the formats from the most to the least detailed, each against the whole trimmed text. DT
// is reset first, so it is invalid when the result is false.
bool TryStrToDateTimeISO(const std::string& S, QDateTime& DT) {
  DT = QDateTime();
  const QString s = QString::fromStdString(Trim(S));
  for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd H:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
    QDateTime t = QDateTime::fromString(s, QString::fromLatin1(format));
    if (t.isValid()) {
      DT = t;
      return true;
    }
  }
  return false;
}

// Returns the age in days of the newest stamp, or -1 when the cache is empty or its stamp cannot
// be read. MAX works on the text because yyyy-MM-dd HH:mm:ss sorts in time order.
double AgeCacheProvidersJours(TDataModule1& ADm) {
  CreerTableProvidersSiInexistante(ADm);
  SQLite::Statement q(ADm.Db(), "SELECT MAX(date_maj) AS d, COUNT(*) AS n FROM T_PROVIDERS");
  if (!q.executeStep()) return -1;
  const long long n = q.getColumn(1).getInt64();
  const std::string d = q.getColumn(0).isNull() ? std::string() : q.getColumn(0).getString();
  QDateTime t;
  if (n == 0 || d.empty() || !TryStrToDateTimeISO(d, t)) return -1;
  return DateTimeNumber(Now()) - DateTimeNumber(t);
}

int ChargerProvidersDepuisCache(TDataModule1& ADm) {
  TListeBanques* table = ListeBanques();
  if (!table) return 0;
  CreerTableProvidersSiInexistante(ADm);
  table->Open();
  table->EmptyDataSet();
  SQLite::Statement q(ADm.Db(), "SELECT id, name, country_code FROM T_PROVIDERS ORDER BY id");
  int n = 0;
  while (q.executeStep()) {
    TProviderBanque b;
    b.ID = q.getColumn(0).getInt64();
    b.name = LeftChars(q.getColumn(1).isNull() ? std::string() : q.getColumn(1).getString(), TProviderBanque::kName);
    b.country_code = LeftChars(q.getColumn(2).isNull() ? std::string() : q.getColumn(2).getString(),
                               TProviderBanque::kCountryCode);
    table->rows.push_back(std::move(b));
    ++n;
  }
  LogProviders(ADm, "Providers charges depuis le cache : " + std::to_string(n), "OK");
  return n;
}

int EnregistrerProvidersDansCache(TDataModule1& ADm) { return EnregistrerCache(ADm, false); }

// Fetches first and replaces the cache afterwards, so a failed or partial fetch leaves T_PROVIDERS
// as it was. The memory list is changed in any case, even when the result is 0.
int ReinitialiserCacheProviders(TDataModule1& ADm) {
  bool complet = false;
  const int n = ChargerTousLesProviders(ADm, &complet);
  if (n > 0 && complet) {
    if (EnregistrerCache(ADm, true) < 0) {
      LogProviders(ADm, "Reinitialisation annulee : enregistrement impossible, cache conserve", "ECHEC");
      return 0;
    }
    LogProviders(ADm, "Cache banques reinitialise : " + std::to_string(n) + " banques", "OK");
    return n;
  }
  if (n > 0)
    LogProviders(ADm, "Reinitialisation annulee : liste Bridge incomplete, cache conserve", "ECHEC");
  else
    LogProviders(ADm, "Reinitialisation annulee : Bridge injoignable, cache conserve", "ECHEC");
  return 0;
}

int ChargerProvidersAvecCache(TDataModule1& ADm, double AMaxJours) {
  const double age = AgeCacheProvidersJours(ADm);
  // With AMaxJours = 7, an age of 6.9 reads the cache and 7.0 asks the service. A negative age,
  // from an unusable cache or a stamp in the future, also goes to the service.
  if (age >= 0 && age < AMaxJours) return ChargerProvidersDepuisCache(ADm);
  bool complet = false;
  const int n = ChargerTousLesProviders(ADm, &complet);
  if (n > 0 && complet) {
    EnregistrerProvidersDansCache(ADm);
    return n;
  }
  if (age >= 0) {
    // The old cache keeps its old stamp, so the next call asks the service again.
    if (n > 0)
      LogProviders(ADm, "Liste Bridge incomplete, utilisation du cache existant (age " + Decimale1(age) + " j)",
                   "INFO");
    else
      LogProviders(ADm, "Bridge injoignable, utilisation du cache existant (age " + Decimale1(age) + " j)", "INFO");
    // Replaces the partial list left in memory by the fetch with the full older cache.
    return ChargerProvidersDepuisCache(ADm);
  }
  if (n > 0)
    LogProviders(ADm, "Liste Bridge incomplete : " + std::to_string(n) + " banque(s) gardee(s) sans mise en cache",
                 "INFO");
  return n;
}

// "Provider 123 / CARTE" loses its suffix, 123 is looked up, and the bank's name comes back with "
// / CARTE" added again. Another prefix, an unreadable or zero id, an unknown bank or an empty name
// returns the text unchanged.
std::string ResoudreNomBanque(const std::string& AValeur) {
  std::string valeur = AValeur;
  TListeBanques* table = ListeBanques();
  if (LeftChars(valeur, 9) != "Provider " || !table || !table->active) return AValeur;
  std::string suffixe;
  const std::size_t p = valeur.find(" / CARTE");
  if (p != std::string::npos) {
    suffixe = " / CARTE";
    valeur.erase(p, suffixe.size());
  }
  const long long id = EntierOuZero(MidChars(valeur, 9));
  if (id == 0) return AValeur;
  for (const TProviderBanque& b : table->rows)
    if (b.ID == id) return b.name.empty() ? AValeur : b.name + suffixe;
  return AValeur;
}

} // namespace qv
