#pragma once
// The least work of a synchronisation, shared by the benchmarks: the driver's pages requested
// and parsed with the fields read, then the rows the persistence must leave (an import row per
// channel, an audit row and a line per transaction) by prepared statements. Two fetches: the
// honest bound's, on libcurl and the JSON library used directly, and the former one through
// the program's own HTTP client and JSON wrapper (kept to compare with earlier figures).
#include "platform/HttpClient.h"
#include "platform/InstallationSettings.h"
#include "platform/Json.h"
#include "store/Utools.h"
#include "sync/BridgeClient.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::bench {

struct LigneBorne {
  std::string f[16];
  bool future = false;
};

inline const char* const kChamps[12] = {"id", "account_id", "date", "clean_description", "provider_description",
                                        "amount", "currency_code", "operation_type", "booking_date",
                                        "transaction_date", "value_date", "updated_at"};

// The former bound's fetch: the driver's pages through the program's own client and wrapper.
inline std::vector<LigneBorne> LirePagesProgramme(const std::string& token, const std::string& acc, const std::string& since) {
  std::vector<LigneBorne> out;
  qv::HttpClient rest;
  if (!qv::BridgeConnecter(rest)) return out;
  qv::BridgeAjouterEntetes(rest, false, token);
  rest.AddQueryParam("limit", "500");
  rest.AddQueryParam("account_id", acc);
  if (!since.empty()) rest.AddQueryParam("since", since);
  std::string path = "/v3/aggregation/transactions", body;
  while (!path.empty() && rest.FullRequestNoBody("GET", path, body) && rest.ResponseStatusCode() < 400) {
    qv::JsonObject json;
    const int n = json.Load(body) ? json.SizeOfArray("resources") : -1;
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      if (json.BoolOf("resources[i].deleted")) continue;
      LigneBorne l;
      for (int k = 0; k < 12; ++k) l.f[k] = json.StringOf(std::string("resources[i].") + kChamps[k]);
      l.future = json.BoolOf("resources[i].future");
      out.push_back(std::move(l));
    }
    path = qv::BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
    rest.ClearAllQueryParams();
  }
  return out;
}

namespace detail {

inline size_t AjouterCorps(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<std::string*>(userdata)->append(ptr, size * nmemb);
  return size * nmemb;
}

// A member's text as the program keeps it: strings as they are, numbers as written.
inline std::string Texte(const nlohmann::json& o, const char* AMembre) {
  const auto it = o.find(AMembre);
  if (it == o.end() || it->is_null() || it->is_object() || it->is_array()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace detail

// The honest bound's fetch: the same pages, requested with libcurl and parsed with the JSON
// library directly (the same headers, query, pagination and transport options).
inline std::vector<LigneBorne> LirePages(const std::string& token, const std::string& acc, const std::string& since) {
  std::vector<LigneBorne> out;
  const qv::InstallationSettings& s = qv::Installation();
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return out;
  struct Entetes {
    curl_slist* p = nullptr;
    ~Entetes() { curl_slist_free_all(p); }
  } entetes;
  // The credentials set at start-up, else the installation's, as the program sends them.
  const std::string secret = qv::Client_Secret.empty() ? s.ClientSecret : qv::Client_Secret;
  const std::string id = qv::Client_Id.empty() ? s.ClientId : qv::Client_Id;
  for (const std::string& e : {std::string("accept: application/json"),
                               std::string("Bridge-Version: ") + qv::kBridgeVersion, "Client-Secret: " + secret,
                               "Client-Id: " + id, "Authorization: Bearer " + token, std::string("Expect:")})
    entetes.p = curl_slist_append(entetes.p, e.c_str());
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, entetes.p);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c.get(), CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  if (!s.ServiceCaFile.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, s.ServiceCaFile.c_str());
  std::string origine = s.ApiBaseUrl;
  while (!origine.empty() && origine.back() == '/') origine.pop_back();
  std::string body;
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &detail::AjouterCorps);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  std::string path = "/v3/aggregation/transactions?limit=500&account_id=" + acc;
  if (!since.empty()) {
    char* e = curl_easy_escape(c.get(), since.c_str(), int(since.size()));
    path += std::string("&since=") + e;
    curl_free(e);
  }
  while (!path.empty()) {
    body.clear();
    const std::string url = origine + path;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    long status = 0;
    if (curl_easy_perform(c.get()) != CURLE_OK) break;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) break;
    const nlohmann::json page = nlohmann::json::parse(body, nullptr, false);
    if (!page.is_object()) break;
    if (const auto r = page.find("resources"); r != page.end() && r->is_array())
      for (const nlohmann::json& t : *r) {
        const auto d = t.find("deleted");
        if (d != t.end() && d->is_boolean() && d->get<bool>()) continue;
        LigneBorne l;
        for (int k = 0; k < 12; ++k) l.f[k] = detail::Texte(t, kChamps[k]);
        const auto f = t.find("future");
        l.future = f != t.end() && f->is_boolean() && f->get<bool>();
        out.push_back(std::move(l));
      }
    path.clear();
    if (const auto p = page.find("pagination"); p != page.end() && p->is_object()) {
      const std::string suivante = detail::Texte(*p, "next_uri");
      const std::size_t v3 = suivante.find("/v3/");
      if (!suivante.empty() && suivante != "null") path = v3 == std::string::npos ? suivante : suivante.substr(v3);
    }
  }
  return out;
}

