#pragma once
// TForm2, the main window of an interactive run: the "Traitement" page with the toolbar,
// the service-user row, the text pane, the accounts grid, the last-synchronisation panel,
// the status bar and the idle close. What it does lives in TControleurPrincipal, in the
// creation steps shared with command runs and in the synchronisation run.
#include "app/CommandMode.h"
#include "app/IdleClose.h"
#include "app/MainWindowController.h"
#include "app/MainWindowState.h"
#include "app/StartupSequence.h"
#include "app/SyncRun.h"
#include "ui/DataGrid.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace qv {

class TDataModule1;
class TFenetreSync;
class TFenetreListeBanques;
namespace ui {
class Prompts;
}

// The windows the main window opens, handed in by the program (tests give their own).
struct TFenetresAnnexes {
  std::function<bool(QWidget* AOwner, TOxbUtilisateur& AUtilisateur)> Connexion;
  std::function<void(QWidget* AOwner, const std::string& AIban, bool AHistoriqueComplet)> Releves;
  std::function<void(QWidget* AOwner, const std::string& AIban)> Cartes;
  std::function<void(QWidget* AOwner)> Logs;
  std::function<void(QWidget* AOwner)> Utilisateurs;
  std::function<bool(QWidget* AOwner, long long& AProprietaireId, std::string& ANom, std::string& AEmail,
                     const std::string& ADefaultNom, const std::string& ADefaultEmail)>
      Proprietaire;
  // The update window of the version check; true when the user chose to see it.
  std::function<bool(QWidget* AOwner, const std::string& AActuelle, const std::string& ADisponible,
                     const std::string& ANouveautes)>
      MiseAJour;
};

using TRowCompte = std::vector<QVariant>;

class TForm2 : public QMainWindow, public TVueFenetrePrincipale {
public:
  TForm2(TDataModule1& ADm, ui::Prompts& APrompts, TFenetresAnnexes AFenetres, QWidget* AParent = nullptr);
  ~TForm2() override;

  // The creation steps (login included); false when the run ended there.
  bool FormCreate();
  // The first-show sequence; runs once, posted by the first show.
  void FormShow();
  // The first show will not post FormShow (tests that show the window themselves).
  void MarquerPremierAffichageFait() { FPremierAffichage = false; }

  TEtatFenetrePrincipale& Etat() { return FEtat; }
  TControleurPrincipal& Controleur() { return *FControleur; }
  TSyncRun& Sync() { return FSync; }
  TInactivite& Inactivite() { return FInactivite; }
  QTimer* TimerInactivite() const { return FTimerInactivite; }
  TEtatRepos EtatRepos() const;
  void TimerInactiviteTick();

  // --- controls (tests drive them) ---
  QPushButton* Button1() const { return FButton1; }
  QPushButton* Button2() const { return FButton2; }
  QPushButton* Button3() const { return FButton3; }
  QPushButton* Button4() const { return FButton4; }
  QPushButton* Button9() const { return FButton9; }
  QPushButton* BtnResetCacheBanques() const { return FBtnResetCacheBanques; }
  QToolButton* BtnReleves() const { return FBtnReleves; }
  QToolButton* BtnCartes() const { return FBtnCartes; }
  QToolButton* BtnLogsModal() const { return FBtnLogsModal; }
  QToolButton* BtnSociete() const { return FBtnSociete; }
  QToolButton* BtnCGV() const { return FBtnCGV; }
  QToolButton* BtnUtilisateursQuorvane() const { return FBtnUtilisateursQuorvane; }
  QToolButton* BtnRenseignerSociete() const { return FBtnRenseignerSociete; }
  QLineEdit* Edit1() const { return FEdit1; }
  QPlainTextEdit* Memo1() const { return FMemo1; }
  QPlainTextEdit* Memo2() const { return FMemo2; }
  QStackedWidget* Pages() const { return FPages; }
  QWidget* PageTraitement() const { return FPageTraitement; }
  QWidget* PanelComptes() const { return FPanelpourvoircomptes; }
  ui::DataGridView* GrilleComptes() const { return FGrilleComptes; }
  ui::GridModel<TRowCompte>& ModeleComptes() { return *FModeleComptes; }
  ui::DataGridView* GrilleDerniereSync() const { return FGrilleDerniereSync; }
  ui::GridModel<TDerniereSyncCompte>& ModeleDerniereSync() { return *FModeleDerniereSync; }
  QLabel* LblStatutSync() const { return FLblStatutSync; }
  QLabel* Panneau(int AIndex) const { return FPanneaux[std::size_t(AIndex)]; }
  TFenetreSync* FenetreSync() const { return FFenSync.get(); }
  TListeBanques& ListeBanquesFenetre() { return FEtat.FDMemTable1; }

