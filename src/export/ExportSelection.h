#pragma once
// The export selection: stored lines chosen by account, period, card filter and export
// marks, loaded into the data module's export tables (twins hidden and counted).
#include "store/DataModule.h"

#include <string>
#include <vector>

namespace qv {

// Loads the selection into FDMemTableExport, builds KBMemTableExportFinal over it and the
// recap, logs the trace. Dates are dd/mm/yyyy texts (empty: no bound). Returns the number
// of lines loaded; 0 when a date is invalid. Database errors propagate. Lines the bank
// withdrew are left out; ASansLignesFutures (a load that an export writes) also leaves out
// the lines still flagged future, which stay to export until the bank books them, and the
// lines without a readable entry date, which stay to export until the bank sends their date
// (listed in EcrituresSansDate and logged). With
// APourOfxSeul (a load that only an OFX statement reads) the rows leave the texts it never
// reads empty: value date, reference, channel and aggregation ids, update instant, and the
// service's label of a line that has the bank's own.
int ChargerExportEnMemTable(TDataModule1& ADm, const std::string& AIban, const std::string& ADateMinFR,
                            const std::string& ADateMaxFR, const std::string& AUpdatedAtMin,
                            bool AInclureDejaExportees, const std::string& AFiltreType,
                            bool ASansLignesFutures = false, bool APourOfxSeul = false);

// The lines the last load for an export left out for want of a date, named for the user
// (how many, then each one's service id, amount and label); empty when there were none.
std::string TexteEcrituresSansDate(const TDataModule1& ADm);

// One entry of an account choice: the text shown and the IBAN it stands for (empty for
// "every account").
struct TChoixCompte {
  std::string texte;
  std::string iban;
};
// Replaces the list with "-- Tous les comptes --" followed by every account.
void ChargerComptesEnListe(TDataModule1& ADm, std::vector<TChoixCompte>& AListe);

// Builds the display order of KBMemTableExportFinal over the rows of FDMemTableExport.
void TrierExportFinal(TDataModule1& ADm);

} // namespace qv
