#pragma once
// The mail service: bank-authorisation links, password-recovery codes, synchronisation
// and command reports, always sent from the installation's mailbox in the company's
// name. Class routines only; each returns a Boolean and a French error text, logs
// through the given callback (source "Uokmail") and never raises.
#include "store/DataModule.h"

#include <QDateTime>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace qv {

class TOKMail {
public:
  TOKMail() = delete;

  // Calls ALogProc with the four texts when it is set.
  static void EcrireLog(const std::string& AOperation, const std::string& AMessage, const std::string& AResultat,
                        const std::string& ASource, const TLogOperationProc& ALogProc);

  // Whether the table has a column of that name (ASCII case ignored); false without a
  // connection. Database errors propagate.
  static bool ColumnExists(SQLite::Database* AConnection, const std::string& ATableName,
                           const std::string& AColumnName);
  // T_PARAMETRES_SMTP with its signature column. Database errors propagate.
  static void EnsureTable(SQLite::Database* AConnection);

  // The company name (through TIdentificationSociete::LireRaisonSociale) and the mail
  // signature ("Cordialement,\r\n" + name when none is stored).
  static bool ChargerSociete(SQLite::Database* AConnection, std::string& ASociete, std::string& ASignature,
                             std::string& AErreur);

  // The SMTP settings of the installation, checked in a fixed order.
  static bool SMTPConstantesOK(std::string& AErreur);
  // Settings and company checked before a bank-authorisation link is asked for.
  static bool VerifierSMTPPret(SQLite::Database* AConnection, std::string& AErreur,
                               const TLogOperationProc& ALogProc);

  // The service's answer goes into a mail the client trusts: only a single-line https://
  // address with a host, without blanks, control characters or credentials, is mailed.
  // False with the French reason otherwise.
  static bool LienBridgeValide(const std::string& ALienBridge, std::string& ARaison);

  static std::string CorpsMailLienBridge(const std::string& ANomClient, const std::string& ALienBridge,
                                         const std::string& ASocieteUtilisatrice, const std::string& ASignature);

  // Sends one mail; ACopieEmail and APieceJointe are optional (empty: none).
  static bool EnvoyerEmailChilkatSimple(const std::string& ASocieteUtilisatrice, const std::string& ADestinataireEmail,
                                        const std::string& ADestinataireNom, const std::string& ASujet,
                                        const std::string& ACorps, std::string& AErreur,
                                        const std::string& ACopieEmail = {}, const std::string& APieceJointe = {});

  static bool EnvoyerMailLienBridge(SQLite::Database* AConnection, const std::string& AEmailClient,
                                    const std::string& ANomClient, const std::string& ALienBridge,
                                    std::string& AErreur, const TLogOperationProc& ALogProc);

  // The address and the code are never logged.
  static bool EnvoyerCodeRecuperation(SQLite::Database* AConnection, const std::string& AEmailUtilisateur,
                                      const std::string& ALogin, const std::string& ACode, std::string& AErreur,
                                      const TLogOperationProc& ALogProc);

  // Synchronisation report, or command report when ADetail (trimmed) starts with
  // "COMMANDE" in any case; sent to the company's report address. False with an empty
  // AErreur when the company has no row or no report address (logged "INFO").
  static bool EnvoyerRapportSynchronisation(SQLite::Database* AConnection, bool ASucces, int ANbEcritures,
                                            const QDateTime& ADebutSync, const QDateTime& AFinSync,
                                            const std::string& ADetail, const std::string& AAlertesConsentement,
                                            std::string& AErreur, const TLogOperationProc& ALogProc);

private:
  // One mail, sent through the installed waiter (AAttente says what is under way).
  static bool EnvoyerAvecAttente(const std::string& AAttente, const std::string& ASocieteUtilisatrice,
                                 const std::string& ADestinataireEmail, const std::string& ADestinataireNom,
                                 const std::string& ASujet, const std::string& ACorps, std::string& AErreur,
                                 const std::string& ACopieEmail = {}, const std::string& APieceJointe = {});
};

} // namespace qv
