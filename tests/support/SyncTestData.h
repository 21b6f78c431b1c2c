#pragma once
// Builders of stored lines, account rows and fetch-buffer rows for the synchronisation tests.
#include "store/BridgeMemTables.h"

#include <QDate>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace qv::test {

// A T_COMPTES row for the IBAN; returns its compte_id.
long long AddCompte(SQLite::Database& db, const std::string& iban);

struct StoredLine {
  std::string id_bridge, iban, account_id;
  std::string date; // 'yyyy-mm-dd', "" for NULL
  double amount = 0;
  std::string description, provider_description;
  std::string account_type = "checking";
  std::string bank_name = "Banque Test";
  std::string updated_at;
  int supprimee = 0;
};
// Inserts the line into T_ECRITURES and returns its ecriture_id.
long long AddStored(SQLite::Database& db, const StoredLine& l);

// A fetch-buffer row; `date` as 'yyyy-mm-dd' ("" leaves it null).
TLigneBancaire BufferRow(const std::string& id, const std::string& account_id, const std::string& iban,
                         const std::string& date, double amount, const std::string& description,
                         const std::string& account_type = "checking", const std::string& bank_name = "Banque Test");

long long CountRows(SQLite::Database& db, const std::string& sql);
// Messages of the log lines whose message contains the text, in log order.
std::vector<std::string> LogMessages(SQLite::Database& db, const std::string& containing);

} // namespace qv::test
