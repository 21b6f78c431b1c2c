#pragma once
// What the interactive main window does, without widgets: the first show, the report-address
// requirement, the rights of the controls, the accounts grid's rows, columns and colours,
// the owner and initial-balance command, the toolbar, the accounts and synchronise buttons
// and the service actions. The window shows and asks through the view and the prompts.
#include "app/IdleClose.h"
#include "app/MainWindowState.h"
#include "app/QuorvaneVersion.h"
#include "app/StartupSequence.h"
#include "sync/SyncDriver.h"

#include <QDate>
#include <QVariant>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace qv {

class TDataModule1;
class TSyncRun;
namespace ui {
class Prompts;
}

// --- rights of the controls (first show) ---
struct TDroitsFenetre {
  bool RelevesActif = false;   // "Releves bancaires", "Cartes": levels 6 to 9
  bool CartesActif = false;
  bool SynchroActif = false;   // levels 8 and 9
  bool AjouterCompteVisible = false; // the four level-9 controls
  bool SocieteVisible = false;
  bool UtilisateursVisible = false;
  bool LogsVisible = false;
};
TDroitsFenetre DroitsPourNiveau(int ANiveau);
inline constexpr const char* kHintSynchro = "Synchronisation bancaire - niveaux 8 et 9";

// --- accounts grid ---
struct TColonneConcue {
  const char* Champ;
  const char* Titre;
  int Largeur;
};
// The designed columns, in their order.
const std::vector<TColonneConcue>& ColonnesComptesConcues();
bool ChampCompteVisiblePourNiveau(const std::string& AFieldName, int ANiveau);
// Caption and width of a column generated for a field of T_COMPTES.
std::string TitreColonneGeneree(const std::string& AFieldName);
int LargeurColonneGeneree(const std::string& AFieldName);

enum class TStyleConsentement { Aucun, Orange, Rouge };
// From the stored end of consent: expired red, ending within 10 days orange.
TStyleConsentement StyleConsentement(const QVariant& AValeur, const QDate& AAujourdhui);

// The type or the bank name marks a card account.
bool EstCompteCarteGrille(const std::string& ATypeCompte, const std::string& ANomBanque);
// The bank name alone (last-synchronisation grid).
bool NomBanqueMarqueCarte(const std::string& ANomBanque);

// What a cell of the accounts grid shows: bank placeholders resolved through the banks
// list, numbers in French form, other values as stored.
std::string TexteCelluleCompte(const std::string& AChamp, const QVariant& AValeur);

// Rows of "SELECT * FROM T_COMPTES ORDER BY nom_banque, iban".
struct TTableComptes {
  bool Ouverte = false;
  std::vector<std::string> Champs;
  std::vector<std::vector<QVariant>> Lignes;
  int Colonne(const std::string& AChamp) const; // without regard to case; -1
  QVariant Valeur(int ALigne, const std::string& AChamp) const;
  std::string Texte(int ALigne, const std::string& AChamp) const; // trimmed; "" for NULL or missing
  // What a cell shows: bank names resolved through the banks list, numbers in French form.
  std::string TexteAffiche(int ALigne, int AColonne) const;
};

// --- frame ---
std::string TexteStatutUtilisateur(const TDataModule1* ADm);
// Panel widths of the status bar; ATexteLargeur < 0 while the bar has no window handle.
std::array<int, 3> LargeursStatusBar(int ALargeurClient, int ATexteLargeur);

// --- owner name and initial balance ---
struct TSaisieSociete {
  std::string Nom;
  std::string Solde;
  std::string DateSolde;
};
// The dialog's validator: empty when accepted, else the refusal shown with the dialog kept open.
std::string ValiderSaisieSolde(const TSaisieSociete& ASaisie, const QDate& AAujourdhui);

