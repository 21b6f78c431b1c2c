#pragma once
// The cells of a workbook's first sheet, read back from the file's own XML by Debian's
// Python (zipfile and ElementTree), apart from the library that wrote it.
#include <filesystem>
#include <map>
#include <string>

namespace qv::test {

struct WorkbookCell {
  std::string type;   // "s" shared text, "n" number, "str", "b", ...
  std::string value;  // the text itself for a shared text, else the stored value
  std::string format; // the cell's number format code ("General" when none)
};

// Cells by reference ("A1"); empty when the file cannot be read.
std::map<std::string, WorkbookCell> ReadWorkbookCells(const std::filesystem::path& AFile);

} // namespace qv::test
