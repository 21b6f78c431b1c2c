#pragma once
// Account owners and the log of mailed authorisation links, without widgets: the tables,
// the owners list, the edit panel's save rules and the chosen owner.
#include "ui/Prompts.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

// The owner chosen in the window.
struct TBridgeProprietaireCompte {
  long long ProprietaireId = 0;
  std::string Nom, Email, Telephone, Observation;
};

// One listed owner.
struct TLigneProprietaire {
  long long proprietaire_id = 0;
  std::string nom, email, telephone, observation;
};

class TProprietairesComptes {
public:
  // Both tables and their indexes when missing; nothing without a connection. Errors propagate.
  static void EnsureTable(SQLite::Database* AConnection);
  // One row of T_ENVOIS_LIENS_BRIDGE; nothing without a connection. Errors propagate.
  static void JournaliserLien(SQLite::Database* AConnection, long long AProprietaireId, const std::string& ANom,
                              const std::string& AEmail, const std::string& ALienBridge,
                              const std::string& AJsonReponse, const std::string& AResultat,
                              const std::string& AMessage);

  TProprietairesComptes(SQLite::Database* AConnection, ui::Prompts& APrompts) : FConnection(AConnection), FPrompts(APrompts) {}

  void Init(const std::string& ADefaultNom, const std::string& ADefaultEmail);
  // FormShow: tables, list and defaults. False without a connection (message shown).
  bool Ouvrir();
  void ChargerListe();
  const std::vector<TLigneProprietaire>& Liste() const { return FListe; }
  void ChargerCourant();   // the current list row into the edit panel (double-click)
  void ViderEdition();     // "Nouveau"
  // False after a message when the panel is refused; an address another owner has
  // (case and surrounding blanks ignored) raises the French duplicate text.
  bool SauverCourant();
  void Enregistrer();      // "Enregistrer"
  bool Selectionner();     // "Selectionner": true when the window closes with OK

  // Edit panel and list position, mirrored by the window.
  std::string FNom, FEmail, FTelephone, FObservation;
  int FLigneCourante = -1; // current row of the list, -1 when none
  long long FCurrentId = 0;
  TBridgeProprietaireCompte FSelected;
  std::function<void()> FOnEtat; // the list or the panel changed

private:
  bool SauverOuRefuser(); // the duplicate address shown as a warning

  SQLite::Database* FConnection;
  ui::Prompts& FPrompts;
  std::string FDefaultNom, FDefaultEmail;
  std::vector<TLigneProprietaire> FListe;
};

} // namespace qv