// --- the window side of the interactive road ---
class TVueFenetrePrincipale : public TVuePrincipale {
public:
  virtual void ViderMemo1() {}
  virtual void EcrireMemo1(const std::string& ALigne) {}
  virtual void ViderMemo2() {}
  virtual void DefinirMemo2(const std::string& ATexte) {}
  virtual void AppliquerDroits(const TDroitsFenetre& ADroits) {}
  virtual void MettreAJourStatutUtilisateur(const std::string& ATexte) {}
  // The banks-list window, modal, over the main window's banks table.
  virtual void AfficherListeBanques(const std::string& AInformation) {}
  // The banks table was refilled while its window is open.
  virtual void BanquesRechargees() {}
  // Lets pending events run once (keeps the window painted).
  virtual void TraiterMessages() {}
  // The three-field dialog; false when cancelled. The validator keeps it open on refusal.
  virtual bool SaisirSocieteEtSolde(TSaisieSociete& ASaisie,
                                    const std::function<std::string(const TSaisieSociete&)>& AValider) {
    return false;
  }
  virtual bool SelectionnerProprietaire(long long& AProprietaireId, std::string& ANom, std::string& AEmail,
                                        const std::string& ADefaultNom, const std::string& ADefaultEmail) {
    return false;
  }
  virtual void OuvrirReleves(const std::string& AIban, bool AHistoriqueComplet) {}
  virtual void OuvrirCartes(const std::string& AIban) {}
  virtual void OuvrirLogs() {}
  virtual void OuvrirUtilisateurs() {}
  virtual void OuvrirCGV() {}
  virtual bool AfficherMiseAJour(const std::string& AVersionActuelle, const std::string& AVersionDisponible,
                                 const std::string& ANouveautes) {
    return false;
  }
  // Closes the main window (idle close).
  virtual void FermerFenetrePrincipale() {}
};

class TControleurPrincipal {
public:
  TControleurPrincipal(TDataModule1& ADm, TEtatFenetrePrincipale& AEtat, TSyncRun& ASync,
                       TVueFenetrePrincipale& AVue, ui::Prompts& APrompts, TInactivite& AInactivite);
  ~TControleurPrincipal();
  TControleurPrincipal(const TControleurPrincipal&) = delete;
  TControleurPrincipal& operator=(const TControleurPrincipal&) = delete;

  // --- start and frame ---
  void FormShow();
  bool ExigerEmailRapportSociete();
  void MettreAJourTitreApplication();
  std::string TitreCourant() const { return FTitre; }
  // One tick of the idle-close timer; true when the window was asked to close.
  bool TimerInactiviteTick(const TEtatRepos& AEtat);

  // --- accounts grid ---
  void RafraichirFenetreComptes();
  const TTableComptes& Comptes() const { return FComptes; }
  TStyleConsentement StyleLigne(int ALigne) const;
  // Double-click on a row; ABoutonGauche false does nothing. True when handled.
  bool DoubleClicCompte(int ALigne, bool ABoutonGauche);
  void BtnRenseignerSocieteClick(int ALigne);

  // --- last-synchronisation panel ---
  struct TStatutSync {
    std::string Texte = "Aucune synchronisation effectuee";
    bool Vert = false;
  };
  TStatutSync StatutSync() const;
  MemTable<TDerniereSyncCompte>& DerniereSync() { return FDerniereSync; }
  void ChargerDerniereSync();
  void DoubleClicDerniereSync(int ALigne);

  // --- toolbar ---
  void BtnRelevesClick();
  void BtnCartesClick();
  void BtnLogsModalClick();
  void BtnUtilisateursQuorvaneClick();
  void BtnCGVClick();
  void BtnSocieteClick();

  // --- accounts and synchronisation buttons ---
  void Button9Click();
  void Button4Click();

  // --- service actions ---
  void Button1Click();
  void BtnResetCacheBanquesClick();
  void Button2Click();
  void Button3Click(int ALigne);

  // Log line "INFO" and the text pane.
  void Log(const std::string& AMessage);

  // The token fetched by the token button and the accounts button.
  const std::string& btoken() const { return Fbtoken; }
  bool ControleVersionEffectue() const { return FControleVersionEffectue; }

private:
  void AvecSuspension(const std::function<void()>& AAction);
  // Every action of the window needs a level from 6 to 9 as the users table holds it now
  // (a deactivated or deleted account has none); AQuoi names it in the refusal.
  bool SessionPermise(const std::string& AQuoi);

  TDataModule1& FDm;
  TEtatFenetrePrincipale& FEtat;
  TSyncRun& FSync;
  TVueFenetrePrincipale& FVue;
  ui::Prompts& FPrompts;
  TInactivite& FInactivite;

  TTableComptes FComptes;
  MemTable<TDerniereSyncCompte> FDerniereSync;
  std::string Fbtoken;
  std::string FTitre;
  bool FControleVersionEffectue = false;
};

} // namespace qv
