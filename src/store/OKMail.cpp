/*
 * Builds outgoing mails and sends them: the bank authorisation link, the password recovery code
 * and the report of a synchronisation or command. Each reads the company name from the database,
 * composes a French text with CRLF line ends and goes through EnvoyerAvecAttente, which checks the
 * SMTP settings and hands the finished message to SmtpSendWaiting. The sending methods answer with
 * a bool and a French text in AErreur, and report their outcome through the log callback the
 * caller supplies. VerifierSMTPPret runs the settings and company checks without sending. Nothing
 * is kept between calls: settings come from Installation() and the signature from
 * T_PARAMETRES_SMTP when needed.
 */
#include "store/OKMail.h"

#include "platform/DateForms.h"
#include "platform/InstallationSettings.h"
#include "platform/SmtpClient.h"
#include "platform/SmtpWait.h"
#include "platform/Text.h"
#include "store/IdentificationSociete.h"
#include "store/StoreQueries.h"
#include "store/TexteErreur.h"
#include "store/Utoolscrypt.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <vector>

namespace qv {

namespace {

// Source name passed with every log line written here.
const char* const kSource = "Uokmail";
const char* const kNonConnectee = "Base SQLite non connectee";

// The SMTP password of the installation, unscrambled for one send. Settings never change
// during a run, so this is the value the program started with.
std::string SmtpPassword() {
  // A text that Decrypt rejects by throwing ends as an empty password, so SMTPConstantesOK reports
  // a missing and an unreadable one through the same test.
  try {
    return Decrypt(Installation().SmtpPasswordScrambled);
  } catch (const std::exception&) {
    return {};
  }
}

// Looks only for the presence of '@'; the syntax of the address is not examined.
bool HasAt(const std::string& s) { return s.find('@') != std::string::npos; }

// Replaces each secret in turn, in list order, working on its own copy of the text. Empty entries
// are skipped because they hold nothing to hide.
std::string Masquer(std::string texte, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets)
    if (!s.empty()) texte = ReplaceAll(std::move(texte), s, "<masque>");
  return texte;
}

} // namespace

// An empty callback means no log, so the other methods call this without testing ALogProc first.
void TOKMail::EcrireLog(const std::string& AOperation, const std::string& AMessage, const std::string& AResultat,
                        const std::string& ASource, const TLogOperationProc& ALogProc) {
  if (ALogProc) ALogProc(AOperation, AMessage, AResultat, ASource);
}

// A null connection answers false, the same as a missing column.
bool TOKMail::ColumnExists(SQLite::Database* AConnection, const std::string& ATableName,
                           const std::string& AColumnName) {
  return AConnection && ColonneExiste(*AConnection, ATableName, AColumnName);
}

void TOKMail::EnsureTable(SQLite::Database* AConnection) {
  if (!AConnection) return;
  AConnection->exec("CREATE TABLE IF NOT EXISTS T_PARAMETRES_SMTP (id INTEGER PRIMARY KEY AUTOINCREMENT,signature TEXT)");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a table that lacks the
  // signature column gets it here. Without this step the SELECT in ChargerSociete would fail on
  // such a table.
  if (!ColumnExists(AConnection, "T_PARAMETRES_SMTP", "signature"))
    AConnection->exec("ALTER TABLE T_PARAMETRES_SMTP ADD COLUMN signature TEXT");
}

// Gives the company name and the mail signature together, or neither: on failure both are empty
// and AErreur holds the reason. It can write to the database, since EnsureTable creates or extends
// the signature table.
bool TOKMail::ChargerSociete(SQLite::Database* AConnection, std::string& ASociete, std::string& ASignature,
                             std::string& AErreur) {
  ASociete.clear();
  ASignature.clear();
  AErreur.clear();
  if (!AConnection) {
    AErreur = kNonConnectee;
    return false;
  }
  try {
    // The name comes first because the default signature is built from it; AErreur is already
    // filled by the reader when it refuses.
    if (!TIdentificationSociete::LireRaisonSociale(AConnection, ASociete, AErreur)) return false;
    EnsureTable(AConnection);
    std::string signature;
    SQLite::Statement q(*AConnection, "SELECT signature FROM T_PARAMETRES_SMTP ORDER BY id LIMIT 1");
    // No row and a NULL signature both leave the text empty, which leads to the default below.
    if (q.executeStep() && !q.getColumn(0).isNull()) signature = q.getColumn(0).getString();
    // A signature made only of blanks counts as absent. For a company named Durand the default is
    // "Cordialement," followed on the next line by "Durand". A real signature is kept exactly as
    // stored.
    if (Trim(signature).empty()) signature = "Cordialement,\r\n" + ASociete;
    ASignature = signature;
    return true;
  } catch (const std::exception& e) {
    // The name may already have been read when EnsureTable or the query throws, so it is cleared
    // again to keep the caller from using half a result.
    AErreur = TexteErreur(e);
    ASociete.clear();
    ASignature.clear();
    return false;
  }
}

