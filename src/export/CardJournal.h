#pragma once
// The card accounting journal: two ";" lines per card purchase or refund, one file per card
// account of the loaded selection, each file recorded (line marks, history row) as one unit
// with the file itself.
#include "store/DataModule.h"

#include <string>

namespace qv {

// The counterpart account of every card line; fixed, never typed.
inline constexpr const char* kCompteContrepartieCartes = "4711100";
inline constexpr const char* kEnteteJournalCartes =
    "date_ecriture;code_journal;numero_compte;libelle_compte;numero_piece;libelle_ecriture;debit;credit;"
    "lettrage;code_analytique;devise";

// 1 to 10 characters among A-Z, 0-9, "-" and "_".
bool CodeJournalValide(const std::string& AValue);
// 2 to 20 digits starting with "511" or "58".
bool Compte511Valide(const std::string& AValue);

// Writes the journal files of ADm.FDMemTableExport into ARepertoire (ending with "/").
// Returns the card lines written (two journal lines each); ANbFichiers counts the files
// written and recorded. On a failure the error passes on after its "ECHEC" log line; the
// file being recorded is not left on disk, the files before it stay written and recorded.
int ExporterComptableCartes(TDataModule1& ADm, const std::string& ACodeJournal, const std::string& ACompte511,
                            const std::string& ARepertoire, const std::string& ATypeExport, int& ANbFichiers);

} // namespace qv
