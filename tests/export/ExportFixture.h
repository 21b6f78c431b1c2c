/*
 * Writes accounts and lines into the store with plain SQL, so a test sets the columns it cares
 * about without going through an import. A test describes a line as a Ligne, hands it to Ajouter
 * and keeps the returned row id for later checks. Ligne points to its account by both iban and
 * compte_id, and nothing here checks that the two agree. Triggers make chosen writes fail, and
 * ExpectGolden compares exported bytes with reference copies.
 */
#pragma once
// A store with accounts and stored lines for the export tests, a fixed clock and a user.
#include "store/DataModule.h"
#include "support/StoreFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// One stored line of T_ECRITURES; every member has a default, so designated initialisers may skip any.
struct Ligne {
  std::string iban = "FR7630001007941234567890185";
  std::string date = "2024-03-05"; // empty: NULL
  double amount = -12.5;
  std::string description = "Achat";
  std::string provider = "ACHAT";
  std::string id_bridge{}; // empty: generated
  std::string account_id = "1001";
  std::string account_type = "checking";
  std::string bank_name = "Banque Test";
  std::string value_date{};
  std::string updated_at = "2024-03-06T10:00:00Z";
  long long compte_id = 1;
  bool amount_null = false;
  int supprimee = 0;
  std::string date_export{}, heure_export{}, user_export{}; // marks of an earlier export
  int future = 0; // pending at the bank
};

class ExportFixture : public StoreFixture {
protected:
  long long Compte(const std::string& iban, const std::string& type = "checking",
                   const std::string& banque = "Banque Test", std::optional<double> solde = std::nullopt,
                   const std::string& dateSolde = {}, const std::string& owner = {}) {
    SQLite::Statement q(db(), "INSERT INTO T_COMPTES (iban, type_compte, nom_banque, client_raison_sociale, "
                              "solde_initial, date_solde_initial, observation) VALUES (:i, :t, :b, :o, :s, :d, 'obs')");
    q.bind(":i", iban);
    q.bind(":t", type);
    q.bind(":b", banque);
    q.bind(":o", owner);
    // A balance or date left out is bound as NULL, so an account without a known balance stays
    // distinct from one whose balance is 0.
    if (solde) q.bind(":s", *solde); else q.bind(":s");
    if (dateSolde.empty()) q.bind(":d"); else q.bind(":d", dateSolde);
    q.exec();
    return db().getLastInsertRowid();
  }

  long long Ajouter(const Ligne& l) {
    // Shared by the whole test process, so a generated id depends on the tests run before; a test
    // that checks the id must give its own id_bridge.
    static int seq = 0;
    SQLite::Statement q(db(),
                        "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, "
                        "account_type, date_ecriture, description, provider_description, amount, value_date, "
                        "updated_at, supprimee, date_export, heure_export, user_export, future) VALUES (:c, 1, :idb, :acc, "
                        "'item1', :iban, :bank, :type, :d, :desc, :prov, :amt, :vd, :upd, :sup, :de, :he, :ue, :fut)");
    q.bind(":c", static_cast<int64_t>(l.compte_id));
    q.bind(":idb", l.id_bridge.empty() ? "tx" + std::to_string(++seq) : l.id_bridge);
    q.bind(":acc", l.account_id);
    q.bind(":iban", l.iban);
    q.bind(":bank", l.bank_name);
    q.bind(":type", l.account_type);
    if (l.date.empty()) q.bind(":d"); else q.bind(":d", l.date);
    q.bind(":desc", l.description);
    q.bind(":prov", l.provider);
    if (l.amount_null) q.bind(":amt"); else q.bind(":amt", l.amount);
    // Stored as given: an empty value date stays an empty text, whereas an empty date above
    // becomes NULL.
    q.bind(":vd", l.value_date);
    q.bind(":upd", l.updated_at);
    q.bind(":sup", l.supprimee);
    q.bind(":fut", l.future);
    // An empty mark becomes NULL, as on a line not exported yet.
    auto opt = [&](const char* n, const std::string& v) { if (v.empty()) q.bind(n); else q.bind(n, v); };
    opt(":de", l.date_export);
    opt(":he", l.heure_export);
    opt(":ue", l.user_export);
    q.exec();
    return db().getLastInsertRowid();
  }

  std::vector<std::string> Logs(const std::string& fromLike = "%") {
    std::vector<std::string> out;
    SQLite::Statement q(db(), "SELECT message FROM T_LOG_OPERATIONS WHERE message LIKE :m ORDER BY log_id");
    q.bind(":m", fromLike);
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }
  // Meant to be used with LastLogId() read before the action, which leaves out messages logged by
  // the set-up.
  std::vector<std::string> LogsAfter(long long id) {
    std::vector<std::string> out;
    SQLite::Statement q(db(), "SELECT message FROM T_LOG_OPERATIONS WHERE log_id > :i ORDER BY log_id");
    q.bind(":i", static_cast<int64_t>(id));
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
  }
};

// A trigger that makes every export mark fail, as a broken database would.
inline void MarquageEnPanne(SQLite::Database& db) {
  // ABORT undoes the failing statement only and leaves an open transaction open, so earlier writes
  // vanish only if the calling code rolls back.
  db.exec("CREATE TRIGGER test_panne_marquage BEFORE UPDATE OF nb_exports ON T_ECRITURES "
          "BEGIN SELECT RAISE(ABORT, 'panne de marquage'); END");
}
inline void HistoriqueEnPanne(SQLite::Database& db) {
  // Breaks the insert of the history row instead of the mark on the lines, so each of the two
  // writes can fail on its own.
  db.exec("CREATE TRIGGER test_panne_historique BEFORE INSERT ON T_EXPORTS "
          "BEGIN SELECT RAISE(ABORT, 'panne historique'); END");
}

inline std::string GoldenPath(const std::string& name) { return std::string(QUORVANE_TEST_DATA) + "/export/" + name; }

// Compares a written file with its golden copy; QUORVANE_UPDATE_GOLDEN=1 rewrites the copy.
inline void ExpectGolden(const std::filesystem::path& file, const std::string& golden) {
  const std::string actual = ReadFile(file);
  if (std::getenv("QUORVANE_UPDATE_GOLDEN")) {
    // The temporary stream closes at the end of this statement, so the read below sees the new
    // copy and the comparison passes. Binary mode keeps the CRLF line ends.
    std::ofstream(GoldenPath(golden), std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, ReadFile(GoldenPath(golden))) << file << " vs " << golden;
}

} // namespace qv::test
