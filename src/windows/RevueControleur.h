#pragma once
// What the statements and cards review windows do, without their widgets: the account
// choice, the load into the shared export tables, the search filters and the warning line,
// the export guards and commands, and (cards) the line corrections. The window shows the
// two grid models it owns, mirrors its fields into it, and asks through Prompts and hooks.
#include "store/DataModule.h"
#include "ui/DataGrid.h"
#include "ui/Prompts.h"

#include <QDate>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct TLigneCarte;

enum class TTypeRevue { Releves, Cartes };

// One entry of the account (or card) list; the first entry carries no IBAN.
struct TEntreeCompte {
  std::string texte;
  std::string iban;
};

// Dialogs the controller opens through the window (tests answer them).
struct TDemandesRevue {
  // The journal options; false when cancelled.
  std::function<bool(std::string& ACodeJournal, std::string& ACompte511)> OptionsComptables;
  // The card line edit; false when cancelled.
  std::function<bool(QDate& ADateEcriture, std::string& ADateValeur, std::string& ALibelleOriginal,
                     std::string& ALibelleBridgeIO, double& AMontant)>
      ModifierCarte;
};

// True when a criterion of the list names a column other than AColonneMaitre (empty: any).
bool CritereUtilisateurDansListe(const std::vector<ui::GridCriterion>& AListe, const std::string& AColonneMaitre);
// True when the view's own filter is active and holds such a criterion.
bool FiltreColonneUtilisateur(const ui::DataGridModel* AView, const std::string& AColonneMaitre);

// The journal options dialog's "Exporter": the journal trimmed and upper-cased, the account
// trimmed; false with the message and the field to focus (1 journal, 2 account).
bool ValiderOptionsComptables(const std::string& AJournalSaisi, const std::string& ACompteSaisi,
                              std::string& AJournal, std::string& ACompte, std::string& AMessage, int& AChamp);

class TRevueControleur {
public:
  TRevueControleur(TDataModule1& ADm, ui::Prompts& APrompts, TTypeRevue AType);
  ~TRevueControleur(); // detaches the grids from the shared tables
  TRevueControleur(const TRevueControleur&) = delete;
  TRevueControleur& operator=(const TRevueControleur&) = delete;

  TTypeRevue Type() const { return FType; }
  bool Cartes() const { return FType == TTypeRevue::Cartes; }
  TDataModule1& Dm() { return FDm; }

  // --- opening (FormShow). False: no connection (message shown), the window closes. ---
  bool Ouvrir(const std::string& AInitialIban, bool AHistoriqueComplet);

  // --- window state the window mirrors ---
  std::vector<TEntreeCompte> FComptes;
  int FIndexCompte = -1;              // selected entry, -1 when none
  std::string FDateMin, FDateMax;     // as the date edits show them (dd/mm/yyyy or empty)
  bool FReexportVisible = false;      // and enabled
  bool FReexportCoche = false;
  bool FExportsActifs = false;        // export buttons, folder edit and picker
  bool FCorrectionsActives = false;   // cards: "Modifier" and "Supprimer"
  std::string FRepertoire;            // folder edit text
  std::string FFiltreLibelle, FFiltreMini, FFiltreMaxi;
  bool FPageResultat = false;
  std::string FAvertissement = "ATTENTION : chargement des ecritures...";
  std::string FInitialIban;
  bool FHistoriqueComplet = false;    // statements window's flag

  // Called whenever the state above changed (after a load, a command, a page change).
  std::function<void()> FOnEtat;
  // The user's place: the focused detail row (-1: none), told by the window, which puts it
  // back (recap row focused, detail row focused and brought into view) after a reload.
  std::function<int()> FLigneDetail;
  std::function<void(int)> FMontrerRecap;
  std::function<void(int)> FMontrerDetail;
  TDemandesRevue FDemandes;

  // --- grids (owned here, borrowing the data module's tables) ---
  ui::GridModel<TLigneExport>& Detail() { return FDetail; }
  ui::GridModel<TRecapCompteExport>& Recap() { return FRecap; }
  int ColonneIban() const { return FColIban; }
  int ColonneEcritureId() const { return FColEcritureId; }

