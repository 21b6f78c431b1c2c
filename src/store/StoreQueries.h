#pragma once
// Small schema look-ups shared by the components that migrate their own tables.
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace qv {

// Whether the table has a column of that name (ASCII case ignored). Database errors propagate.
bool ColonneExiste(SQLite::Database& ADb, const std::string& ATableName, const std::string& AColumnName);

} // namespace qv
