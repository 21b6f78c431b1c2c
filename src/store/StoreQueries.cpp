#include "store/StoreQueries.h"

namespace qv {

bool ColonneExiste(SQLite::Database& ADb, const std::string& ATableName, const std::string& AColumnName) {
  SQLite::Statement q(ADb, "SELECT 1 FROM pragma_table_info(:t) WHERE UPPER(name) = UPPER(:c)");
  q.bind(":t", ATableName);
  q.bind(":c", AColumnName);
  return q.executeStep();
}

} // namespace qv
