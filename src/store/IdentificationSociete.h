#pragma once
// The company record (first row of T_IDENTIFICATION_SOCIETE in societe_id order): its
// rules, its column migration, the readers other components call, the console code,
// and the load and save that the company window runs. Widget-free: the window itself
// registers through SetFenetreSociete.
#include "store/DataModule.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <string>

namespace qv {

// The connection of the data module, or nullptr when it is not open.
inline SQLite::Database* ConnectionOf(TDataModule1& dm) { return dm.Connected() ? &dm.Db() : nullptr; }

// The editable fields of the company record, as the company window shows them.
struct TSocieteEcran {
  std::string raison_sociale;
  std::string siret;
  std::string adresse;
  std::string code_postal;
  std::string ville;
  std::string telephone;
  std::string email;
  std::string contact_nom;
  std::string contact_email;
  std::string repertoire_export;
  std::string code_securite_console;
};

class TIdentificationSociete {
public:
  // Shows the company window modally on the connection; true when it was closed by a
  // successful save. Unset (command runs, tests): the window cannot open.
  using TFenetreSocieteProc = std::function<bool(SQLite::Database& AConnection)>;
  static void SetFenetreSociete(TFenetreSocieteProc AProc);

  // --- rules ---
  static bool RaisonSocialeValide(const std::string& ARaisonSociale);
  static bool EmailValide(const std::string& AEmail);
  static std::string NormaliserCodeSecuriteConsole(const std::string& ACode); // trimmed, upper-cased
  static bool CodeSecuriteConsoleValide(const std::string& ACode);           // 8 of 0-9 A-Z once normalised

  // --- schema --- (nothing without a connection; database errors propagate)
  static void EnsureTable(SQLite::Database* AConnection);
  static bool ColumnExists(SQLite::Database* AConnection, const std::string& ATableName,
                           const std::string& AColumnName);

  // --- readers --- (never raise; outputs cleared first; false with a French text)
  static bool LireCodeSecuriteConsole(SQLite::Database* AConnection, std::string& ACode, std::string& AErreur);
  static bool LireRaisonSociale(SQLite::Database* AConnection, std::string& ARaisonSociale, std::string& AErreur);
  static bool LireEmailRapport(SQLite::Database* AConnection, std::string& AEmail, std::string& AErreur);

  // Opens the company window, then reads the name back.
  static bool ConfigurerSocieteEmettrice(SQLite::Database* AConnection, std::string& ARaisonSociale,
                                         std::string& AErreur);
  // LireRaisonSociale; when it fails, ConfigurerSocieteEmettrice.
  static bool VerifierSocieteEmettrice(SQLite::Database* AConnection, std::string& ARaisonSociale,
                                       std::string& AErreur);

  // The stored console code when valid; otherwise a new one, stored at once (a row is
  // inserted into an empty table). False with ACode empty on failure.
  static bool AssurerCodeSecuriteConsolePersistant(SQLite::Database* AConnection, std::string& ACode,
                                                   std::string& AErreur);

  // --- what the company window shows and saves ---
  // The record's fields as the window shows them: an invalid name cleared, the code
  // normalised, an empty export folder shown as <program folder>/datas/releves, and a
  // missing or invalid console code replaced by a stored new one. False with the error
  // when the code could not be made persistent (the other fields are still filled).
  static bool ChargerEcran(TDataModule1& ADataModule, TSocieteEcran& AEcran, std::string& AErreur);
  // Checks and saves the fields (texts trimmed, code normalised) into the first row, or
  // a new row on an empty table, and logs "SOCIETE" without the code.
  static bool EnregistrerEcran(TDataModule1& ADataModule, const TSocieteEcran& AEcran, std::string& AErreur);
};

// A new console code from the system's secure generator: 8 hexadecimal digits, upper case.
std::string GenererCodeSecuriteConsole();

} // namespace qv
