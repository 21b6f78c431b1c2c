/*
 * Takes one bank synchronisation from the rights check to the report mail. LancerSynchro passes
 * three gates in turn (user level, the in-process flag, the machine-wide lock), and a run stopped
 * at one of them returns without a report. Past the lock, its work ends in one common tail that
 * mails the report, clears the flag and frees the lock. The outcome travels in resultat and
 * detail, which the steps overwrite and the tail reads. Boxes go through the view and are silenced
 * for an automatic run, while the log is written either way.
 */
#include "app/SyncRun.h"

#include "platform/Clock.h"
#include "platform/MachineLock.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "store/OKMail.h"
#include "sync/Accounts.h"
#include "sync/BridgeClient.h"
#include "sync/Providers.h"
#include "sync/SyncDriver.h"
#include "store/TexteErreur.h"

#include <stdexcept>
#include <vector>

namespace qv {

namespace {

constexpr const char* kSource = "Form2";

// An empty list gives an empty text, which the end of the run relies on when it decides whether a
// line break is needed between two groups of alerts.
std::string TexteListe(const std::vector<std::string>& ALignes) { return Trim(Join(ALignes, "\r\n")); }

} // namespace

void TSyncRun::Montrer(bool AAutomatique, const std::string& AMessage) {
  if (!AAutomatique) FVue.AfficherMessage(AMessage);
}

void TSyncRun::Avertir(bool AAutomatique, const std::string& AMessage) {
  if (!AAutomatique) FVue.AfficherAvertissement(AMessage);
}

// Tests the same state flag that decides whether LancerSynchro opens the progress window, not
// AAutomatique, so steps are forwarded only in the mode that has a window to show them.
void TSyncRun::SyncProgressHandler(const std::string& AEtape) {
  if (FEtat.FModeSynchroCommande) return;
  FVue.MajFenetreSync(AEtape);
}

void TSyncRun::ReinitialiserEcranExport() {
  if (FDm.FDMemTableExport.active) FDm.FDMemTableExport.EmptyDataSet();
  if (FDm.kMemetablerecapcomptesexport.active) FDm.kMemetablerecapcomptesexport.EmptyDataSet();
  // The view is reset after the two tables are emptied, so the size noted here is the source's row
  // count at that point, or 0 without a source. Tables and views that are not active are left as
  // they are.
  TExportFinal& vue = FDm.KBMemTableExportFinal;
  if (vue.active) {
    vue.order.clear();
    vue.kept.clear();
    vue.sourceSize = vue.source ? vue.source->size() : 0;
  }
}

bool TSyncRun::LancerSynchro(bool AAutomatique) {
  // Taken before the checks and the lock, so the start time in the report covers them too.
  const QDateTime debut = Now();
  std::string detail = "Synchronisation non executee";
  bool resultat = false;

  // Level 7 is refused and level 8 goes on. The test comes before the lock, so a refusal is logged
  // but sends no report.
  if (FDm.NiveauUtilisateurActuel() < 8) {
    FDm.LogOperation("DROITS",
                     "Synchronisation refusee pour " + FDm.user_courant_login + " (niveau " +
                         std::to_string(FDm.user_courant_niveau) + ")",
                     "REFUSE", "Form2.LancerSynchro");
    Avertir(AAutomatique, "Synchronisation reservee aux niveaux 8 et 9.");
    return false;
  }
  // Stops a second start on this object while a run is still going. It answers false, unlike the
  // case below where another instance holds the machine lock.
  if (FSyncEnCours) {
    FDm.LogOperation("SYNCHRO", "Synchronisation deja en cours - ignoree", "INFO", kSource);
    return false;
  }

  // The lock object releases and closes the file on every way out, exceptions included.
  MachineLock verrou;
  std::string erreur;
  if (!verrou.Create(erreur)) {
    const std::string texte = "Impossible de creer le verrou global de synchronisation : " + erreur;
    FDm.LogOperation("SYNCHRO", texte, "ECHEC", kSource);
    Avertir(AAutomatique, texte);
    return false;
  }

  bool verrouAcquis = false;
  // Busy returns true because the other instance is doing the work, so the caller sees a skipped
  // run as a success. Abandoned means the lock is now held here although its last holder never
  // released it; the run then goes on as with Acquired.
  switch (verrou.TryAcquire(erreur)) {
  case TMachineLockResult::Busy:
    FDm.LogOperation("SYNCHRO", "Synchronisation ignoree : une autre instance Quorvane synchronise deja", "INFO",
                     kSource);
    Avertir(AAutomatique, "Une synchronisation est deja en cours dans une autre instance Quorvane.");
    return true;
  case TMachineLockResult::Error: {
    const std::string texte = "Erreur pendant l'attente du verrou global : " + erreur;
    FDm.LogOperation("SYNCHRO", texte, "ECHEC", kSource);
    Avertir(AAutomatique, texte);
    return false;
  }
  case TMachineLockResult::Abandoned:
    verrouAcquis = true;
    FDm.LogOperation("SYNCHRO", "Verrou global recupere apres l'arret anormal d'une autre instance", "INFO",
                     kSource);
    break;
  case TMachineLockResult::Acquired:
    verrouAcquis = true;
    FDm.LogOperation("SYNCHRO", "Verrou global de synchronisation acquis", "OK", kSource);
    break;
  }

  // Lines of an earlier run that ended without its report go into this one's.
  int sansRapport = 0;
  // Has to be read before this run stores anything, because the report adds this count to the
  // run's own total: 3 lines left over and 5 new ones are reported as 8. If the read fails the
  // count stays 0 and the run goes on.
  try {
    sansRapport = EcrituresSansRapport(FDm);
  } catch (const std::exception& e) {
    FDm.LogOperation("RAPPORT_SYNC", std::string("Lignes sans rapport illisibles : ") + e.what(), "ECHEC", kSource);
  }

  // Every wait before a new try of this run's requests comes out of one budget.
  NouveauBudgetAttentes(FDm);
  // Suspended here and resumed in the common tail, like the flag set next. No return may be added
  // in between, or the inactivity watch would stay suspended and later runs would be refused as
  // already in progress.
  FVue.SuspendreInactivite();
  FSyncEnCours = true;
  FDm.FTotalNouvellesEcritures = 0;
  const bool avecFenetre = !FEtat.FModeSynchroCommande;
  if (avecFenetre) {
    FVue.AfficherFenetreSync();
    FVue.MajFenetreSync("Obtention du token Bridge...");
  }

  bool consentementsVerifies = false;
  std::string alertes;
  std::vector<std::string> alertesComptes; // accounts the service stopped listing this run
  try {
    // Banks list: the synchronisation names banks from it.
    TListeBanques& banques = FEtat.FDMemTable1;
    // The list has to be attached before the load, since the test after ChargerProvidersAvecCache
    // looks at this very table to learn whether the load worked.
    if (ListeBanques() != &banques) AttacherListeBanques(&banques);
    if (!banques.active) {
      FDm.LogOperation("PROVIDERS", "Initialisation des providers avant synchronisation", "DEBUT", kSource);
      ChargerProvidersAvecCache(FDm, 7);
    }
    // Caught by the outer handler below, which logs it, warns and still lets the report leave.
    if (!banques.active) throw std::runtime_error("Impossible d'ouvrir la table memoire des providers");
    FDm.LogOperation("PROVIDERS",
                     "Providers prets pour synchronisation : " + std::to_string(banques.RecordCount()), "OK",
                     kSource);

    // Done before the token is requested, so a run that stops for want of a token has already
    // emptied the export tables.
    ReinitialiserEcranExport();

    // Edit2 goes in as the current token and takes the result back, so the next run starts from
    // it. A result made only of blanks counts as missing once trimmed.
    FEtat.Edit2 = ObtenirTokenBridge(FDm, FEtat.Edit2, FEtat.Edit1);
    const std::string token = Trim(FEtat.Edit2);
    // A missing token is not thrown: resultat is still false, detail carries the reason, and the
    // consent check is left to the tail.
    if (token.empty()) {
      detail = "Token Bridge manquant ou impossible a rafraichir";
      FDm.LogOperation("SYNCHRO", "Synchronisation annulee : " + detail, "ECHEC", kSource);
      Avertir(AAutomatique, detail);
    } else {
      FVue.CurseurSablier();
      try {
        FDm.LogOperation("SYNCHRO",
                         std::string("Lancement synchronisation bancaire") +
                             (AAutomatique ? " (automatique)" : " (manuelle)"),
                         "DEBUT", kSource);
        const TBilanSynchro bilan = synchroniser_tout(FDm, token, kLignesMaxSynchro);
        alertesComptes = bilan.AlertesComptes;
        std::string nouvelles =
            std::to_string(FDm.FTotalNouvellesEcritures) + " nouvelle(s) ecriture(s) ajoutee(s).";
        // Lines already in the books that the bank changed, lines without a date: named.
        for (const std::string& r : bilan.Remarques) nouvelles += "\r\n" + r;
        if (bilan.Succes) {
          resultat = true;
          detail = "Synchronisation terminee. " + nouvelles;
          FDm.LogOperation("SYNCHRO", "Synchronisation bancaire terminee", "OK", kSource);
        } else {
          // An incomplete fetch is reported as a failure, never as a completed run.
          resultat = false;
          // With a Detail of "X" and 3 new lines this gives "X. 3 nouvelle(s) ecriture(s)
          // ajoutee(s).", followed by the remarks. Lines added before the failure are thus still
          // announced.
          detail = (bilan.Detail.empty() ? std::string("Synchronisation incomplete") : bilan.Detail) + ". " +
                   nouvelles;
          FDm.LogOperation("SYNCHRO", detail, "ECHEC", kSource);
        }
      } catch (...) {
        // The cursor and the progress window are put back before the exception goes on, because
        // the outer handler may open a warning box.
        FVue.CurseurNormal();
        if (avecFenetre) FVue.FermerFenetreSync();
        throw;
      }
      FVue.CurseurNormal();
      if (avecFenetre) FVue.FermerFenetreSync();

      if (avecFenetre) {
        FVue.RafraichirFenetreComptes();
        FVue.AfficherStatutSync();
      }

      std::vector<std::string> liste;
      // Runs after an incomplete synchronisation as well as a complete one. The flag is set only
      // once the call has returned, so an exception here makes the tail try the check again.
      VerifierExpirationConsentements(FDm, &liste, IbansNotesPlusListes(FDm));
      consentementsVerifies = true;
      alertes = TexteListe(liste);
      if (!liste.empty()) {
        detail += " " + std::to_string(liste.size()) + " consentement(s) DSP2 a renouveler.";
        Avertir(AAutomatique, "Consentements DSP2 a renouveler :\r\n\r\n" + alertes);
      }
      if (resultat)
        Montrer(AAutomatique, detail);
      else
        Avertir(AAutomatique, detail);
    }
  } catch (const std::exception& e) {
    resultat = false;
    detail = std::string("Erreur de synchronisation : ") + TexteErreur(e);
    FDm.LogOperation("SYNCHRO", detail, "ECHEC", kSource);
    Avertir(AAutomatique, detail);
  } catch (...) {
    resultat = false;
    detail = "Erreur de synchronisation : erreur inconnue";
    FDm.LogOperation("SYNCHRO", detail, "ECHEC", kSource);
    Avertir(AAutomatique, detail);
  }

  // End of every run that took the lock: the report leaves before the lock is released.
  if (avecFenetre) FVue.FermerFenetreSync();
  // Reached without a check when the token was missing or something threw. It has its own try, so
  // a failure here costs the report its consent alerts but not its sending.
  if (!consentementsVerifies) {
    try {
      std::vector<std::string> liste;
      VerifierExpirationConsentements(FDm, &liste, IbansNotesPlusListes(FDm));
      alertes = TexteListe(liste);
    } catch (const std::exception& e) {
      FDm.LogOperation("CONSENTEMENT", std::string("Controle des consentements impossible : ") + e.what(), "ECHEC",
                       kSource);
    }
  }
  try {
    std::string detailRapport = detail;
    if (sansRapport > 0)
      detailRapport += " La synchronisation precedente s'est terminee sans envoyer son rapport : " +
                       std::to_string(sansRapport) + " ecriture(s) enregistree(s) depuis le dernier rapport envoye "
                       "sont comptees ici.";
    if (!FDm.JournalPerdu().empty()) detailRapport += " " + FDm.JournalPerdu();
    // The mail leaves without freezing the window (the installed waiter); the log is
    // written here, on this thread, once it is over.
    std::string erreurRapport;
    // An account no longer listed is told through the alerts, which mark the subject.
    if (!alertesComptes.empty()) alertes = TexteListe(alertesComptes) + (alertes.empty() ? "" : "\r\n" + alertes);
    // The lines are marked as reported only when the mail has left. After a failure they stay
    // unmarked, and the next run counts them through EcrituresSansRapport.
    if (TOKMail::EnvoyerRapportSynchronisation(ConnectionOf(FDm), resultat, FDm.FTotalNouvellesEcritures + sansRapport,
                                               debut, Now(), detailRapport, alertes, erreurRapport, FDm.LogProc()))
      MarquerRapportEnvoye(FDm);
    else if (!erreurRapport.empty())
      Avertir(AAutomatique, "Le rapport de synchronisation n'a pas pu etre envoye : " + erreurRapport);
  } catch (const std::exception& e) {
    // Nothing may stop the release below; the failure is still logged.
    FDm.LogOperation("RAPPORT_SYNC", std::string("Erreur envoi rapport de synchronisation : ") + e.what(), "ECHEC",
                     kSource);
  }
  // Cleared only after the mail, because the window stays responsive while it is sent and a new
  // start in that time must still be refused.
  FSyncEnCours = false;

  FVue.ReprendreInactivite();
  if (verrouAcquis) {
    verrou.Release();
    FDm.LogOperation("SYNCHRO", "Verrou global de synchronisation libere", "OK", kSource);
  }
  verrou.Close();
  return resultat;
}

} // namespace qv
