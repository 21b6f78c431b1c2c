#pragma once
// The operation-log window and the service users window without their widgets.
#include "store/DataModule.h"
#include "ui/DataGrid.h"
#include "ui/Prompts.h"

#include <QTime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One line of the log grid.
struct TLigneLog {
  long long log_id = 0;
  QDate date_log;            // null when the stored text is not a date
  std::string date_texte;    // the stored text
  std::string heure_log;
  QTime heure;               // null when the stored text is not a time hh:nn:ss
  std::string user_login;
  std::optional<long long> user_niveau;
  std::string operation, message, resultat, source;
};

class TLogsControleur {
public:
  static constexpr int kMaxLignes = 5000;

  TLogsControleur(TDataModule1& ADm, ui::Prompts& APrompts);
  ~TLogsControleur();
  TLogsControleur(const TLogsControleur&) = delete;
  TLogsControleur& operator=(const TLogsControleur&) = delete;

  // The entry point's rights check: level 9 only (message shown otherwise, no log line).
  static bool AccesAutorise(TDataModule1& ADm, ui::Prompts& APrompts);
  static std::string NomFichierPropose(); // logs_bridgeio_yyyymmdd_hhnnss.xlsx

  bool Ouvrir();        // FormShow; false without a connection (message shown)
  void Rafraichir();    // the newest 5000 lines, newest first
  std::string Total() const { return std::to_string(FModele.RowCount()) + " log(s)"; }
  ui::GridModel<TLigneLog>& Modele() { return FModele; }
  bool Ouvert() const { return FOuvert; }

  // Asks for the workbook's name: (title, filter, proposed name) -> path, nullopt when cancelled.
  std::function<std::optional<std::string>(const std::string&, const std::string&, const std::string&)>
      FDemanderFichier;
  void Exporter();      // "Exporter XLSX"; a file error raises

private:
  TDataModule1& FDm;
  ui::Prompts& FPrompts;
  ui::GridModel<TLigneLog> FModele;
  bool FOuvert = false;
};

class TBridgeUsersControleur {
public:
  TBridgeUsersControleur(TDataModule1& ADm, ui::Prompts& APrompts);
  ~TBridgeUsersControleur();
  TBridgeUsersControleur(const TBridgeUsersControleur&) = delete;
  TBridgeUsersControleur& operator=(const TBridgeUsersControleur&) = delete;

  static std::string Normaliser(const std::string& AUtilisateur); // trimmed, upper case

  void Ouvrir();        // binds the grid to FDMemTableusers, then refreshes
  void Rafraichir();    // the service's first page of users
  // "Créer utilisateur": false when refused (empty identifier or rights; message shown).
  bool Creer(const std::string& AUtilisateur);
  std::string FInfo = "0 utilisateur Bridge";
  ui::GridModel<TUtilisateurBridge>& Modele() { return FModele; }

private:
  TDataModule1& FDm;
  ui::Prompts& FPrompts;
  ui::GridModel<TUtilisateurBridge> FModele;
};

} // namespace qv