  // --- TVueFenetrePrincipale ---
  void AfficherMessage(const std::string& AMessage) override;
  void AfficherAvertissement(const std::string& AMessage) override;
  void AfficherFenetreSync() override;
  void MajFenetreSync(const std::string& AEtape) override;
  void FermerFenetreSync() override;
  void RafraichirFenetreComptes() override;
  void AfficherStatutSync() override;
  void CurseurSablier() override;
  void CurseurNormal() override;
  void SuspendreInactivite() override { FInactivite.SuspendreInactivite(); }
  void ReprendreInactivite() override { FInactivite.ReprendreInactivite(); }
  void DefinirTitre(const std::string& ATitre) override;
  bool Connexion(TOxbUtilisateur& AUtilisateur) override;
  void ViderMemo1() override;
  void EcrireMemo1(const std::string& ALigne) override;
  void ViderMemo2() override;
  void DefinirMemo2(const std::string& ATexte) override;
  void AppliquerDroits(const TDroitsFenetre& ADroits) override;
  void MettreAJourStatutUtilisateur(const std::string& ATexte) override;
  void AfficherListeBanques(const std::string& AInformation) override;
  void BanquesRechargees() override;
  void TraiterMessages() override;
  bool SaisirSocieteEtSolde(TSaisieSociete& ASaisie,
                            const std::function<std::string(const TSaisieSociete&)>& AValider) override;
  bool SelectionnerProprietaire(long long& AProprietaireId, std::string& ANom, std::string& AEmail,
                                const std::string& ADefaultNom, const std::string& ADefaultEmail) override;
  void OuvrirReleves(const std::string& AIban, bool AHistoriqueComplet) override;
  void OuvrirCartes(const std::string& AIban) override;
  void OuvrirLogs() override;
  void OuvrirUtilisateurs() override;
  void OuvrirCGV() override;
  bool AfficherMiseAJour(const std::string& AVersionActuelle, const std::string& AVersionDisponible,
                         const std::string& ANouveautes) override;
  void FermerFenetrePrincipale() override;

  // The accounts grid's current row in the controller's table; -1 when none.
  int LigneCompteCourante() const;
  // Lines written to the text pane by TForm2.Log.
  void Log(const std::string& AMessage) { FControleur->Log(AMessage); }

protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
  void ConstruirePage();
  void InitialiserBoutonsModaux(QWidget* ABarre);
  void InitialiserUIQuorvane03(QWidget* APage);
  void InitialiserGrilleComptes(QWidget* AZone);
  void ConfigurerColonnesComptes();
  void AjusterStatusBarPrincipal();
  void InitialiserInactivite();
  void MiroirEdits();
  // A close asked while a synchronisation runs: refused, said in a box that does not wait.
  void RefuserFermeture();
  // Runs a handler so that no exception reaches the event loop.
  void Garde(const char* ASource, const std::function<void()>& AAction);

  TDataModule1& FDm;
  ui::Prompts& FPrompts;
  TFenetresAnnexes FFenetres;

  TEtatFenetrePrincipale FEtat;
  TInactivite FInactivite;
  TSyncRun FSync;
  TCommandMode FMode;
  TStartupSequence FStartup;
  std::unique_ptr<TControleurPrincipal> FControleur;
  std::unique_ptr<TFiltreActivite> FFiltreActivite;

  QStackedWidget* FPages = nullptr;
  QWidget* FPageTraitement = nullptr;
  QPushButton* FButton1 = nullptr;
  QPushButton* FButton2 = nullptr;
  QPushButton* FButton3 = nullptr;
  QPushButton* FButton4 = nullptr;
  QPushButton* FButton9 = nullptr;
  QPushButton* FBtnResetCacheBanques = nullptr;
  QToolButton* FBtnReleves = nullptr;
  QToolButton* FBtnCartes = nullptr;
  QToolButton* FBtnLogsModal = nullptr;
  QToolButton* FBtnSociete = nullptr;
  QToolButton* FBtnCGV = nullptr;
  QToolButton* FBtnUtilisateursQuorvane = nullptr;
  QToolButton* FBtnRenseignerSociete = nullptr;
  QLineEdit* FEdit1 = nullptr;
  QPlainTextEdit* FMemo1 = nullptr;
  QPlainTextEdit* FMemo2 = nullptr;
  QWidget* FPanelComptesActions = nullptr;
  QWidget* FPanelpourvoircomptes = nullptr;
  ui::DataGridView* FGrilleComptes = nullptr;
  ui::GridModel<TRowCompte>* FModeleComptes = nullptr;
  std::vector<std::string> FChampsColonnes; // fields the grid's columns were built for
  QWidget* FPnlSync = nullptr;
  QLabel* FLblEtapeSync = nullptr;
  QProgressBar* FProgressSync = nullptr;
  QWidget* FPnlDerniereSync = nullptr;
  QLabel* FLblStatutSync = nullptr;
  ui::DataGridView* FGrilleDerniereSync = nullptr;
  ui::GridModel<TDerniereSyncCompte>* FModeleDerniereSync = nullptr;
  std::array<QLabel*, 3> FPanneaux{};
  QTimer* FTimerInactivite = nullptr;
  std::unique_ptr<TFenetreSync> FFenSync;
  TFenetreListeBanques* FFenetreBanques = nullptr; // while the banks window is open
  int FCurseurs = 0;                               // override cursors pushed
  bool FClicSynchro = false;                       // from the synchronise click to the end of its run
  QPointer<QWidget> FRefusFermeture;               // the box of a refused close, while shown
  bool FPremierAffichage = true;
};

} // namespace qv
