#pragma once
// The command-line grammar of the unattended modes: the process arguments, keyword
// positions, the console-code comparison and the export arguments with their checks.
#include <string>
#include <vector>

namespace qv {

// The process arguments, argument 0 being the program. DefinirArgumentsProgramme copies
// argv, then overwrites in place the argument that follows each command keyword, so the
// console code cannot be read from the process's command line by other local users.
void DefinirArgumentsProgramme(int argc, char** argv);
void DefinirArgumentsProgramme(std::vector<std::string> AArguments);
const std::vector<std::string>& ArgumentsProgramme();
// Overwrites the kept copy of the console code once it has been checked.
void EffacerCodeArgumentsProgramme();

// Whether an argument names the keyword: trimmed and lower-cased, it equals the keyword
// or the keyword after "/", "-" or "--".
bool ArgumentEstCommande(const std::string& AArgument, const std::string& ACommande);

// Index of the first argument (from 1) naming the keyword; 0 when none.
int PositionParametreCommande(const std::vector<std::string>& AArguments, const std::string& ACommande);
int PositionParametreCommande(const std::string& ACommande);
bool ModeSynchroCommandeDemande();
bool ModeExportCommandeDemande();
bool ModeCommandeSilencieuseDemandee();

// Same length and no differing character, compared over the whole length in constant time.
bool CodesSecuriteIdentiques(const std::string& AGauche, const std::string& ADroite);

// One date argument: empty, "-", "*" or "TOUS" (any case) mean no bound (true, empty
// result); otherwise exactly "aaaa-mm-jj" or "jj/mm/aaaa" of a real date, given back as
// dd/mm/yyyy, the form the export selection reads.
bool NormaliserDate(const std::string& AValeur, std::string& ADateFR);

struct TParametresExportCommande {
  std::string AIban;        // empty: all accounts
  std::string ADateDebutFR; // empty: no lower bound
  std::string ADateFinFR;   // empty: no upper bound
  std::string AFormat;      // "CSV" or "OFX"
  std::string ARepertoire;  // trimmed
  std::string ATypeExport = "EXPORT";
};

inline constexpr const char* kSyntaxeExport =
    "Syntaxe : quorvane.exe export CODE8 IBAN date_debut date_fin CSV|OFX repertoire OUI|NON";

// The export arguments after the "export" keyword, checked in order; the first refusal
// sets AErreur and gives false.
bool LireParametresExportCommande(const std::vector<std::string>& AArguments, TParametresExportCommande& AParams,
                                  std::string& AErreur);

} // namespace qv
