/*
 * Writes rows straight into the store's tables and builds fetch-buffer rows in memory, so a test
 * can set what is already stored against what the service would deliver. The same ids, IBANs and
 * amounts can be given to AddStored and BufferRow to make two sides that match or differ in one
 * field. CountRows and LogMessages then read the outcome over the same connection.
 */
#include "support/SyncTestData.h"

#include "platform/DateForms.h"

#include <vector>

namespace qv::test {

long long AddCompte(SQLite::Database& db, const std::string& iban) {
  // The account belongs to company 1, which this function does not create.
  SQLite::Statement q(db, "INSERT INTO T_COMPTES (societe_id, iban, nom_banque) VALUES (1, :iban, 'Banque Test')");
  q.bind(":iban", iban);
  q.exec();
  // The row id is that of the last insert on this connection, so it is read before anything else
  // is inserted.
  return db.getLastInsertRowid();
}

long long AddStored(SQLite::Database& db, const StoredLine& l) {
  // The line is attached to account 1 and import 1 whatever its IBAN; the id returned by AddCompte
  // plays no part here.
  SQLite::Statement q(db,
                      "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, bank_name, "
                      "account_type, date_ecriture, description, provider_description, amount, updated_at, supprimee) "
                      "VALUES (1, 1, :id, :acc, :iban, :bank, :type, :d, :desc, :pdesc, :amount, :upd, :supp)");
  q.bind(":id", l.id_bridge);
  q.bind(":acc", l.account_id);
  q.bind(":iban", l.iban);
  q.bind(":bank", l.bank_name);
  q.bind(":type", l.account_type);
  // Binding a name without a value stores NULL, which SQL tells apart from empty text; updated_at
  // gets the same treatment.
  if (l.date.empty())
    q.bind(":d");
  else
    q.bind(":d", l.date);
  q.bind(":desc", l.description);
  q.bind(":pdesc", l.provider_description);
  q.bind(":amount", l.amount);
  if (l.updated_at.empty())
    q.bind(":upd");
  else
    q.bind(":upd", l.updated_at);
  q.bind(":supp", l.supprimee);
  q.exec();
  return db.getLastInsertRowid();
}

TLigneBancaire BufferRow(const std::string& id, const std::string& account_id, const std::string& iban,
                         const std::string& date, double amount, const std::string& description,
                         const std::string& account_type, const std::string& bank_name) {
  TLigneBancaire r;
  r.id = id;
  r.account_id = account_id;
  r.item_id = "item-" + account_id;
  r.iban = iban;
  r.bank_name = bank_name;
  r.account_name = "Compte " + account_id;
  r.account_type = account_type;
  r.date = ParseIsoDate(date);
  // The date is held twice, parsed and as text, and both come from the same argument so that they
  // agree; amount and amount_txt do likewise.
  r.date_iso = date;
  r.description = description;
  r.provider_description = description;
  r.amount = amount;
  r.amount_txt = FormatFixed2(amount);
  r.currency_code = "EUR";
  // The update time is ten o'clock on the day of the row, or empty when there is no date.
  r.updated_at = date.empty() ? std::string() : date + "T10:00:00.000Z";
  return r;
}

long long CountRows(SQLite::Database& db, const std::string& sql) {
  SQLite::Statement q(db, sql);
  // Only the first column of the first row is read; no row gives 0.
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

std::vector<std::string> LogMessages(SQLite::Database& db, const std::string& containing) {
  std::vector<std::string> out;
  // instr compares literally and with case, so % and _ in the text are ordinary characters, unlike
  // with LIKE.
  SQLite::Statement q(db, "SELECT message FROM T_LOG_OPERATIONS WHERE instr(message, :t) > 0 ORDER BY log_id");
  q.bind(":t", containing);
  while (q.executeStep()) out.push_back(q.getColumn(0).getString());
  return out;
}

} // namespace qv::test
