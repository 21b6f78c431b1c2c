/*
 * Runs the synchro and export commands without a window, from the check of the console code to the
 * exit status. A posted event starts the handler for the command, which logs the start, does the
 * work, logs the outcome and hands a code to FEtat.Terminer. Synchronisation is delegated to
 * FSync; the export is carried out here, from its arguments to the files written. Failures become
 * log lines and codes, so that no exception reaches the event loop.
 */
#include "app/CommandMode.h"

#include "app/SyncRun.h"
#include "export/CsvExport.h"
#include "export/ExportSelection.h"
#include "export/OfxExport.h"
#include "platform/Clock.h"
#include "platform/MachineLock.h"
#include "platform/Text.h"
#include "store/DataModule.h"
#include "store/IdentificationSociete.h"
#include "sync/SyncDriver.h"
#include "store/TexteErreur.h"

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "Form2";
constexpr const char* kOpExport = "EXPORT_COMMANDE";
// The declared width of the IBAN column.
constexpr std::size_t kLongueurIbanMax = 80;

// Collects the first column of the rows the statement still has to give, trimmed; the statement is
// used up afterwards.
std::vector<std::string> Ibans(SQLite::Statement& q) {
  std::vector<std::string> r;
  while (q.executeStep()) r.push_back(Trim(q.getColumn(0).getString()));
  return r;
}

} // namespace

// Only the low 12 bits of the message are kept, so 0x8001 would give QEvent::User + 1. Two
// messages must differ in those bits to remain distinct events.
QEvent::Type TypeEvenementCommande(int AMessage) {
  // Fixed offsets above QEvent::User stand for the two window messages.
  return QEvent::Type(int(QEvent::User) + (AMessage & 0xFFF));
}

// Fits a result into a one-byte exit status. 255 is kept for failure, so large counts stop at 254:
// -1 gives 255, 12 gives 12 and 300 gives 254.
int StatutSortieProcessus(int ACode) {
  if (ACode < 0) return 255;
  return ACode > 254 ? 254 : ACode;
}

// Must run while the kept arguments still hold the code, hence before
// EffacerCodeArgumentsProgramme. AErreur is set on every refusal and empty on success.
bool TCommandMode::VerifierCodeSecuriteCommande(std::string& AErreur) {
  AErreur.clear();
  const int posSynchro = PositionParametreCommande("synchro");
  const int posExport = PositionParametreCommande("export");
  if (posSynchro > 0 && posExport > 0) {
    AErreur = "Commande refusee : synchro et export ne peuvent pas etre demandes ensemble";
    return false;
  }
  const int pos = posSynchro > 0 ? posSynchro : posExport;
  const auto& args = ArgumentsProgramme();
  if (pos <= 0 || std::size_t(pos + 1) >= args.size()) {
    AErreur = "Commande refusee : code de securite absent";
    return false;
  }
  // The typed code is normalised before its form is checked and before it is compared. A malformed
  // code is refused without reading the stored one, and with the same message as a wrong code, so
  // the text does not tell the two cases apart.
  const std::string saisi = TIdentificationSociete::NormaliserCodeSecuriteConsole(args[std::size_t(pos + 1)]);
  if (!TIdentificationSociete::CodeSecuriteConsoleValide(saisi)) {
    AErreur = "Commande refusee : authentification console invalide";
    return false;
  }
  std::string stocke, erreur;
  if (!TIdentificationSociete::LireCodeSecuriteConsole(ConnectionOf(FDm), stocke, erreur)) {
    AErreur = "Commande refusee : " + erreur;
    return false;
  }
  if (!CodesSecuriteIdentiques(stocke, saisi)) {
    AErreur = "Commande refusee : authentification console invalide";
    return false;
  }
  return true;
}

