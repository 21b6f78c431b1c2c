#pragma once
// The main window's creation steps (FormCreate) without widgets, for both modes: command
// flags, console-code check and failure report, the ini set-up, the company's service
// user, the terms of sale, the identity (command pseudo-user or login) and the title.
// The window builds its own panels around these steps.
#include "app/MainWindowState.h"

#include <string>

namespace qv {

class TDataModule1;
class TCommandMode;
class TSyncRun;

// "Quorvane - FileVersion : <version> - Societe : <name>", "Non renseignee" for no name.
std::string TitreApplication(const std::string& AVersion, const std::string& ARaisonSociale);
// The title for the company record as stored now (the session's name is refreshed from it).
std::string TitreApplicationCourante(TDataModule1& ADm);

inline constexpr const char* kLoginCommande = "COMMANDE_SILENCIEUSE";

class TStartupSequence {
public:
  TStartupSequence(TDataModule1& ADm, TEtatFenetrePrincipale& AEtat, TVuePrincipale& AVue, TCommandMode& AMode,
                   TSyncRun& ASync)
      : FDm(ADm), FEtat(AEtat), FVue(AVue), FMode(AMode), FSync(ASync) {}

  // Runs the creation steps. False when the run ended there (the state holds the exit
  // code); true when it goes on: a command run then posts MessageAPoster().
  bool FormCreate();

  // The private message a command run posts at the end of the creation; 0 interactively.
  int MessageAPoster() const;

  // The company's user at the aggregation service: an id already stored is taken as
  // created; a company without one gets a new id, created at the service and stored.
  bool AssurerUtilisateurBridgeSociete(std::string& AId, std::string& AErreur);

  // "Quorvane - FileVersion : ... - Societe : ...", also passed to the view.
  std::string MettreAJourTitreApplication();

  int InactiviteMinutes() const { return FInactiviteMinutes; }

private:
  bool Etapes();
  void FinDeRun(int ACodeCommande);
  int CodeRefusCommande() const;

  TDataModule1& FDm;
  TEtatFenetrePrincipale& FEtat;
  TVuePrincipale& FVue;
  TCommandMode& FMode;
  TSyncRun& FSync;
  int FInactiviteMinutes = 0;
};

// A new external user id for the company: "QUORVANE-" and 20 upper-case hexadecimal
// digits from the system's secure generator.
std::string NouvelIdentifiantUtilisateurBridge();

} // namespace qv
