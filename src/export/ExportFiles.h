#pragma once
// Shared services of the export writers: cell quoting, OFX escaping, safe file-name parts,
// the company's export folder, ANSI saving, and the recording of a written file (line marks
// and export history) as one unit with the file itself.
#include "platform/Text.h" // CelluleTexte, the text cell of every CSV file

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDateTime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A double quote, the value with every double quote doubled, a double quote.
std::string CsvCell(const std::string& AValue);
// "&", "<" and ">" as entities; nothing else changes.
std::string OfxText(const std::string& AValue);
// Trimmed; blanks, controls and \"*/:<>?\| become "_"; empty gives "compte".
std::string SafeFilePart(const std::string& AValue);
// A text cell of a ";" file that is not quoted: CelluleTexte with ";" as a space too, so that
// it can neither split its row nor shift its columns.
std::string CsvPlainCell(const std::string& AValue);
// CsvPlainCell of AValue appended to ALine.
void AjouterCsvPlainCell(std::string& ALine, std::string_view AValue);

// The company's export folder (created when missing), else <program>/datas/releves/.
// The result ends with "/". Database errors propagate.
std::string RepertoireExportSociete(SQLite::Database* AConnection);

// The lines in Windows-1252, without byte-order mark, CR LF after every line.
std::string EncoderLignesAnsi(const std::vector<std::string>& ALines);
// Saves the lines so (the folder is created when missing). Throws on a file error.
void SauverAnsi(const std::vector<std::string>& ALines, const std::string& AFileName);

// Control characters (CR, LF, tab...) as spaces: a text kept on one line.
std::string ControlesEnEspaces(std::string AValue);

// Adds a path delimiter when missing.
std::string AvecDelimiteur(const std::string& AFolder);

// Marks the lines and adds the history row in one transaction (rolled back and re-raised
// on failure). Returns the number of lines the marks changed; an empty id list does nothing.
// In mode "EXPORT" a line exported since the selection was loaded refuses the whole call.
int MarquerEcrituresExportees(SQLite::Database* AConnection, const std::vector<std::string>& AIds,
                              long long ACompteId, const std::string& AIban, const std::string& AFormat,
                              const std::string& ATypeExport, const std::string& AFichier,
                              const std::string& ADateDebutISO, const std::string& ADateFinISO,
                              const std::string& AUser, double ATotalDebit, double ATotalCredit);

// Refusal of a marking whose EXPORT selection lost a line to another instance meanwhile.
inline constexpr const char* kExporteesEntreTemps =
    "Des écritures ont été exportées entre-temps par une autre instance ; relancez l'export.";
// True for the mode word "EXPORT" (trimmed, any case): only lines never exported were loaded.
bool EstModeExportSeul(const std::string& ATypeExport);

// The export marks of the given lines with one stamp, inside the caller's transaction.
// Ids that are not whole numbers above 0 are skipped. Returns the rows changed. With
// AExportSeul, raises kExporteesEntreTemps (marking nothing) when one of the lines is
// already exported.
int MarquerLignes(SQLite::Database& ADb, const std::vector<std::string>& AIds, const QDateTime& AStamp,
                  const std::string& AUser, const std::string& AFormat, bool AExportSeul = false);
// The same over ecriture_id numbers.
int MarquerLignes(SQLite::Database& ADb, std::vector<long long> AIds, const QDateTime& AStamp,
                  const std::string& AUser, const std::string& AFormat, bool AExportSeul = false);

// One row of T_EXPORTS.
struct THistoriqueExport {
  long long compte_id = 0;
  QDateTime stamp;
  std::string user_export;
  std::string format_export;
  std::string iban;
  std::string date_debut_export; // yyyy-mm-dd or empty
  std::string date_fin_export;
  int nb_ecritures_exportees = 0;
  double total_debit_exporte = 0;
  double total_credit_exporte = 0;
  std::string fichier_genere;
  std::string type_export;
};
void InsererHistoriqueExport(SQLite::Database& ADb, const THistoriqueExport& AHistorique);

