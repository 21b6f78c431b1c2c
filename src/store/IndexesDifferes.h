#pragma once
// A bulk load into a table without its secondary indexes: they are dropped inside the
// caller's transaction and built again from their own texts before it commits, so that the
// file holds either the old rows with their indexes or the new rows with theirs. The keys the
// table declares itself (PRIMARY KEY, UNIQUE) stay, with what the inserts rely on them for.
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <utility>
#include <vector>

namespace qv {

class TIndexesDifferes {
public:
  // Drops the secondary indexes of ATable; the connection must be inside a transaction
  // (a rollback brings them back as they were).
  TIndexesDifferes(SQLite::Database& ADb, const std::string& ATable);
  TIndexesDifferes(const TIndexesDifferes&) = delete;
  TIndexesDifferes& operator=(const TIndexesDifferes&) = delete;

  // Builds them again in their order of creation, still inside the transaction; once.
  void Reconstruire();

  // Names of the indexes set aside.
  std::vector<std::string> Noms() const;

private:
  SQLite::Database& FDb;
  std::vector<std::pair<std::string, std::string>> FIndexes; // name, CREATE text
  bool FReconstruits = false;
};

} // namespace qv