// Checks the installation's settings without contacting the server.
bool TOKMail::SMTPConstantesOK(std::string& AErreur) {
  AErreur.clear();
  const InstallationSettings& s = Installation();
  // The chain stops at the first refusal, so AErreur names one setting at a time. The password is
  // unscrambled here only to learn whether it yields anything.
  if (Trim(s.SmtpHost).empty())
    AErreur = "SMTP_FIXE_HOST vide";
  else if (Trim(s.SmtpUser).empty())
    AErreur = "SMTP_FIXE_USER vide";
  else if (!HasAt(s.SmtpUser))
    AErreur = "SMTP_FIXE_USER doit etre une adresse complete";
  else if (SmtpPassword().empty())
    AErreur = "Mot de passe SMTP vide (SMTP_FIXE_PASSWORD_CRYPTE invalide ?)";
  else if (Trim(s.SmtpFrom).empty())
    AErreur = "SMTP_FIXE_FROM vide";
  else if (!HasAt(s.SmtpFrom))
    AErreur = "SMTP_FIXE_FROM invalide";
  // The message doubles as the result: each refusing branch sets a non-empty text, so an empty one
  // means all tests passed.
  return AErreur.empty();
}

// Goes from the settings to the company record, so that a wrong setting is reported before the
// user is asked for anything. The second step can open the company window when the name cannot be
// read.
bool TOKMail::VerifierSMTPPret(SQLite::Database* AConnection, std::string& AErreur, const TLogOperationProc& ALogProc) {
  AErreur.clear();
  if (!SMTPConstantesOK(AErreur)) {
    EcrireLog("PARAM_MAIL", "Constantes SMTP invalides : " + AErreur, "ECHEC", kSource, ALogProc);
    return false;
  }
  std::string raison;
  if (!TIdentificationSociete::VerifierSocieteEmettrice(AConnection, raison, AErreur)) {
    EcrireLog("PARAM_MAIL", "Societe emettrice non renseignee : " + AErreur, "ECHEC", kSource, ALogProc);
    return false;
  }
  // Reads the name again together with the signature, which proves that both can be loaded when
  // the mail is composed.
  std::string societe, signature;
  if (!ChargerSociete(AConnection, societe, signature, AErreur)) return false;
  EcrireLog("PARAM_MAIL", "SMTP fixe et societe emettrice verifies avant creation du lien Bridge : " + societe, "OK",
            kSource, ALogProc);
  return true;
}