// Writes a file and records it as one unit. The content goes to a temporary name in the
// folder; then, in one transaction, ARecord runs with the final path (marks, history row;
// "_2", "_3"... before the extension when the name is taken), the transaction commits and
// only then the file takes that path, never replacing an existing file. When the writing,
// the recording or the commit fails, the temporary file is removed (or, when the folder
// refuses that, left with its entry for the recovery) and the error passes on; when only the
// move into place fails, the entry stays and the recovery finishes it. A kill at any step is
// finished or undone by the next start or export (ReprendreExportsInterrompus).
// Errors name the file asked for. Returns the final path.
std::string EnregistrerFichierExport(SQLite::Database& ADb, const std::vector<std::string>& ALines,
                                     const std::string& AFolder, const std::string& ABaseName,
                                     const std::string& AExtension,
                                     const std::function<void(const std::string& AFichier)>& ARecord);

// Lines encoded as EncoderLignesAnsi encodes them, handed on in pieces of about 64 KiB so
// that a whole file is never held. A piece ends after a line end, where no character runs
// on: the conversion of the pieces is the conversion of the whole text.
class TLignesAnsi {
public:
  explicit TLignesAnsi(std::function<void(const std::string&)> AEcrire) : FEcrire(std::move(AEcrire)) {}
  void Ajouter(std::string_view ALigne);
  void Terminer();

private:
  std::function<void(const std::string&)> FEcrire;
  std::string FTexte;
};
using TProductionLignes = std::function<void(TLignesAnsi& ALignes)>;

// EnregistrerFichierExport whose lines are produced while the file is written.
std::string EnregistrerFichierExport(SQLite::Database& ADb, const TProductionLignes& AProduire,
                                     const std::string& AFolder, const std::string& ABaseName,
                                     const std::string& AExtension,
                                     const std::function<void(const std::string& AFichier)>& ARecord);

// The lines of a file: held, or produced while the file is written.
class TLignesFichier {
public:
  TLignesFichier(TProductionLignes AProduire) : FProduire(std::move(AProduire)) {}
  TLignesFichier(std::vector<std::string> ALignes) : FTenues(std::move(ALignes)) {}
  TLignesFichier(std::initializer_list<std::string> ALignes) : FTenues(ALignes) {}
  void Produire(TLignesAnsi& ALignes) const;

private:
  TProductionLignes FProduire;
  std::vector<std::string> FTenues;
};

// The lines a file records: ecriture_id numbers, or their texts (a text that is not a whole
// number counts 0, and ids of 0 or less mark nothing). A parameter type: it refers to the
// caller's numbers rather than copy a large file's ids.
class TIdsEcritures {
public:
  TIdsEcritures() = default;
  TIdsEcritures(const std::vector<long long>& AIds) : FIds(&AIds) {}
  TIdsEcritures(const std::vector<std::string>& AIds);
  TIdsEcritures(std::initializer_list<std::string> AIds);
  TIdsEcritures(const TIdsEcritures&) = delete;
  TIdsEcritures& operator=(const TIdsEcritures&) = delete;
  const std::vector<long long>& Nombres() const { return FIds ? *FIds : FConvertis; }

private:
  const std::vector<long long>* FIds = nullptr; // the caller's numbers, not copied
  std::vector<long long> FConvertis;
};

// The shared marking path as one unit with its file: EnregistrerFichierExport whose
// recording is the marks and the history row of MarquerEcrituresExportees (nothing is
// recorded for an empty id list). AMarquees receives the rows changed.
std::string EnregistrerFichierMarque(SQLite::Database& ADb, const TLignesFichier& ALignes, const std::string& AFolder,
                                     const std::string& ABaseName, const std::string& AExtension,
                                     const TIdsEcritures& AIds, long long ACompteId, const std::string& AIban,
                                     const std::string& AFormat, const std::string& ATypeExport,
                                     const std::string& ADateDebutISO, const std::string& ADateFinISO,
                                     const std::string& AUser, double ATotalDebit, double ATotalCredit,
                                     int* AMarquees = nullptr);

// Creates the folder and its parents; false when it neither exists nor could be made.
bool CreerDossier(const std::string& AFolder);

} // namespace qv
