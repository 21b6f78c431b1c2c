#include "app/InteractiveRun.h"

#include "app/ApplicationQuorvane.h"
#include "app/CommandMode.h"
#include "app/MainWindow.h"
#include "app/ReglagesManquants.h"
#include "app/SplashQuorvane.h"
#include "app/UpdateWindow.h"
#include "platform/InstallationSettings.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "store/TexteErreur.h"
#include "ui/AttenteSansBlocage.h"
#include "ui/Controls.h"
#include "ui/EnvoiSansBlocage.h"
#include "ui/Prompts.h"
#include "windows/ConnexionQuorvane.h"
#include "windows/FenetresStore.h"
#include "windows/GestionUtilisateurs.h"
#include "windows/UBridgeProprietaires.h"
#include "windows/UCartesBancairesModal.h"
#include "windows/ULogsModal.h"
#include "windows/URelevesBancairesModal.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

namespace qv {

TFenetresAnnexes FenetresAnnexesQuorvane(TDataModule1& ADm, ui::Prompts& APrompts) {
  TFenetresAnnexes f;
  f.Connexion = [&ADm](QWidget*, TOxbUtilisateur& AUtilisateur) {
    return TConnexionQuorvane::Executer(ConnectionOf(ADm), AUtilisateur);
  };
  ui::Prompts* prompts = &APrompts;
  f.Releves = [&ADm, prompts](QWidget* AOwner, const std::string& AIban, bool AHistoriqueComplet) {
    TFormRelevesBancairesModal::Executer(AOwner, ADm, AIban, AHistoriqueComplet, prompts);
  };
  f.Cartes = [&ADm, prompts](QWidget* AOwner, const std::string& AIban) {
    TFormCartesBancairesModal::Executer(AOwner, ADm, AIban, prompts);
  };
  f.Logs = [&ADm, prompts](QWidget* AOwner) { TFormLogsModal::Executer(AOwner, ADm, prompts); };
  f.Utilisateurs = [&ADm](QWidget*) {
    TGestionUtilisateurs::Ouvrir(ConnectionOf(ADm), ADm.user_courant_login, ADm.NiveauUtilisateurActuel());
  };
  f.Proprietaire = [&ADm, prompts](QWidget*, long long& AId, std::string& ANom, std::string& AEmail,
                                   const std::string& ADefaultNom, const std::string& ADefaultEmail) {
    return TFormBridgeProprietaires::SelectionnerProprietaire(ConnectionOf(ADm), AId, ANom, AEmail, ADefaultNom,
                                                              ADefaultEmail, prompts);
  };
  f.MiseAJour = [](QWidget* AOwner, const std::string& AActuelle, const std::string& ADisponible,
                   const std::string& ANouveautes) {
    return AfficherMiseAJour(AOwner, AActuelle, ADisponible, ANouveautes);
  };
  return f;
}

namespace {

// A settings file copied from the template and never filled in: what to fill in, where, and the
// start ends there rather than fail later on a service it cannot name.
bool ReglagesRenseignes(TDataModule1& ADm, ui::Prompts& APrompts, const std::function<void()>& AAvantMessage) {
  std::error_code ec;
  std::filesystem::path fichier = ADm.chemin_data / "installation.ini";
  fichier = std::filesystem::absolute(fichier, ec).lexically_normal();
  const std::string texte = TexteReglagesManquants(fichier, Installation());
  if (texte.empty()) return true;
  ADm.LogOperation("PROGRAMME", "Demarrage arrete : reglages a renseigner dans " + fichier.string(), "ECHEC",
                   "Application");
  std::fprintf(stderr, "Quorvane : %s\n", ReplaceAll(texte, "\r\n", "\n").c_str());
  std::fflush(stderr);
  if (AAvantMessage) AAvantMessage();
  APrompts.Warning(texte);
  return false;
}

} // namespace

bool CreerModuleDonnees(TDataModule1& ADm, ui::Prompts& APrompts, const std::function<void()>& AAvantMessage) {
  try {
    ADm.DataModuleCreate();
  } catch (const std::exception& e) {
    // A database or settings file that cannot be used: nothing after it could work. Said on
    // standard error for whoever started the program, and in a window.
    const std::string texte = TexteErreur(e);
    if (!dynamic_cast<const TErreurDemarrage*>(&e))
      ADm.LogOperation("PROGRAMME", "Erreur au demarrage : " + texte, "ECHEC", "Application");
    std::fprintf(stderr, "Quorvane : %s\n", texte.c_str());
    std::fflush(stderr);
    if (AAvantMessage) AAvantMessage();
    APrompts.Error(texte);
    return false;
  }
  return ReglagesRenseignes(ADm, APrompts, AAvantMessage);
}

int RunInteractive(int argc, char** argv) {
  TApplicationQuorvane application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  ui::ApplyFrenchLook(application);
  // Mails leave on a worker thread while the windows keep answering.
  ui::EnvoiSansBlocage envoiSansBlocage;
  // A request waiting before a new try shows a box and takes no input meanwhile.
  ui::AttenteSansBlocage attenteSansBlocage;
  ui::Prompts& prompts = ui::CurrentPrompts();

  auto splash = std::make_unique<TSplashQuorvane>();
  splash->show();
  splash->Etat("Initialisation de Quorvane...", 10);
  splash->Etat("Ouverture de la base locale...", 30);

  TDataModule1 dm;
  application.Signaler(
      [&dm](const std::string& AMessage) { dm.LogOperation("PROGRAMME", AMessage, "ECHEC", "Application"); }, &prompts);
  std::unique_ptr<TForm2> form;
  bool suite = false;
  if (!CreerModuleDonnees(dm, prompts, [&splash] { splash.reset(); })) {
    application.Signaler({}, nullptr);
    return 1;
  }
  // The terms and company windows, for the cores that open them.
  EnregistrerFenetresStore(dm, &prompts);
  // An error a window stopped: its whole text in the log, the box says it in French.
  const ui::GuardedErrorLog journalFenetres(
      [&dm](const std::string& ATexte) { dm.LogOperation("PROGRAMME", "Erreur : " + ATexte, "ECHEC", "Fenetre"); });
  try {
    form = std::make_unique<TForm2>(dm, prompts, FenetresAnnexesQuorvane(dm, prompts));
    suite = form->FormCreate();
  } catch (const std::exception& e) {
    prompts.Error(TexteErreur(e));
  }
  splash->Etat("Chargement de l'interface...", 90);
  splash.reset();

  int code = 0;
  if (form && suite && !form->Etat().Termine) {
    form->showMaximized();
    application.exec();
  }
  if (form) code = form->Etat().ExitCode;
  form.reset();
  RetirerFenetresStore();
  application.Signaler({}, nullptr); // the data module goes first
  return StatutSortieProcessus(code);
}

} // namespace qv
