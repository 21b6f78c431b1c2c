#pragma once
// The least work of a synchronisation, shared by the benchmarks: the driver's pages requested
// and parsed the same way with the fields read, then the rows the persistence must leave (an
// import row per channel, an audit row and a line per transaction) by prepared statements.
#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "sync/BridgeClient.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv::bench {

struct LigneBorne {
  std::string f[16];
  bool future = false;
};

// The bound's fetch: the driver's pages, requested and parsed the same way, fields read.
inline std::vector<LigneBorne> LirePages(const std::string& token, const std::string& acc, const std::string& since) {
  std::vector<LigneBorne> out;
  qv::HttpClient rest;
  if (!qv::BridgeConnecter(rest)) return out;
  qv::BridgeAjouterEntetes(rest, false, token);
  rest.AddQueryParam("limit", "500");
  rest.AddQueryParam("account_id", acc);
  if (!since.empty()) rest.AddQueryParam("since", since);
  std::string path = "/v3/aggregation/transactions", body;
  static const char* const champs[16] = {"id", "account_id", "date", "clean_description", "provider_description",
                                         "amount", "currency_code", "operation_type", "booking_date",
                                         "transaction_date", "value_date", "updated_at", "date", "amount",
                                         "account_id", "id"};
  while (!path.empty() && rest.FullRequestNoBody("GET", path, body) && rest.ResponseStatusCode() < 400) {
    qv::JsonObject json;
    const int n = json.Load(body) ? json.SizeOfArray("resources") : -1;
    for (int i = 0; i < n; ++i) {
      json.SetI(i);
      if (json.BoolOf("resources[i].deleted")) continue;
      LigneBorne l;
      for (int k = 0; k < 12; ++k) l.f[k] = json.StringOf(std::string("resources[i].") + champs[k]);
      l.future = json.BoolOf("resources[i].future");
      out.push_back(std::move(l));
    }
    path = qv::BridgePathFromNextUri(json.StringOf("pagination.next_uri"));
    rest.ClearAllQueryParams();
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

} // namespace qv::bench
