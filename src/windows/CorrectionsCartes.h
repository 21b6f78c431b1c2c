#pragma once
// Card line corrections: reading a card line, recording a modification or a logical
// deletion together with the line in one transaction, and the corrections list with its
// restore, without widgets.
#include "store/DataModule.h"
#include "ui/Prompts.h"

#include <QDate>
#include <string>
#include <vector>

namespace qv {

// A card line as the corrections read it.
struct TLigneCarte {
  std::string id_bridge;
  QDate date_ecriture; // null when the stored date does not read
  std::string value_date;
  std::string libelle_original; // provider_description
  std::string libelle_bridge;   // description
  double montant = 0;
};

// The values of one correction (before = as the line was, after = as it becomes).
struct TValeursCarte {
  std::string date_ecriture; // yyyy-mm-dd
  std::string date_valeur;
  std::string libelle_original;
  std::string libelle_bridge;
  double montant = 0;
};

class TCorrectionsCartes {
public:
  // The id_bridge trimmed, or "LOCAL-" + the line id when it is empty.
  static std::string CleCorrection(const std::string& AIdBridge, long long AEcritureId);
  // False when the id is 0 or less or no card line has it.
  static bool LireEcriture(SQLite::Database& ADb, long long AEcritureId, TLigneCarte& ALigne);
  // Inserts or updates the correction row, inside the caller's transaction.
  static void EnregistrerCorrection(SQLite::Database& ADb, const std::string& AUser, const std::string& AAction,
                                    long long AEcritureId, const std::string& AIdBridge,
                                    const TValeursCarte& AAvant, const TValeursCarte& AApres);
  // The correction and the line in one transaction (rolled back and re-raised on failure).
  static void ModifierLigne(SQLite::Database& ADb, const std::string& AUser, long long AEcritureId,
                            const std::string& AIdBridge, const TValeursCarte& AAvant, const TValeursCarte& AApres);
  static void SupprimerLigne(SQLite::Database& ADb, const std::string& AUser, long long AEcritureId,
                             const std::string& AIdBridge, const TValeursCarte& AValeurs);

  // Amount typed in the edit dialog: trimmed, "." and "," as the decimal separator.
  static bool LireMontantSaisi(const std::string& ATexte, double& AValeur);
  // The edit dialog's "Enregistrer": false with the message and the field to focus.
  enum class TChampSaisie { Aucun, Montant, LibelleBridge };
  static bool ValiderSaisie(const std::string& AMontantTexte, const std::string& ALibelleBridge, double& AMontant,
                            std::string& AMessage, TChampSaisie& AChamp);
};

// One item of the corrections list.
struct TCorrectionListe {
  std::string cle, action, date, libelle_avant, libelle_apres, montant_avant, montant_apres, quand, qui;
};

// The detail panel: five rows of before and after texts.
struct TDetailCorrection {
  struct TLigne {
    std::string avant, apres;
    bool differe = false; // the after text is shown in red
  };
  bool suppression = false;
  TLigne date, valeur, original, bridge, montant;
};

// The corrections window without its widgets.
class TCorrectionsControleur {
public:
  static constexpr int IDX_ACTION = 0, IDX_DATE = 1, IDX_LIBAV = 2, IDX_LIBAP = 3, IDX_MTAV = 4, IDX_MTAP = 5,
                       IDX_QUAND = 6, IDX_QUI = 7;

  TCorrectionsControleur(TDataModule1& ADm, ui::Prompts& APrompts) : FDm(ADm), FPrompts(APrompts) {}

  bool Ouvrir();                       // FormShow; false: no connection (message shown)
  void Rafraichir();
  const std::vector<TCorrectionListe>& Liste() const { return FListe; }
  std::string Total() const { return std::to_string(FListe.size()) + " correction(s)"; }

  void Selectionner(int AIndex);       // -1: deselection
  int Selection() const { return FSelection; }
  bool RestaurerActif() const { return FRestaurerActif; }
  const TDetailCorrection& Detail() const { return FDetail; }
  std::string CleSelectionnee() const;
  std::string ActionSelectionnee() const;
  static TDetailCorrection AfficherDetail(SQLite::Database& ADb, const std::string& ACle);

  void Restaurer();                    // BtnRestaurerClick
  int Generation() const { return FGeneration; } // grows at every refresh of the list

private:
  TDataModule1& FDm;
  ui::Prompts& FPrompts;
  std::vector<TCorrectionListe> FListe;
  int FSelection = -1;
  bool FRestaurerActif = false;
  TDetailCorrection FDetail;
  int FGeneration = 0;
};

} // namespace qv
