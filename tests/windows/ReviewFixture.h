/*
 * Writes rows straight into the account and bank-line tables with SQL, so a test starts from exact
 * column values. A test creates an account with Compte and passes the returned id on, in a
 * LigneRevue for Ajouter or as an argument of Carte, which is a preset that ends in Ajouter. The
 * scripted prompts are in place from the end of SetUp to the start of TearDown. To check what an
 * action logged, take DernierLog first, run the action, then give that number to LogsDepuis.
 */
#pragma once
// A store with statement and card accounts, stored lines, a fixed clock, a user and
// scripted prompts, for the review windows and their controllers.
#include "store/DataModule.h"
#include "support/StoreFixture.h"
#include "ui/Prompts.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

using RowsT = std::vector<std::vector<std::string>>;

// One stored line of T_ECRITURES.
struct LigneRevue {
  std::string iban = "FR7610001000000000000000001";
  long long compte_id = 1;
  std::string date = "2024-03-05"; // "-": NULL
  double amount = -12.5;
  bool amount_null = false;
  std::string description = "Achat";
  std::string provider = "ACHAT CB";
  std::string id_bridge; // "-": NULL; empty: generated
  std::string account_type = "checking";
  std::string bank_name = "Banque Alpha";
  std::string value_date;
  // A non-empty date fills the three export columns together, with 10:00:00 as the time and bob as
  // the user; an empty one leaves all three NULL.
  std::string date_export; // marks of an earlier export
  std::string currency = "EUR";
  int future = 0; // pending at the bank
};

class ReviewFixture : public StoreFixture {
protected:
  void SetUp() override {
    StoreFixture::SetUp();
    scope_ = std::make_unique<ui::ScopedPrompts>(prompts_);
  }
  void TearDown() override {
    // Released before the base teardown, the reverse of SetUp, so the prompt scope does not
    // outlive the store it was set up on.
    scope_.reset();
    StoreFixture::TearDown();
  }

  long long Compte(const std::string& iban, const std::string& type, const std::string& banque,
                   const std::string& client = {}) {
    SQLite::Statement q(db(), "INSERT INTO T_COMPTES (iban, type_compte, nom_banque, client_raison_sociale) "
                              "VALUES (:i, :t, :b, :c)");
    q.bind(":i", iban);
    q.bind(":t", type);
    q.bind(":b", banque);
    q.bind(":c", client);
    q.exec();
    return db().getLastInsertRowid();
  }

  long long Ajouter(const LigneRevue& l) {
    // Static, so the numbering runs on across the tests of one process: generated ids are tx1, tx2
    // and so on, without restarting for a new store.
    static int seq = 0;
    SQLite::Statement q(db(),
                        "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, "
                        "account_type, date_ecriture, description, provider_description, amount, amount_txt, "
                        "value_date, updated_at, currency_code, date_export, heure_export, user_export, future) VALUES (:c, 1, "
                        ":idb, 'acc1', 'item1', :iban, :bank, :type, :d, :desc, :prov, :amt, :txt, :vd, "
                        "'2024-03-06T10:00:00Z', :cur, :de, :he, :ue, :fut)");
    q.bind(":c", static_cast<int64_t>(l.compte_id));
    if (l.id_bridge == "-")
      q.bind(":idb");
    else
      q.bind(":idb", l.id_bridge.empty() ? "tx" + std::to_string(++seq) : l.id_bridge);
    q.bind(":iban", l.iban);
    q.bind(":bank", l.bank_name);
    q.bind(":type", l.account_type);
    if (l.date == "-") q.bind(":d"); else q.bind(":d", l.date);
    q.bind(":desc", l.description);
    q.bind(":prov", l.provider);
    if (l.amount_null) q.bind(":amt"); else q.bind(":amt", l.amount);
    // Written even when amount is NULL, and with six decimals: -12.5 is stored as -12.500000.
    q.bind(":txt", std::to_string(l.amount));
    // An empty value date is stored as an empty string, not as NULL; the "-" marker has no meaning
    // for this column.
    q.bind(":vd", l.value_date);
    q.bind(":cur", l.currency);
    q.bind(":fut", l.future);
    if (l.date_export.empty()) {
      q.bind(":de");
      q.bind(":he");
      q.bind(":ue");
    } else {
      q.bind(":de", l.date_export);
      q.bind(":he", "10:00:00");
      q.bind(":ue", "bob");
    }
    q.exec();
    return db().getLastInsertRowid();
  }

  // A card line of the card account `compte`.
  long long Carte(long long compte, double amount, const std::string& description = "Boulangerie",
                  const std::string& idBridge = {}, const std::string& iban = "FR7610001000000000000000001CB01") {
    // What is not set below keeps the struct's defaults: the date 2024-03-05, the provider text
    // ACHAT CB and the currency EUR.
    LigneRevue l;
    l.iban = iban;
    l.compte_id = compte;
    l.amount = amount;
    l.description = description;
    l.id_bridge = idBridge;
    l.account_type = "card";
    l.bank_name = "Banque Alpha / CARTE";
    return Ajouter(l);
  }

  // The log lines (operation, message, result, source) written after `from`.
  RowsT LogsDepuis(long long from) {
    RowsT out;
    // INFO and JUMEAUX lines are filtered out, so a test can compare the whole result without
    // listing them.
    SQLite::Statement q(db(), "SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS WHERE log_id > :i "
                              "AND operation NOT IN ('INFO', 'JUMEAUX') ORDER BY log_id");
    q.bind(":i", static_cast<int64_t>(from));
    while (q.executeStep())
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     q.getColumn(3).getString()});
    return out;
  }
  long long DernierLog() { return LastLogId(); }
  static std::vector<std::filesystem::path> Fichiers(const std::filesystem::path& dir) { return Files(dir); }

  ui::ScriptedPrompts prompts_;
  std::unique_ptr<ui::ScopedPrompts> scope_;
};

} // namespace qv::test
