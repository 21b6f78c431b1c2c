#pragma once
// An in-memory table: typed rows in a vector (or another sequence), with the open/closed state the
// routines test before use. A sorted view is an index order over the same rows.
#include <cstddef>
#include <vector>

namespace qv {

template <class Row, class Rows = std::vector<Row>>
struct MemTable {
  Rows rows;
  bool active = false;

  void Open() { active = true; }           // keeps the rows of an open table
  void Close() { active = false; rows.clear(); }
  void EmptyDataSet() { rows.clear(); }
  bool IsEmpty() const { return rows.empty(); }
  std::size_t RecordCount() const { return rows.size(); }
};

} // namespace qv