  // --- operations of the window ---
  bool ModeHistorique() const;
  std::string IbanSelectionne() const;
  void ChargerComptes();               // ChargerComptesHorsCartes / ChargerCartes
  int Charger();                       // load, grids, warning, page
  void NouvelleSelection();
  void FiltreChange();                 // a search text changed: AppliquerFiltresSaisie
  void AppliquerFiltresSaisie();
  void AppliquerFiltreDetail(const std::string& AIban);
  void RecapFocusChange(int ARow);     // recap row focused (-1: none)
  // Every search and funnel cleared: the rows of the last load, the recap's account and the
  // current line kept (BtnEffacerFiltresClick).
  void EffacerFiltres(const std::string& AIbanRecapFocus);
  void MettreAJourAvertissement();
  bool RechercheActive() const;
  bool LigneAcceptee(const TLigneExport& ALigne) const; // DetailFilterRecord
  static bool LireMontantFiltre(const std::string& ATexte, double& AValeur);

  bool FiltreRechercheActif(std::string& ADetail) const;
  bool ExportRefuseFiltreActif(const std::string& AFormat);
  bool VerifierRepertoire(std::string& ARepertoire);
  bool ConfirmerReexport(const std::string& AFormat);
  bool ConfirmerExport(const std::string& AFormat, const std::string& ATypeExport, const std::string& ARepertoire,
                       int ANbEcritures, const std::string& AComplement);

  // --- export commands ---
  void ExporterCSV();
  void ExporterOFX();       // statements window
  void ExporterComptable(); // cards window

  // --- card corrections (cards window) ---
  long long EcritureIdLigne(int ARow) const; // ecriture_id of a detail row, 0 when none
  void ModifierSelection(long long AEcritureId);
  void SupprimerSelection(long long AEcritureId);
  void ApresCorrections(); // the corrections window closed

private:
  // Level 9, a line chosen and still stored; otherwise the user is told why.
  bool LigneCarteCorrigeable(long long AEcritureId, const std::string& ARefusNiveau, TLigneCarte& ALigne);

  struct TMots {
    const char* filtre;
    const char* operation;
    const char* source;
    const char* genre; // "releves" / "cartes" in the CSV log lines
  };
  const TMots& Mots() const;

  // Where the user is, noted before a reload of the same selection and found again after it.
  struct TPlace {
    std::string iban;       // the account the recap narrowed the detail to ("" for none)
    long long ecriture = 0; // the line the user is on
    long long suivante = 0; // the next one, should that line leave the selection
    int ligne = -1;         // its row, when neither is found again
  };
  std::optional<TPlace> NoterPlace() const;
  void RetrouverPlace(const TPlace& APlace);
  long long EcritureCourante() const;           // the focused detail line, 0 when none
  int LigneEcriture(long long AEcritureId) const; // its detail row, -1 when not shown
  void MontrerEcriture(long long AEcritureId);  // focused and in view, else the first line
  // A command's reloads (its own for the export, then the window's) keep the place it began on.
  class TGardePlace;
  std::optional<TPlace> FPlace;
  std::string FSelectionChargee; // account, period and mode of the last load
  void Notifier();
  void ConstruireColonnes();
  bool ModeExport(std::string& AMode);
  int Recharger(const std::string& AMode);
  void RelireGrilles(); // the grids read the shared tables again, whatever state a load left
  bool DatesValides();  // a mistyped date refuses the load, naming its field
  void RefusDroits(const std::string& AMessage);

  // The search texts read once for every line they are tried on.
  struct TRecherche {
    std::string libelleSaisi, miniSaisi, maxiSaisi; // the texts this was read from
    QString libelle;        // trimmed; empty: no label test
    std::string libelleBas; // ASCII lower case, when the label is ASCII (fast path)
    bool ascii = false;
    bool montants = false;  // a bound is given
    bool illisible = false; // a bound does not parse: every line is hidden
    bool avecMini = false, avecMaxi = false;
    double mini = 0, maxi = 0;
  };
  const TRecherche& Recherche() const;
  mutable TRecherche FRecherche;
  mutable bool FRechercheLue = false;

  TDataModule1& FDm;
  ui::Prompts& FPrompts;
  TTypeRevue FType;
  ui::GridModel<TLigneExport> FDetail;
  ui::GridModel<TRecapCompteExport> FRecap;
  int FColIban = -1, FColEcritureId = -1, FColRecapIban = -1;
  int FColRecapReport = -1, FColRecapSoldeFinal = -1;
};

} // namespace qv
