#include "app/StartupSequence.h"

#include "app/CommandLine.h"
#include "app/CommandMode.h"
#include "app/MainIni.h"
#include "app/QuorvaneVersion.h"
#include "app/SyncRun.h"
#include "export/ExportsEnCours.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "store/QuorvaneCGV.h"
#include "store/Utools.h"
#include "sync/BridgeClient.h"
#include "store/TexteErreur.h"

#include <QRandomGenerator>
#include <QString>

#include <stdexcept>

namespace qv {

namespace {
constexpr const char* kSourceCreation = "Form2.FormCreate";
constexpr const char* kUtilisateurExiste = "Cet utilisateur Bridge existe deja.";
} // namespace

std::string NouvelIdentifiantUtilisateurBridge() {
  static const char kHex[] = "0123456789ABCDEF";
  std::string id = "QUORVANE-";
  // The low 4 bits pick one of 16 digits with equal chance; 20 digits carry 80 random bits, which
  // makes a repeated id very unlikely.
  for (int i = 0; i < 20; ++i) id += kHex[QRandomGenerator::system()->generate() & 0xF];
  return id;
}

int TStartupSequence::CodeRefusCommande() const { return ModeExportCommandeDemande() ? -1 : 1; }

// An interactive run ends with 0 even after a refusal, since the person has seen the message; a
// command run passes its code on to whoever launched it.
void TStartupSequence::FinDeRun(int ACodeCommande) { FEtat.Terminer(FEtat.ModeCommande() ? ACodeCommande : 0); }

int TStartupSequence::MessageAPoster() const {
  // Synchronisation is tested first, so it wins if both flags are set.
  if (FEtat.FModeSynchroCommande) return kWMSynchroCommande;
  if (FEtat.FModeExportCommande) return kWMExportCommande;
  return 0;
}

bool TStartupSequence::FormCreate() {
  FEtat.FModeSynchroCommande = ModeSynchroCommandeDemande();
  FEtat.FModeExportCommande = ModeExportCommandeDemande();
  FEtat.FDebutCreation = Now();
  try {
    return Etapes();
  } catch (const std::exception& e) {
    // Nothing after a failed step runs, least of all with the provisional user.
    const std::string texte = std::string("Erreur au demarrage : ") + TexteErreur(e);
    FDm.LogOperation("PROGRAMME", texte, "ECHEC", kSourceCreation);
    if (FEtat.ModeCommande())
      FMode.EnvoyerRapportEchecCommande("Commande refusee : " + texte, FEtat.FDebutCreation);
    else
      FVue.AfficherMessage(texte);
    EffacerCodeArgumentsProgramme();
    FinDeRun(CodeRefusCommande());
    return false;
  }
}

bool TStartupSequence::Etapes() {
  initialise_prog();

  if (FEtat.ModeCommande()) {
    std::string erreur;
    const bool accepte = FMode.VerifierCodeSecuriteCommande(erreur);
    EffacerCodeArgumentsProgramme();
    if (!accepte) {
      FDm.LogOperation("SECURITE_COMMANDE", erreur, "REFUSE", kSourceCreation);
      FMode.EnvoyerRapportEchecCommande(erreur, FEtat.FDebutCreation);
      FinDeRun(CodeRefusCommande());
      return false;
    }
    FDm.LogOperation("SECURITE_COMMANDE", "Authentification console acceptee", "OK", kSourceCreation);
  }

  // An export killed half-way is finished or undone before anything reads its lines again.
  try {
    for (const std::string& fait : ReprendreExportsInterrompus(FDm.Db()))
      FDm.LogOperation("EXPORT", fait, "OK", kSourceCreation);
  } catch (const std::exception& e) {
    // Tried again before the next export writes anything.
    FDm.LogOperation("EXPORT", std::string("Reprise des exports interrompus impossible : ") + TexteErreur(e), "ECHEC",
                     kSourceCreation);
  }

  FInactiviteMinutes = ConfigurerInactiviteDepuisIni(FDm);

  // The banks list belongs to the window; the data module fills it through this link.
  AttacherListeBanques(&FEtat.FDMemTable1);
  FDm.FOnSyncProgress = [this](const std::string& AEtape) { FSync.SyncProgressHandler(AEtape); };

  // The company's service user, then the terms of sale, in both modes.
  std::string idBridge, erreur, operation, message;
  bool ok = AssurerUtilisateurBridgeSociete(idBridge, erreur);
  if (ok) {
    FEtat.Edit1 = idBridge;
    FDm.utilisateur_token_soc = idBridge;
    ok = TQuorvaneCGV::Assurer(ConnectionOf(FDm), !FEtat.ModeCommande(), message);
    if (!ok) operation = "CGV";
  } else {
    operation = "UTILISATEUR_BRIDGE";
    message = erreur;
  }
  if (!ok) {
    if (!FEtat.ModeCommande()) FVue.AfficherMessage(message);
    FDm.LogOperation(operation, message, "ECHEC", kSourceCreation);
    if (FEtat.ModeCommande()) FMode.EnvoyerRapportEchecCommande("Commande refusee : " + message, FEtat.FDebutCreation);
    FinDeRun(CodeRefusCommande());
    return false;
  }
  FDm.LogOperation("UTILISATEUR_BRIDGE", message + " | user_bridge=" + idBridge, "OK", kSourceCreation);

  if (FEtat.ModeCommande()) {
    FDm.user_courant_id = 0;
    FDm.user_courant_login = kLoginCommande;
    FDm.user_courant_nom = "Commande silencieuse";
    FDm.user_courant_niveau = 9;
    FDm.user_courant_droits = "SYSTEM";
    FDm.user_courant_session = false;
  } else {
    TOxbUtilisateur utilisateur;
    if (!FVue.Connexion(utilisateur)) {
      FDm.LogOperation("CONNEXION", "Fermeture avant authentification Quorvane", "ANNULE", "Form2");
      FinDeRun(0);
      return false;
    }
    FDm.user_courant_id = utilisateur.Id;
    FDm.user_courant_login = utilisateur.Login;
    FDm.user_courant_nom = utilisateur.Nom;
    FDm.user_courant_niveau = utilisateur.Niveau;
    FDm.user_courant_droits = utilisateur.Droits;
    FDm.user_courant_session = true;
  }

  MettreAJourTitreApplication();
  FVue.CurseurNormal();
  return true;
}

namespace {

// The first company's row and its stored service-user id (trimmed; ABrut: as stored, empty
// for NULL); false without a row.
bool LireUtilisateurSociete(SQLite::Database& ADb, std::int64_t& ASociete, std::string& AId,
                            std::string* ABrut = nullptr) {
  SQLite::Statement q(ADb, "SELECT societe_id, bridge_external_user_id FROM T_IDENTIFICATION_SOCIETE "
                           "ORDER BY societe_id LIMIT 1");
  if (!q.executeStep()) return false;
  ASociete = q.getColumn(0).getInt64();
  const std::string brut = q.getColumn(1).isNull() ? std::string() : q.getColumn(1).getString();
  AId = Trim(brut);
  if (ABrut) *ABrut = brut;
  return true;
}

} // namespace

bool TStartupSequence::AssurerUtilisateurBridgeSociete(std::string& AId, std::string& AErreur) {
  AErreur.clear();
  AId = Trim(FDm.utilisateur_token_soc);
  if (!AId.empty()) return true;
  // Without a company row there is nobody to create yet (a new installation); another copy
  // started at the same time may have stored the id since this one read the company.
  std::int64_t societe = 0;
  if (!LireUtilisateurSociete(FDm.Db(), societe, AId) || !AId.empty()) return true;

  const std::string nouveau = NouvelIdentifiantUtilisateurBridge();
  std::string erreur, uuid;
  if (!CreerUtilisateurBridgeSiAbsent(FDm, nouveau, erreur, &uuid) && erreur != kUtilisateurExiste) {
    AErreur = erreur;
    return false;
  }
  {
    // Copies starting together each create a user: the first to store its id wins, under
    // the write lock, and the others take that one.
    SQLite::Transaction tx(FDm.Db(), SQLite::TransactionBehavior::IMMEDIATE);
    std::string stocke, brut;
    LireUtilisateurSociete(FDm.Db(), societe, stocke, &brut);
    if (stocke.empty()) {
      SQLite::Statement q(FDm.Db(), "UPDATE T_IDENTIFICATION_SOCIETE SET bridge_external_user_id = :id "
                                    "WHERE societe_id = :societe AND COALESCE(bridge_external_user_id, '') = :vide");
      q.bind(":id", nouveau);
      q.bind(":societe", static_cast<int64_t>(societe));
      q.bind(":vide", brut);
      if (q.exec() != 1) throw std::runtime_error("identifiant de l'utilisateur Bridge non enregistre");
      AId = nouveau;
    } else {
      AId = stocke;
    }
    tx.commit();
  }
  if (AId != nouveau) {
    // The user created in vain is deleted by the uuid its creation answered; when it cannot
    // be, it is named so that it can be deleted by hand.
    const bool supprime = SupprimerUtilisateurBridge(FDm, nouveau, uuid);
    FDm.LogOperation("UTILISATEUR_BRIDGE",
                     "Utilisateur Bridge " + nouveau + " cree au service mais non retenu : une autre instance a "
                         "enregistre " + AId + " avant ; " + nouveau +
                         (supprime ? " supprime au service" : " reste au service sans usage"),
                     supprime ? "INFO" : "WARN", kSourceCreation);
  }
  return true;
}

std::string TitreApplication(const std::string& AVersion, const std::string& ARaisonSociale) {
  const std::string societe = Trim(ARaisonSociale).empty() ? "Non renseignee" : Trim(ARaisonSociale);
  return "Quorvane - FileVersion : " + AVersion + " - Societe : " + societe;
}

std::string TitreApplicationCourante(TDataModule1& ADm) {
  std::string raison;
  if (ADm.Connected()) {
    std::string erreur;
    // A successful read also refreshes the session's name. If the read fails or the database is
    // not connected, the title uses the name the session already holds, and the read error is not
    // passed on.
    if (TIdentificationSociete::LireRaisonSociale(ConnectionOf(ADm), raison, erreur))
      ADm.societe_courante_raison = raison;
    else
      raison = ADm.societe_courante_raison;
  } else {
    raison = ADm.societe_courante_raison;
  }
  return TitreApplication(TQuorvaneVersion::VersionExecutable(), raison);
}

std::string TStartupSequence::MettreAJourTitreApplication() {
  const std::string titre = TitreApplicationCourante(FDm);
  FVue.DefinirTitre(titre);
  return titre;
}

} // namespace qv