namespace {

// True when the text has at least one character and all of them are in AAllowed. The refusal of an
// empty text is what rejects "host:" and "[]" in the callers.
bool QueDes(const std::string& AText, const char* AAllowed) {
  return !AText.empty() && AText.find_first_not_of(AAllowed) == std::string::npos;
}

// The order matters: the digit test keeps std::stoi from throwing on other text, and the limit of
// five characters keeps the value at 99999 or less, within int. "443" passes, "0" and "65536" do
// not.
bool PortValide(const std::string& APort) {
  return QueDes(APort, "0123456789") && APort.size() <= 5 && std::stoi(APort) >= 1 && std::stoi(APort) <= 65535;
}

// "host[:port]" or "[v6][:port]": a name of letters, digits, '-' and single dots.
bool AutoriteValide(const std::string& AAutorite) {
  // AAutorite must not be empty, because front() is read at once; LienBridgeValide tests that
  // before calling.
  std::string hote = AAutorite, port;
  // Brackets are handled first since the address inside has colons of its own. "[a::b]:443" has
  // its closing bracket at 5, which leaves ":443" as port and "a::b" as host. Only the characters
  // of the address are checked, not its structure.
  if (hote.front() == '[') {
    const std::size_t ferme = hote.find(']');
    if (ferme == std::string::npos) return false;
    port = hote.substr(ferme + 1);
    hote = hote.substr(1, ferme - 1);
    if (!QueDes(hote, "0123456789abcdefABCDEF:.")) return false;
    if (port.empty()) return true;
    if (port.front() != ':') return false;
    port.erase(0, 1);
    return PortValide(port);
  }
  // Splits at the first colon, so "host:1:2" gives the port "1:2", which PortValide refuses, as it
  // does the empty port of "host:".
  if (const std::size_t deux = hote.find(':'); deux != std::string::npos) {
    port = hote.substr(deux + 1);
    hote.erase(deux);
    if (!PortValide(port)) return false;
  }
  return QueDes(hote, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") && hote.front() != '.' &&
         hote.front() != '-' && hote.find("..") == std::string::npos;
}

} // namespace

// Decides whether a link may go into a mail, and gives the first reason for refusal in ARaison.
// The link is judged exactly as received, without trimming, so a leading or trailing space refuses
// it.
bool TOKMail::LienBridgeValide(const std::string& ALienBridge, std::string& ARaison) {
  constexpr std::size_t kLongueurMax = 2048;
  const std::string& lien = ALienBridge;
  ARaison.clear();
  // The character tests come before the parsing, so the host is cut out of a text that holds only
  // ASCII and no space.
  if (lien.empty()) {
    ARaison = "lien vide";
  } else if (lien.size() > kLongueurMax) {
    ARaison = "lien trop long";
  } else if (std::any_of(lien.begin(), lien.end(), EstControleTexte)) {
    ARaison = "le lien contient un saut de ligne ou un caractere de controle";
  } else if (lien.find(' ') != std::string::npos) {
    ARaison = "le lien contient un blanc";
  } else if (std::any_of(lien.begin(), lien.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    ARaison = "le lien contient un caractere non ASCII";
  } else if (!SameTextAscii(lien.substr(0, 8), "https://")) {
    ARaison = "le lien n'est pas une adresse https://";
  } else {
    // The scheme takes 8 characters, so the authority starts at index 8 and runs to the first '/',
    // '?' or '#', or to the end. With "host:443/path" after the scheme, fin is 16 and the
    // authority is "host:443".
    const std::size_t fin = lien.find_first_of("/?#", 8);
    const std::string autorite = lien.substr(8, fin == std::string::npos ? std::string::npos : fin - 8);
    // Only the authority is searched: text before an '@' there is not the host, and a reader could
    // mistake it for the destination. An '@' in the path or query is accepted.
    if (autorite.find('@') != std::string::npos)
      ARaison = "le lien contient des identifiants avant l'hote";
    else if (autorite.empty() || autorite.front() == ':')
      ARaison = "le lien n'a pas d'hote";
    else if (!AutoriteValide(autorite))
      ARaison = "hote du lien invalide";
  }
  return ARaison.empty();
}

// Composes the text alone, without database or network. Blank names get neutral wording, and a
// blank signature gets the same default form as in ChargerSociete.
std::string TOKMail::CorpsMailLienBridge(const std::string& ANomClient, const std::string& ALienBridge,
                                         const std::string& ASocieteUtilisatrice, const std::string& ASignature) {
  std::string nom = Trim(ANomClient);
  if (nom.empty()) nom = "Madame, Monsieur";
  std::string societe = Trim(ASocieteUtilisatrice);
  if (societe.empty()) societe = "la societe emettrice";
  const std::string signature = Trim(ASignature).empty() ? "Cordialement,\r\n" + societe : ASignature;
  const std::string nl = "\r\n";
  return "Bonjour " + nom + "," + nl + nl +
         "Pour connecter ou renouveler l'autorisation de votre compte bancaire, "
         "merci de cliquer sur le lien securise ci-dessous :" +
         nl + nl + ALienBridge + nl + nl +
         "Vous serez redirige vers l'interface Bridge afin de choisir votre banque et valider l'autorisation." + nl +
         nl + "Aucun identifiant bancaire n'est transmis a " + societe + "." + nl +
         "L'autorisation sert uniquement a permettre la connexion bancaire demandee." + nl + nl +
         "Ce lien est personnel. Ne le transmettez pas a une autre personne." + nl + nl +
         "Message envoye automatiquement par " + societe + "." + nl + "Merci de ne pas repondre a cet email." + nl +
         nl + signature;
}

// EnvoyerAvecAttente with a general waiting text, for mails that have no wording of their own.
bool TOKMail::EnvoyerEmailChilkatSimple(const std::string& ASocieteUtilisatrice, const std::string& ADestinataireEmail,
                                        const std::string& ADestinataireNom, const std::string& ASujet,
                                        const std::string& ACorps, std::string& AErreur,
                                        const std::string& ACopieEmail, const std::string& APieceJointe) {
  return EnvoyerAvecAttente("Envoi du message...", ASocieteUtilisatrice, ADestinataireEmail, ADestinataireNom, ASujet,
                            ACorps, AErreur, ACopieEmail, APieceJointe);
}

// The single way out for mails: it checks everything it can locally, fills the message and the
// server, then sends. Every refusal before the send leaves its reason in AErreur. It writes no log
// line, which is left to the callers.
bool TOKMail::EnvoyerAvecAttente(const std::string& AAttente, const std::string& ASocieteUtilisatrice,
                                 const std::string& ADestinataireEmail, const std::string& ADestinataireNom,
                                 const std::string& ASujet, const std::string& ACorps, std::string& AErreur,
                                 const std::string& ACopieEmail, const std::string& APieceJointe) {
  AErreur.clear();
  if (!SMTPConstantesOK(AErreur)) return false;
  const std::string destinataire = Trim(ADestinataireEmail);
  if (destinataire.empty()) {
    AErreur = "Email destinataire vide";
    return false;
  }
  if (!HasAt(destinataire)) {
    AErreur = "Email destinataire invalide : " + ADestinataireEmail;
    return false;
  }
  const std::string societe = Trim(ASocieteUtilisatrice);
  if (societe.empty()) {
    AErreur = "Societe emettrice non renseignee";
    return false;
  }

  const InstallationSettings& s = Installation();
  SmtpMessage message;
  // The company name is shown as sender, while the address is the installation's own.
  message.from = {societe + " - Ne pas repondre", Trim(s.SmtpFrom)};
  const std::string nom = Trim(ADestinataireNom);
  // A recipient without a name is shown by the address.
  message.to.push_back({nom.empty() ? destinataire : nom, destinataire});
  message.subject = Trim(ASujet);
  message.body = Trim(ACorps);

  const std::string copie = Trim(ACopieEmail);
  // The copy is a second entry in the same recipient list. It is left out when it equals the main
  // recipient, who would otherwise be listed twice.
  if (!copie.empty() && !SameTextAscii(copie, destinataire))
    message.to.push_back({"Traitement automatique Quorvane", copie});

  const std::string piece = Trim(APieceJointe);
  if (!piece.empty()) {
    std::error_code ec;
    // With the error code, exists() does not throw on a file system error; it returns false, so an
    // unreachable file is reported as not found.
    if (!std::filesystem::exists(piece, ec)) {
      AErreur = "Piece jointe introuvable : " + piece;
      return false;
    }
    message.attachments.push_back({piece, "application/octet-stream"});
  }

  SmtpServer server;
  server.host = Trim(s.SmtpHost);
  // A port of zero or less counts as not set and gives way to 587.
  server.port = s.SmtpPort > 0 ? s.SmtpPort : 587;
  server.user = Trim(s.SmtpUser);
  server.password = SmtpPassword();
  server.caFile = Trim(s.SmtpCaFile);
  // Only the built message leaves for the send; the database stays with the caller.
  return SmtpSendWaiting(AAttente, server, message, AErreur);
}

// Sends the authorisation link to a client. Address and link are checked before the database is
// read or the company window can open, so bad input never prompts the user.
bool TOKMail::EnvoyerMailLienBridge(SQLite::Database* AConnection, const std::string& AEmailClient,
                                    const std::string& ANomClient, const std::string& ALienBridge,
                                    std::string& AErreur, const TLogOperationProc& ALogProc) {
  const char* const op = "MAIL_BRIDGE";
  AErreur.clear();
  const std::string email = Trim(AEmailClient);
  if (email.empty())
    AErreur = "Email client vide";
  else if (!HasAt(email))
    AErreur = "Email client invalide : " + AEmailClient;
  else if (Trim(ALienBridge).empty())
    AErreur = "Lien Bridge vide";
  else if (std::string raison; !LienBridgeValide(ALienBridge, raison))
    AErreur = "Lien Bridge refuse : " + raison;
  // The checks above share one exit, which logs whichever reason was found.
  if (!AErreur.empty()) {
    EcrireLog(op, AErreur, "ECHEC", kSource, ALogProc);
    return false;
  }

  std::string societe, signature;
  // When the company cannot be loaded, the window gives the user one chance to fill it in. The
  // second load is needed because the failed one left name and signature empty.
  if (!ChargerSociete(AConnection, societe, signature, AErreur)) {
    std::string raison;
    if (!TIdentificationSociete::ConfigurerSocieteEmettrice(AConnection, raison, AErreur)) {
      EcrireLog(op, "Societe emettrice non renseignee : " + AErreur, "ECHEC", kSource, ALogProc);
      return false;
    }
    if (!ChargerSociete(AConnection, societe, signature, AErreur)) {
      EcrireLog(op, "Impossible de relire la societe emettrice : " + AErreur, "ECHEC", kSource, ALogProc);
      return false;
    }
  }

  const std::string nomClient = Trim(ANomClient);
  // Falls back to the address, so the greeting in CorpsMailLienBridge always has a name here:
  // "Bonjour" is followed by the client's name or the address.
  const std::string destinataire = nomClient.empty() ? email : nomClient;
  const std::string sujet = "Lien d'autorisation bancaire - " + societe;
  const std::string corps = CorpsMailLienBridge(destinataire, ALienBridge, societe, signature);
  if (EnvoyerAvecAttente("Envoi du lien d'autorisation bancaire...", societe, email, destinataire, sujet, corps,
                         AErreur)) {
    EcrireLog(op, "Lien Bridge envoye a " + email, "OK", kSource, ALogProc);
    return true;
  }
  EcrireLog(op, "Erreur envoi mail Bridge : " + AErreur, "ECHEC", kSource, ALogProc);
  return false;
}

// Mails a temporary code that the caller has made. A company that cannot be read ends the call at
// once; unlike EnvoyerMailLienBridge, no window is opened to complete it.
bool TOKMail::EnvoyerCodeRecuperation(SQLite::Database* AConnection, const std::string& AEmailUtilisateur,
                                      const std::string& ALogin, const std::string& ACode, std::string& AErreur,
                                      const TLogOperationProc& ALogProc) {
  const char* const op = "MOT_DE_PASSE_OUBLIE";
  AErreur.clear();
  std::string societe, signature;
  if (!ChargerSociete(AConnection, societe, signature, AErreur)) {
    EcrireLog(op, "Lecture identification societe impossible : " + AErreur, "ECHEC", kSource, ALogProc);
    return false;
  }
  const std::string nl = "\r\n";
  const std::string corps = "Une recuperation de mot de passe Quorvane a ete demandee." + nl + nl +
                            "Societe : " + societe + nl + "Utilisateur : " + ALogin + nl +
                            "Code temporaire : " + ACode + nl + nl +
                            "Ce code est valable 10 minutes et ne peut etre utilise qu'une fois." + nl +
                            "Si vous n'avez pas demande ce code, prevenez votre administrateur." + nl + nl +
                            "Message automatique. Merci de ne pas repondre.";
  // The address is checked inside EnvoyerAvecAttente, whose refusal can quote it; hence the
  // masking on the failure path below. AErreur itself goes back to the caller unmasked.
  if (EnvoyerAvecAttente("Envoi du code de recuperation...", societe, Trim(AEmailUtilisateur), ALogin,
                         "[Quorvane] Code de recuperation du mot de passe", corps, AErreur)) {
    EcrireLog(op, "Code de recuperation envoye a une adresse masquee pour " + ALogin, "OK", kSource, ALogProc);
    return true;
  }
  // The error text may quote the address; the log line must not.
  EcrireLog(op,
            "Envoi du code impossible : " + Masquer(AErreur, {AEmailUtilisateur, Trim(AEmailUtilisateur), ACode}),
            "ECHEC", kSource, ALogProc);
  return false;
}

// Mails the outcome of a run to the company's own address. False with an empty AErreur means there
// was no company row or no address to write to, logged as "INFO"; a real failure fills AErreur and
// is logged as "ECHEC".
bool TOKMail::EnvoyerRapportSynchronisation(SQLite::Database* AConnection, bool ASucces, int ANbEcritures,
                                            const QDateTime& ADebutSync, const QDateTime& AFinSync,
                                            const std::string& ADetail, const std::string& AAlertesConsentement,
                                            std::string& AErreur, const TLogOperationProc& ALogProc) {
  AErreur.clear();
  if (!AConnection) {
    AErreur = kNonConnectee;
    EcrireLog("RAPPORT_SYNC", AErreur, "ECHEC", kSource, ALogProc);
    return false;
  }
  try {
    std::string societe, email;
    {
      // Read directly, as the address is needed along with the name. The enclosing block ends the
      // statement before the send, so no read stays open on the connection during the wait.
      SQLite::Statement q(*AConnection,
                          "SELECT raison_sociale, email FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1");
      if (!q.executeStep()) {
        EcrireLog("RAPPORT_SYNC", "Rapport non envoye : identification societe absente", "INFO", kSource, ALogProc);
        return false;
      }
      // A NULL name becomes an empty one, which EnvoyerAvecAttente then refuses with its own
      // message.
      societe = q.getColumn(0).isNull() ? std::string() : q.getColumn(0).getString();
      email = q.getColumn(1).isNull() ? std::string() : q.getColumn(1).getString();
    }
    email = Trim(email);
    if (email.empty()) {
      EcrireLog("RAPPORT_SYNC", "Rapport non envoye : email societe non renseigne", "INFO", kSource, ALogProc);
      return false;
    }

    const std::string statut = ASucces ? "SUCCES" : "ECHEC";
    // The start of the detail text chooses the kind of report: "COMMANDE ..." gives the command
    // title, drops the count of new entries and changes the operation name logged on success.
    // Failures are logged as "RAPPORT_SYNC" for both kinds.
    const bool commande = StartsWithTextAscii(Trim(ADetail), "COMMANDE");
    const std::string alertes = Trim(AAlertesConsentement);
    const std::string nl = "\r\n";
    std::string sujet, corps;
    if (commande) {
      sujet = "[Quorvane] Rapport de commande silencieuse - " + statut;
      corps = "Rapport automatique de commande Quorvane" + nl + nl;
    } else {
      sujet = "[Quorvane] Rapport de synchronisation - " + statut;
      // Only a synchronisation report carries the alert in its subject; the alert block in the
      // body is added for both kinds.
      if (!alertes.empty()) sujet += " - ALERTE CONSENTEMENT";
      corps = "Rapport automatique de synchronisation Quorvane" + nl + nl;
    }
    corps += "Societe : " + societe + nl + "Statut : " + statut + nl + "Debut : " + FrenchDateTime(ADebutSync) + nl +
             "Fin : " + FrenchDateTime(AFinSync) + nl;
    if (!commande) corps += "Nouvelles ecritures : " + std::to_string(ANbEcritures) + nl;
    corps += nl + "Detail : " + ADetail + nl;
    if (!alertes.empty()) {
      const std::string ligne(60, '=');
      corps += nl + ligne + nl + "ALERTES CONSENTEMENT DSP2" + nl + ligne + nl + alertes + nl;
    }
    corps += nl + "Message automatique. Merci de ne pas repondre a cet email.";

    std::string erreur;
    if (EnvoyerAvecAttente("Envoi du rapport...", societe, email, societe, sujet, corps, erreur)) {
      if (commande)
        EcrireLog("RAPPORT_COMMANDE", "Rapport de commande " + statut + " envoye a " + email, "OK", kSource,
                  ALogProc);
      else
        EcrireLog("RAPPORT_SYNC", "Rapport de synchronisation " + statut + " envoye a " + email, "OK", kSource,
                  ALogProc);
      return true;
    }
    AErreur = erreur;
    EcrireLog("RAPPORT_SYNC", "Erreur envoi rapport de synchronisation : " + AErreur, "ECHEC", kSource, ALogProc);
    return false;
  } catch (const std::exception& e) {
    // Database errors from the query end here, so the caller gets false and a text rather than an
    // exception.
    AErreur = TexteErreur(e);
    EcrireLog("RAPPORT_SYNC", "Erreur preparation rapport de synchronisation : " + AErreur, "ECHEC", kSource,
              ALogProc);
    return false;
  }
}

} // namespace qv