// A report that cannot be sent is only logged, so the mail problem does not replace the failure
// being reported.
void TCommandMode::EnvoyerRapportEchecCommande(const std::string& ADetail, const QDateTime& ADebut) {
  try {
    EnvoyerRapportSynchronisation(FDm, false, 0, ADebut, Now(), ADetail, {});
  } catch (const std::exception& e) {
    FDm.LogOperation("RAPPORT_COMMANDE", std::string("Envoi du rapport d'echec impossible : ") + TexteErreur(e), "ECHEC",
                     kSource);
  }
}

// Gives 0 on success and 1 on failure. A standard exception is logged and then follows the same
// path as a synchronisation that returned false, so the closing log line is written either way.
void TCommandMode::WMSynchroCommande() {
  bool succes = false;
  try {
    FDm.LogOperation("PROGRAMME", "Demarrage avec le parametre synchro", "DEBUT", kSource);
    const std::string id = Trim(FDm.utilisateur_token_soc);
    // Edit1 keeps its current value when the data module has no identifier to offer.
    if (!id.empty()) FEtat.Edit1 = id;
    succes = FSync.LancerSynchro(true);
  } catch (const std::exception& e) {
    FDm.LogOperation("SYNCHRO", std::string("Erreur inattendue du mode commande : ") + TexteErreur(e), "ECHEC", kSource);
    succes = false;
  }
  if (succes) {
    FDm.LogOperation("PROGRAMME", "Fin du mode synchro : succes", "OK", kSource);
    FEtat.Terminer(0);
  } else {
    FDm.LogOperation("PROGRAMME", "Fin du mode synchro : echec", "ECHEC", kSource);
    FEtat.Terminer(1);
  }
}

// A count of 0 or more is a success, including 0 when nothing was to be exported; -1 is the only
// failure value and is also the starting value of n.
void TCommandMode::WMExportCommande() {
  int n = -1;
  FDm.LogOperation("PROGRAMME", "Demarrage avec le parametre export", "DEBUT", kSource);
  try {
    n = LancerExportCommande();
  } catch (const std::exception& e) {
    FDm.LogOperation(kOpExport, std::string("Erreur inattendue du mode commande : ") + TexteErreur(e), "ECHEC", kSource);
    n = -1;
  }
  if (n < 0) {
    FDm.LogOperation("PROGRAMME", "Fin du mode export : echec", "ECHEC", kSource);
    FEtat.Terminer(-1);
  } else {
    FDm.LogOperation("PROGRAMME", "Fin du mode export : " + std::to_string(n) + " ecriture(s) exportee(s)", "OK",
                     kSource);
    FEtat.Terminer(n);
  }
}

void TCommandMode::TerminerSurErreur(int ACode) { FEtat.Terminer(ACode); }