inline const char* const kColonnes =
    "(compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, account_name, account_type, "
    "date_ecriture, date_iso, description, provider_description, amount, amount_txt, currency_code, operation_type, "
    "booking_date, transaction_date, value_date, updated_at, deleted, future, date_recup, date_import, heure_import, "
    "user_import) VALUES (1, ?, ?, ?, 'item', ?, 'Banque', 'Compte', 'checking', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "0, ?, '2024-01-01 00:00:00', '2024-01-01', '00:00:00', 'bench')";

// The rows a synchronisation leaves for one channel: its import row, then an audit row and a line
// per fetched transaction, each by a prepared statement.
inline void Inserer(SQLite::Database& db, const std::vector<LigneBorne>& lignes, const std::string& iban,
             const std::string& acc) {
  SQLite::Statement imp(db, "INSERT INTO T_HISTORIQUE_IMPORTS (compte_id, iban, account_id, date_import, "
                            "heure_import, user_import, nb_ecritures_brutes, nb_ecritures_inserees, "
                            "nb_ecritures_doublons, mode_recup) VALUES (1, ?, ?, '2024-01-01', '00:00:00', 'bench', "
                            "?, 0, 0, 'COMPTABLE_PERIODE')");
  imp.bind(1, iban);
  imp.bind(2, acc);
  imp.bind(3, int(lignes.size()));
  imp.exec();
  const long long importId = db.getLastInsertRowid();
  SQLite::Statement audit(db, std::string("INSERT INTO T_AUDIT_ECRITURES ") + kColonnes);
  SQLite::Statement q(db, std::string("INSERT OR IGNORE INTO T_ECRITURES ") + kColonnes);
  // In the order the program stores its keys: by day, the service's order within a day.
  std::vector<const LigneBorne*> ordre;
  ordre.reserve(lignes.size());
  for (const LigneBorne& l : lignes) ordre.push_back(&l);
  std::stable_sort(ordre.begin(), ordre.end(), [](const LigneBorne* a, const LigneBorne* b) {
    return a->f[2].compare(0, 10, b->f[2], 0, 10) < 0;
  });
  int inserees = 0;
  for (const LigneBorne* p : ordre) {
    const LigneBorne& l = *p;
    const std::string jour = l.f[2].substr(0, 10);
    const double montant = std::stod(l.f[5]);
    for (SQLite::Statement* s : {&audit, &q}) {
      s->reset();
      s->bind(1, static_cast<int64_t>(importId));
      s->bindNoCopy(2, l.f[0]);
      s->bindNoCopy(3, l.f[1]);
      s->bindNoCopy(4, iban);
      s->bindNoCopy(5, jour);
      s->bindNoCopy(6, l.f[2]);
      s->bindNoCopy(7, l.f[3]);
      s->bindNoCopy(8, l.f[4]);
      s->bind(9, montant);
      s->bindNoCopy(10, l.f[5]);
      for (int k = 6; k < 12; ++k) s->bindNoCopy(5 + k, l.f[k]);
      s->bind(17, l.future ? 1 : 0);
    }
    audit.exec();
    inserees += q.exec();
  }
  SQLite::Statement maj(db, "UPDATE T_HISTORIQUE_IMPORTS SET nb_ecritures_inserees = ? WHERE import_id = ?");
  maj.bind(1, inserees);
  maj.bind(2, static_cast<int64_t>(importId));
  maj.exec();
}

// Best settings of a connection that writes a synchronisation.
inline void Reglages(SQLite::Database& db) {
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  db.exec("PRAGMA temp_store = MEMORY");
}

// A new database with the tables the synchronisation writes (and the one its triggers read),
// copied with their indexes and triggers from the program's database.
inline void CopierSchema(SQLite::Database& ASource, SQLite::Database& ABorne) {
  SQLite::Statement q(ASource, "SELECT sql FROM sqlite_master WHERE tbl_name IN ('T_ECRITURES', 'T_AUDIT_ECRITURES', "
                               "'T_HISTORIQUE_IMPORTS', 'T_CORRECTIONS_CARTES') AND sql IS NOT NULL "
                               "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END");
  while (q.executeStep()) ABorne.exec(q.getColumn(0).getString());
}

// The texts of the secondary indexes of T_ECRITURES, dropped: a bound of a first load
// builds them after the rows, inside its transaction (the UNIQUE key stays, as in the program).
inline std::vector<std::string> RetirerIndexLignes(SQLite::Database& db) {
  std::vector<std::string> textes;
  std::vector<std::string> noms;
  {
    SQLite::Statement q(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'T_ECRITURES' "
                            "AND sql IS NOT NULL ORDER BY rowid");
    while (q.executeStep()) {
      noms.push_back(q.getColumn(0).getString());
      textes.push_back(q.getColumn(1).getString());
    }
  }
  for (const std::string& n : noms) db.exec("DROP INDEX " + n);
  return textes;
}

inline void ConstruireIndex(SQLite::Database& db, const std::vector<std::string>& ATextes) {
  for (const std::string& t : ATextes) db.exec(t);
}

} // namespace qv::bench
