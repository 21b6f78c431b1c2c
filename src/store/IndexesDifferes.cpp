#include "store/IndexesDifferes.h"

#include <sqlite3.h>

namespace qv {

namespace {

void ExigerTransaction(SQLite::Database& ADb) {
  if (sqlite3_get_autocommit(ADb.getHandle()))
    throw SQLite::Exception("index differes hors d'une transaction");
}

// A name of the file's own schema, quoted as an identifier.
std::string Identifiant(const std::string& ANom) {
  std::string out = "\"";
  for (char c : ANom) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

} // namespace

TIndexesDifferes::TIndexesDifferes(SQLite::Database& ADb, const std::string& ATable) : FDb(ADb) {
  ExigerTransaction(FDb);
  {
    // The indexes a constraint made have no text: they stay.
    SQLite::Statement q(FDb, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = :t "
                             "AND sql IS NOT NULL ORDER BY rowid");
    q.bind(":t", ATable);
    while (q.executeStep()) FIndexes.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
  }
  for (const auto& [nom, texte] : FIndexes) FDb.exec("DROP INDEX " + Identifiant(nom));
}

void TIndexesDifferes::Reconstruire() {
  if (FReconstruits) return;
  ExigerTransaction(FDb);
  for (const auto& [nom, texte] : FIndexes) FDb.exec(texte);
  // SQLite may have ended the transaction on its own (I/O error, full disk) while building.
  ExigerTransaction(FDb);
  FReconstruits = true;
}

std::vector<std::string> TIndexesDifferes::Noms() const {
  std::vector<std::string> out;
  for (const auto& [nom, texte] : FIndexes) out.push_back(nom);
  return out;
}

} // namespace qv