// Returns the number of entries exported, 0 when the selection is empty, or -1 after logging the
// reason. The arguments, the account and the format are checked before the machine lock is taken,
// and the folder is created only under the lock.
int TCommandMode::LancerExportCommande() {
  TParametresExportCommande p;
  std::string erreur;
  if (!LireParametresExportCommande(ArgumentsProgramme(), p, erreur)) {
    FDm.LogOperation(kOpExport, erreur, "ECHEC", kSource);
    return -1;
  }

  std::string dossier = p.ARepertoire;
  // back() needs a non-empty string, which LireParametresExportCommande guarantees. "/tmp/releves"
  // becomes "/tmp/releves/".
  if (dossier.back() != '/') dossier += '/';

  std::string iban = p.AIban;
  if (!iban.empty()) {
    const std::string saisi = iban;
    // Longer than any stored IBAN (a card's pseudo-IBAN included): nothing to look for, and a
    // search pattern that long is past what the database takes.
    if (saisi.size() > kLongueurIbanMax) {
      FDm.LogOperation(kOpExport, "IBAN ou numero de compte inconnu : " + LeftChars(saisi, kLongueurIbanMax) + "...",
                       "ECHEC", kSource);
      return -1;
    }
    // A complete match is tried first, so a full IBAN is resolved even if it also occurs inside
    // another one. Spaces and dashes are removed from the stored value because the typed one has
    // already lost them.
    SQLite::Statement exact(FDm.Db(), "SELECT DISTINCT iban FROM T_COMPTES WHERE "
                                      "UPPER(REPLACE(REPLACE(TRIM(iban), ' ', ''), '-', '')) = :iban");
    exact.bind(":iban", saisi);
    if (exact.executeStep()) {
      // The stored spelling replaces the typed one, since the card query below compares the column
      // without removing separators.
      iban = Trim(exact.getColumn(0).getString());
    } else {
      // Card accounts are left out here, so a card is reached only through its complete
      // identifier. The typed text holds only letters and digits, so it cannot add LIKE wildcards
      // of its own.
      SQLite::Statement fragment(
          FDm.Db(), "SELECT DISTINCT iban FROM T_COMPTES WHERE UPPER(REPLACE(REPLACE(TRIM(iban), ' ', ''), '-', '')) "
                    "LIKE :fragment   AND LOWER(COALESCE(type_compte, '')) <> 'card'   AND "
                    "UPPER(COALESCE(nom_banque, '')) NOT LIKE '%/ CARTE%' ORDER BY iban");
      fragment.bind(":fragment", "%" + saisi + "%");
      const std::vector<std::string> trouves = Ibans(fragment);
      if (trouves.empty()) {
        FDm.LogOperation(kOpExport, "IBAN ou numero de compte inconnu : " + saisi, "ECHEC", kSource);
        return -1;
      }
      // Several IBANs containing the fragment are refused instead of choosing one, which could
      // export the wrong account.
      if (trouves.size() > 1) {
        FDm.LogOperation(kOpExport,
                         "Numero de compte ambigu : " + saisi + " correspond a " + std::to_string(trouves.size()) +
                             " IBAN",
                         "ECHEC", kSource);
        return -1;
      }
      iban = trouves.front();
      FDm.LogOperation(kOpExport, "Numero de compte " + saisi + " resolu en IBAN " + iban, "INFO", kSource);
    }
  }

  bool carte = false;
  if (!iban.empty()) {
    // An account counts as a card by its type or by "/ CARTE" in its bank name. With no IBAN the
    // query is skipped and carte stays false.
    SQLite::Statement q(FDm.Db(), "SELECT COUNT(*) AS nb FROM T_COMPTES WHERE iban = :iban AND "
                                  "(LOWER(COALESCE(type_compte, '')) = 'card'   OR "
                                  "UPPER(COALESCE(nom_banque, '')) LIKE '%/ CARTE%')");
    q.bind(":iban", iban);
    carte = q.executeStep() && q.getColumn(0).getInt64() > 0;
    if (carte && p.AFormat != "CSV") {
      FDm.LogOperation(kOpExport,
                       "Carte " + iban + " : seul le format CSV est accepte pour une " + "carte a debit differe",
                       "ECHEC", kSource);
      return -1;
    }
  }

  // Held until the end of the run; released and closed on every way out.
  MachineLock verrou;
  if (!verrou.Create(erreur)) {
    FDm.LogOperation(kOpExport, "Impossible de creer le verrou global : " + erreur, "ECHEC", kSource);
    return -1;
  }
  // Both Abandoned and Acquired go on to the export. Busy ends the run at once instead of waiting
  // for the other one to finish.
  switch (verrou.TryAcquire(erreur)) {
  case TMachineLockResult::Busy:
    FDm.LogOperation(kOpExport, "Export refuse : une synchronisation ou un export est deja en cours", "ECHEC",
                     kSource);
    return -1;
  case TMachineLockResult::Error:
    FDm.LogOperation(kOpExport, "Erreur pendant l'attente du verrou global : " + erreur, "ECHEC", kSource);
    return -1;
  case TMachineLockResult::Abandoned:
  case TMachineLockResult::Acquired:
    break;
  }
  // Made only once every check has passed: a refused export leaves no folder behind.
  {
    std::error_code ec;
    // The error_code overloads report failure without throwing, which matters because this block
    // is outside the try below. The second is_directory decides the outcome, whatever
    // create_directories returned.
    if (!fs::is_directory(dossier, ec)) {
      fs::create_directories(dossier, ec);
      if (!fs::is_directory(dossier, ec)) {
        FDm.LogOperation(kOpExport, "Repertoire inaccessible : " + dossier, "ECHEC", kSource);
        return -1;
      }
    }
  }

  try {
    FDm.LogOperation(kOpExport,
                     "Debut export silencieux. IBAN=" + (iban.empty() ? std::string("TOUS") : iban) +
                         (carte ? " (carte)" : "") +
                         " Dates=" + (p.ADateDebutFR.empty() ? std::string("TOUTES") : p.ADateDebutFR) + ".." +
                         (p.ADateFinFR.empty() ? std::string("TOUTES") : p.ADateFinFR) + " Format=" + p.AFormat +
                         " Mode=" + p.ATypeExport + " Repertoire=" + dossier,
                     "DEBUT", kSource);

    const int nbSelection = ChargerExportEnMemTable(FDm, iban, p.ADateDebutFR, p.ADateFinFR, {},
                                                    p.ATypeExport == "REEXPORT", carte ? "CARD" : "NOCARD", true,
                                                    p.AFormat != "CSV");
    // An empty selection ends before either file writer is called and counts as a success with 0
    // entries.
    if (nbSelection == 0) {
      FDm.LogOperation(kOpExport, "Aucune ecriture a exporter avec les criteres demandes", "INFO", kSource);
      return 0;
    }

    int lignes = 0;
    std::string suffixe;
    if (p.AFormat == "CSV") {
      lignes = ExporterCSVCompte(FDm, {}, dossier, {}, {}, p.ATypeExport, true);
    } else {
      int fichiers = 0;
      std::string erreurOfx;
      lignes = ExporterRelevesOFXSilencieux(ConnectionOf(FDm), &FDm.FDMemTableExport, dossier, p.ATypeExport,
                                            FDm.user_courant_login, fichiers, erreurOfx,
                                            {FDm.DateDebutDemandee, FDm.DateFinDemandee});
      // Turned into an exception so that an OFX failure is logged and converted to -1 by the same
      // handler as the others.
      if (lignes < 0) throw std::runtime_error(erreurOfx);
      suffixe = ", " + std::to_string(fichiers) + " fichier(s)";
    }
    if (!FDm.EcrituresSansDate.empty())
      suffixe += ", " + std::to_string(FDm.EcrituresSansDate.size()) + " ecriture(s) sans date non exportee(s)";
    FDm.LogOperation(kOpExport, "Export silencieux termine : " + std::to_string(lignes) + " ecriture(s)" + suffixe,
                     "OK", kSource);
    return lignes;
  } catch (const std::exception& e) {
    FDm.LogOperation(kOpExport, std::string("Erreur export silencieux : ") + TexteErreur(e), "ECHEC", kSource);
    return -1;
  }
}

// Events of other types go to the base class. The codes in the catch-all, 1 for synchro and -1 for
// export, match those the handlers give for their own failures; it covers what escapes them, such
// as an exception thrown while logging.
bool TCommandEvents::event(QEvent* AEvent) {
  const bool synchro = AEvent->type() == TypeEvenementCommande(kWMSynchroCommande);
  const bool exporter = AEvent->type() == TypeEvenementCommande(kWMExportCommande);
  if (!synchro && !exporter) return QObject::event(AEvent);
  // Nothing may leave a handler into the event loop.
  try {
    if (synchro)
      FMode.WMSynchroCommande();
    else
      FMode.WMExportCommande();
  } catch (...) {
    FMode.TerminerSurErreur(synchro ? 1 : -1);
  }
  return true;
}

// Returns at once; the command runs when the event loop delivers the event, so this object must
// still exist then.
void TCommandEvents::Poster(int AMessage) {
  // The application takes ownership of the posted event.
  QCoreApplication::postEvent(this, std::make_unique<QEvent>(TypeEvenementCommande(AMessage)).release());
}

} // namespace qv
