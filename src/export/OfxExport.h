#pragma once
// OFX 1.02 (SGML) statement files, one per IBAN of a loaded selection, each recorded with
// its line marks and export history row as one unit with the file.
#include "store/ExportMemTables.h"
#include "store/MemTable.h"

#include <QDate>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

namespace qv {

// The period a statement covers (DTSTART, DTEND): the bounds the selection was asked for;
// a null bound takes the file's own first or last line date.
struct TPeriodeReleve {
  QDate debut, fin;
};

// Writes the selection's OFX files into ARepertoire without any dialog or log line.
// Returns the lines written; 0 for a missing, closed or empty selection; -1 with AErreur
// on failure. ANbFichiers counts the files written and recorded. Never raises.
int ExporterRelevesOFXSilencieux(SQLite::Database* AConnection, const MemTable<TLigneExport>* ADataSet,
                                 const std::string& ARepertoire, const std::string& ATypeExport,
                                 const std::string& AUser, int& ANbFichiers, std::string& AErreur,
                                 const TPeriodeReleve& APeriode = {});

// The walk itself, for callers that report errors their own way (the statements window):
// AFolder ends with "/" and exists; raises on the first failure, ANbFichiers then counts
// the files already recorded. Rows with an empty IBAN are left out. Returns the lines written.
int EcrireRelevesOFX(SQLite::Database& AConnection, const std::vector<TLigneExport>& ALignes,
                     const std::string& AFolder, const std::string& ATypeExport, const std::string& AUser,
                     int& ANbFichiers, const TPeriodeReleve& APeriode = {});

} // namespace qv
