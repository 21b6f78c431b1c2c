#pragma once
// The statement CSV export: one ";" file per IBAN of the loaded selection, each recorded
// in the export history with its lines marked, file and records as one unit.
#include "export/ExportFiles.h"
#include "store/DataModule.h"

#include <QDateTime>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

// Writes FDMemTableExport as statement files into ACheminDestination (empty:
// chemin_releve). ATypeExport: "EXPORT" or "REEXPORT" (others count as "EXPORT").
// ADateMinFR and ADateMaxFR are not read. Returns the number of lines written. Raises
// (std::runtime_error, SQLite::Exception) on a refused re-export or a failure; the files
// of the IBANs already done stay written and recorded.
int ExporterCSVCompte(TDataModule1& ADm, const std::string& APrefixe, const std::string& ACheminDestination,
                      const std::string& ADateMinFR, const std::string& ADateMaxFR,
                      const std::string& ATypeExport, bool AAutoriserReexportCommande);

// What one run of the writer shares with the recording of its files.
struct TRunExportCSV {
  QDateTime stamp; // one for every history row and mark of the run
  bool AAutoriserReexportCommande = false;
  bool AExportSeul = false; // mode EXPORT: a line of a file without exported lines that
                            // was exported meanwhile refuses the file
};

// Type word and re-export right of one IBAN's file, then its marks and history row, on
// the caller's transaction. Returns the rows marked; ATypeMot receives the type word.
int ValiderExportIBAN(TDataModule1& ADm, const TRunExportCSV& ARun, long long ACompteId, const std::string& AIban,
                      const std::string& AFichierGenere, const std::string& ADateDebutFR,
                      const std::string& ADateFinFR, int ANbLignes, double ATotalDebit, double ATotalCredit,
                      const std::vector<std::string>& AIDs, bool AContientDejaExportees,
                      std::string* ATypeMot = nullptr);

// Names and saves one file as one unit with its recording (ARecord runs in the
// transaction with the final path), then writes its two log lines. The lines are produced
// while the file is written. Returns the path.
std::string SaveCSVFichiers(TDataModule1& ADm, const TProductionLignes& ALignes, const std::string& APrefixe,
                            const std::string& ADossier, const std::string& AIban, const std::string& ADateDebutFR,
                            const std::string& ADateFinFR, int ANbLignes, std::int64_t ADebitCentimes,
                            std::int64_t ACreditCentimes, const std::function<void(const std::string&)>& ARecord);

} // namespace qv
