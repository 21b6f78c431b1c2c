/*
 * Makes sure that the terms of sale and use have been accepted for the current installation,
 * system user and version. Assurer looks for a valid acceptance in T_ACCEPTATION_CGV, then shows
 * the window installed through SetFenetreCGV if the caller allows it, and records the answer. An
 * acceptance counts only if both the digest of the text and the decrypted proof match values
 * computed afresh. The window must therefore be installed before Assurer may need it. Each outcome
 * reached after the first check is also journaled.
 */
#include "store/QuorvaneCGV.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"
#include "store/TexteErreur.h"
#include "store/Utoolscrypt.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <sqlite3.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

// A static inside the function exists from the first call on, whatever the initialisation order of
// other files. It starts empty, which AfficherFenetreCGV treats as no acceptance.
TQuorvaneCGV::TFenetreCGVProc& FenetreProc() {
  static TQuorvaneCGV::TFenetreCGVProc proc;
  return proc;
}

// The upper-case digits are part of the installation identifier and of the proof text.
std::string Sha256Hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
      .toHex()
      .toUpper()
      .toStdString();
}

// A missing or unreadable file gives an empty string, which sends MachineIdentity on to its next
// source.
std::string ReadFirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (in) std::getline(in, line);
  return Trim(line);
}

// The machine's own identity; the host name only where no machine id exists.
std::string MachineIdentity() {
  // The first non-empty identity wins, so the order counts: changing it could give a machine
  // another identifier and make its users accept the terms again.
  for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const std::string id = ReadFirstLine(p);
    if (!id.empty()) return id;
  }
  // The buffer is zeroed and its last byte is not offered to gethostname, so the text stays
  // terminated even if a long name is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
  return "localhost";
}

// Turns a missing connection into an exception that Assurer and EnregistrerAcceptation convert
// into a message.
void RequireConnection(SQLite::Database* AConnection) {
  if (!AConnection) throw std::runtime_error("Base SQLite non connectee");
}

// The whole text is digested by HashCGV, line ends included. Changing a single character therefore
// makes existing acceptances fail the check, even if kVersionCGV stays the same. The version line
// in the text is separate from that constant, so the two must be changed together.
const std::string kTexte =
    "CONDITIONS GENERALES DE VENTE ET D'UTILISATION DU LOGICIEL QUORVANE\r\n"
    "Version : 2026-08-02\r\n"
    "\r\n"
    "Les presentes conditions generales de vente et d'utilisation (ci-apres les \"Conditions\") regissent "
    "la fourniture et l'utilisation du logiciel Quorvane (ci-apres le \"Logiciel\") edite par Oxbrel "
    "(ci-apres l'\"Editeur\") par toute entreprise ou tout professionnel qui l'installe ou l'utilise "
    "(ci-apres le \"Client\"). L'utilisation du Logiciel vaut acceptation sans reserve des Conditions "
    "dans leur version en vigueur.\r\n"
    "\r\n"
    "ARTICLE 1 - OBJET\r\n"
    "Le Logiciel permet au Client de recuperer les releves de ses comptes bancaires professionnels au "
    "moyen d'un service d'agregation bancaire, de les conserver dans une base de donnees locale, de les "
    "consulter et de les exporter vers ses outils de comptabilite. Les Conditions definissent les droits "
    "et obligations de l'Editeur et du Client pour cette utilisation.\r\n"
    "\r\n"
    "ARTICLE 2 - SERVICE D'AGREGATION BANCAIRE\r\n"
    "La connexion aux banques est assuree par le service d'agregation Bridge, prestataire tiers agree "
    "pour l'acces aux informations sur les comptes. Le Client accepte les conditions propres a ce service, "
    "consultables depuis le Logiciel. L'Editeur n'est pas partie a la relation entre le Client, ses banques "
    "et ce prestataire, et ne conserve aucun identifiant bancaire du Client.\r\n"
    "\r\n"
    "ARTICLE 3 - CONSENTEMENT ET AUTHENTIFICATION\r\n"
    "L'acces aux comptes suppose le consentement du titulaire de chaque compte, donne aupres de sa banque "
    "par une authentification forte. Ce consentement a une duree limitee fixee par la reglementation et "
    "doit etre renouvele a son echeance ; le Logiciel signale les consentements proches de leur fin. Le "
    "Client garantit qu'il dispose des autorisations necessaires pour chaque compte connecte.\r\n"
    "\r\n"
    "ARTICLE 4 - DISPONIBILITE DES BANQUES ET DES DONNEES\r\n"
    "La liste des banques accessibles, la profondeur de l'historique et le contenu des operations "
    "dependent des banques et du service d'agregation. Une banque peut suspendre ou modifier son acces "
    "sans preavis. L'Editeur ne garantit ni l'exhaustivite ni le delai de mise a disposition des "
    "operations.\r\n"
    "\r\n"
    "ARTICLE 5 - CONTROLE COMPTABLE ET EXPORTS\r\n"
    "Les fichiers exportes par le Logiciel sont une aide a la saisie comptable. Le Client reste seul "
    "responsable du controle de ses ecritures, du rapprochement avec ses releves officiels et de la "
    "tenue de sa comptabilite. Il verifie notamment les soldes reconstitues et les operations signalees "
    "comme doublons avant toute integration.\r\n"
    "\r\n"
    "ARTICLE 6 - DISPONIBILITE DU LOGICIEL\r\n"
    "L'Editeur s'efforce de maintenir le Logiciel en etat de fonctionnement et d'en publier les mises a "
    "jour. Des interruptions peuvent survenir pour maintenance, evolution des interfaces des banques ou "
    "du service d'agregation, ou cas de force majeure, sans ouvrir droit a indemnite.\r\n"
    "\r\n"
    "ARTICLE 7 - OBLIGATIONS DU CLIENT\r\n"
    "Le Client utilise le Logiciel conformement a sa destination et a la loi. Il protege l'acces au poste "
    "sur lequel le Logiciel est installe, les mots de passe de ses utilisateurs et le code de securite des "
    "commandes silencieuses. Il sauvegarde regulierement sa base de donnees locale et ses exports.\r\n"
    "\r\n"
    "ARTICLE 8 - DONNEES PERSONNELLES ET CONFIDENTIALITE\r\n"
    "Les donnees bancaires recuperees sont conservees sur le poste du Client, qui en est responsable de "
    "traitement. L'Editeur ne les collecte pas. Le Client informe les personnes concernees et respecte la "
    "reglementation applicable a la protection des donnees personnelles. Chaque partie garde "
    "confidentielles les informations de l'autre dont elle a connaissance.\r\n"
    "\r\n"
    "ARTICLE 9 - PROPRIETE INTELLECTUELLE\r\n"
    "Le Logiciel, sa documentation et ses marques restent la propriete de l'Editeur. Le Client recoit un "
    "droit d'utilisation personnel, non exclusif et non cessible pour les besoins de son activite. Toute "
    "reproduction, decompilation ou adaptation non autorisee par la loi est interdite.\r\n"
    "\r\n"
    "ARTICLE 10 - RESPONSABILITE\r\n"
    "La responsabilite de l'Editeur est limitee aux dommages directs prouves resultant d'un manquement a "
    "ses obligations, dans la limite des sommes versees par le Client au titre des douze derniers mois. "
    "L'Editeur n'est pas responsable des dommages indirects, des pertes de donnees imputables au Client, "
    "ni des defaillances des banques ou du service d'agregation.\r\n"
    "\r\n"
    "ARTICLE 11 - SUSPENSION ET RESILIATION\r\n"
    "En cas de manquement grave du Client aux Conditions, l'Editeur peut suspendre l'acces aux services "
    "associes au Logiciel apres une mise en demeure restee sans effet. Le Client peut cesser a tout moment "
    "d'utiliser le Logiciel ; il conserve alors ses donnees locales et ses exports.\r\n"
    "\r\n"
    "ARTICLE 12 - MODIFICATION DES CONDITIONS\r\n"
    "L'Editeur peut faire evoluer les Conditions. Toute nouvelle version est presentee au Client au "
    "demarrage du Logiciel et doit etre acceptee avant de poursuivre son utilisation.\r\n"
    "\r\n"
    "ARTICLE 13 - SUPPORT ET RECLAMATIONS\r\n"
    "Les demandes d'assistance et les reclamations sont adressees a l'Editeur par les moyens indiques sur "
    "son site. L'Editeur y repond dans un delai raisonnable.\r\n"
    "\r\n"
    "ARTICLE 14 - DROIT APPLICABLE ET JURIDICTION\r\n"
    "Les Conditions sont soumises au droit francais. A defaut d'accord amiable, tout litige relatif a leur "
    "interpretation ou a leur execution releve des tribunaux competents du ressort du siege de "
    "l'Editeur.\r\n";

} // namespace

// Replaces any window installed before. An empty function is accepted and leaves no window.
void TQuorvaneCGV::SetFenetreCGV(TFenetreCGVProc AProc) { FenetreProc() = std::move(AProc); }

// The same string that HashCGV digests, so a window showing it presents exactly what is being
// accepted. The reference stays valid for the life of the program.
const std::string& TQuorvaneCGV::Texte() { return kTexte; }

std::string HashCGV() { return Sha256Hex(kTexte); }

// Depends on the machine and on the program folder: a copy in another folder, or the folder moved
// elsewhere, counts as a new installation and needs its own acceptance.
std::string IdentifiantInstallation() {
  std::error_code ec;
  // Resolves links and relative parts, so that one folder reached by two paths gives one
  // identifier. If that fails, the folder is used as it stands.
  fs::path folder = fs::weakly_canonical(ProgramFolder(), ec);
  if (ec) folder = ProgramFolder();
  // A digest keeps the identifier short and stable whatever the folder's length.
  return "QV-" + Sha256Hex(MachineIdentity() + "\n" + folder.string());
}

// Despite the name, this is built from the effective user id and the account name: id 1000 with
// the name "marie" gives "UID1000:marie". The id comes first, so the cut at 40 characters shortens
// the name and not the number.
std::string JetonUtilisateurWindows() {
  return LeftChars("UID" + std::to_string(::geteuid()) + ":" + SystemUserName(), 40);
}

// Stored for information only; the search for an acceptance relies on JetonUtilisateurWindows.
std::string NomUtilisateurWindows() { return LeftChars(SystemUserName(), 120); }

// Joins everything an acceptance is tied to. CGVDejaAcceptees rebuilds this text and compares it,
// so any change to the order, the separators or the prefix invalidates the proofs already stored.
std::string PreuveCGVClaire() {
  return "QUORVANE_CGV|" + IdentifiantInstallation() + "|" + JetonUtilisateurWindows() + "|" + kVersionCGV + "|" +
         HashCGV();
}

// Only the encrypted form is stored. The check decrypts it and compares clear texts, so it does
// not depend on encrypt giving the same output twice.
std::string PreuveCGV() { return encrypt(PreuveCGVClaire()); }

void JournalCGV(SQLite::Database* AConnection, const std::string& AMessage, const std::string& AResultat) {
  if (!AConnection) return;
  try {
    // The terms lines name the session's user as the environment has it, empty when unset.
    const std::string user = EnvironmentUserName();
    SQLite::Statement q(*AConnection,
                        "INSERT INTO T_LOG_OPERATIONS (date_log,heure_log,user_login,user_niveau,operation,message,"
                        "resultat,source) VALUES (:d,:h,:u,0,:op,:msg,:res,:src)");
    // Taken once, so that the date and the time of the line belong to the same instant, even
    // around midnight.
    const QDateTime now = Now();
    q.bind(":d", IsoDate(now.date()));
    q.bind(":h", IsoTime(now.time()));
    q.bind(":u", user);
    q.bind(":op", "CGV");
    q.bind(":msg", LeftChars(AMessage, 4000));
    q.bind(":res", AResultat);
    q.bind(":src", "QUORVANE_CGV");
    q.exec();
  } catch (const std::exception&) {
    // A lost terms log line must not stop the start.
  }
}

// Can be run at each check. The unique index allows one row for each installation, user token and
// version, and it is what makes the INSERT OR REPLACE of EnregistrerAcceptation replace a row
// instead of adding one.
void EnsureTableCGV(SQLite::Database* AConnection) {
  RequireConnection(AConnection);
  AConnection->exec(
      "CREATE TABLE IF NOT EXISTS T_ACCEPTATION_CGV (acceptation_id INTEGER PRIMARY KEY AUTOINCREMENT, "
      "installation_id TEXT(160) NOT NULL, windows_token TEXT(40) NOT NULL, cgv_version TEXT(20) NOT NULL, "
      "cgv_hash TEXT(80) NOT NULL, preuve TEXT(1000) NOT NULL, date_acceptation TEXT(19) NOT NULL, "
      "utilisateur_windows TEXT(120))");
  AConnection->exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS UX_ACCEPTATION_CGV ON T_ACCEPTATION_CGV(installation_id, windows_token, "
      "cgv_version)");
}

// Answers true only if the row exists, its digest is that of the current text and its proof
// decrypts to the expected text. Errors from the table or the query propagate, and Assurer reports
// them as a failed check, not as missing acceptance.
bool CGVDejaAcceptees(SQLite::Database* AConnection) {
  EnsureTableCGV(AConnection);
  const std::string installation = IdentifiantInstallation();
  const std::string windows = JetonUtilisateurWindows();
  std::string hash, preuve;
  {
    SQLite::Statement q(*AConnection,
                        "SELECT cgv_hash,preuve FROM T_ACCEPTATION_CGV WHERE installation_id=:installation AND "
                        "windows_token=:windows AND cgv_version=:version ORDER BY acceptation_id DESC LIMIT 1");
    q.bind(":installation", installation);
    q.bind(":windows", windows);
    q.bind(":version", kVersionCGV);
    // A new version, another user or another installation finds no row here, which leads to the
    // terms being presented.
    if (!q.executeStep()) return false;
    hash = q.getColumn(0).getString();
    preuve = q.getColumn(1).getString();
  }
  // Catches a text that was changed without a new version number.
  if (!SameTextAscii(hash, HashCGV())) return false;
  // A proof that cannot be decrypted counts as no acceptance, so the user is asked again instead
  // of being stopped by an error.
  try {
    return SameTextAscii(Decrypt(preuve), PreuveCGVClaire());
  } catch (const std::exception&) {
    return false;
  }
}

bool EnregistrerAcceptation(SQLite::Database* AConnection, std::string& AErreur) {
  AErreur.clear();
  // Declared outside the try block so that the catch can still reach it and end the transaction
  // before it returns.
  std::optional<SQLite::Transaction> local;
  try {
    EnsureTableCGV(AConnection);
    // SQLite has no nested BEGIN. Inside a caller's transaction the row is only written, and it
    // becomes permanent when that caller commits.
    const bool callerTransaction = sqlite3_get_autocommit(AConnection->getHandle()) == 0;
    if (!callerTransaction) local.emplace(*AConnection, SQLite::TransactionBehavior::IMMEDIATE);
    // The subquery finds the id of the row about to be replaced, so a renewed acceptance keeps it:
    // row 7 stays row 7. When there is none it gives NULL, and SQLite assigns a new id.
    SQLite::Statement q(
        *AConnection,
        "INSERT OR REPLACE INTO T_ACCEPTATION_CGV (acceptation_id,installation_id,windows_token,cgv_version,"
        "cgv_hash,preuve,date_acceptation,utilisateur_windows) VALUES ((SELECT acceptation_id FROM "
        "T_ACCEPTATION_CGV WHERE installation_id=:installation AND windows_token=:windows AND "
        "cgv_version=:version),:installation,:windows,:version,:hash,:preuve,:date,:utilisateur)");
    const QDateTime now = Now();
    q.bind(":installation", IdentifiantInstallation());
    q.bind(":windows", JetonUtilisateurWindows());
    q.bind(":version", kVersionCGV);
    q.bind(":hash", HashCGV());
    // Computed from the same functions as the installation, token, version and digest bound above,
    // so the proof agrees with the other columns of its row.
    q.bind(":preuve", PreuveCGV());
    q.bind(":date", IsoDate(now.date()) + " " + IsoTime(now.time()));
    q.bind(":utilisateur", NomUtilisateurWindows());
    q.exec();
    if (local) local->commit();
    return true;
  } catch (const std::exception& e) {
    // The local transaction, when still open, rolls back as it goes out of scope.
    local.reset();
    AErreur = TexteErreur(e);
    return false;
  }
}

// The argument tells the window whether an acceptance is required or the terms are only being
// read. Without an installed window the answer is false, so nothing is accepted unseen.
bool AfficherFenetreCGV(bool AExigerAcceptation) {
  const auto& proc = FenetreProc();
  return proc ? proc(AExigerAcceptation) : false;
}

// True means that a valid acceptance is stored, either found or just recorded. AMessage is filled
// in every case, on success as well. Exceptions from the check, the window and the recording are
// turned into a false result.
bool TQuorvaneCGV::Assurer(SQLite::Database* AConnection, bool AAutoriserInterface, std::string& AMessage) {
  AMessage.clear();
  const std::string version = kVersionCGV;
  if (!AConnection) {
    AMessage = "Base SQLite non connectee pour les CGV";
    return false;
  }
  try {
    // An acceptance already in place returns here without a journal line, so ordinary starts do
    // not fill the log.
    if (CGVDejaAcceptees(AConnection)) {
      AMessage = "CGV " + version + " deja acceptees";
      return true;
    }
  } catch (const std::exception& e) {
    AMessage = std::string("Verification des CGV impossible : ") + TexteErreur(e);
    return false;
  }
  // For runs that may not open a window. The refusal is journaled because the user may not see any
  // message at that moment.
  if (!AAutoriserInterface) {
    AMessage = "CGV non acceptees. Lancez Quorvane normalement une fois avant d'utiliser une commande silencieuse.";
    JournalCGV(AConnection, AMessage, "BLOQUE");
    return false;
  }
  // Written before the window opens, so a trace remains even if the program ends while it is
  // showing.
  JournalCGV(AConnection, "Affichage obligatoire des CGV version " + version, "DEBUT");
  bool accepte = false;
  // A window that fails counts as a refusal: acceptance needs an explicit true.
  try {
    accepte = AfficherFenetreCGV(true);
  } catch (const std::exception&) {
    accepte = false;
  }
  if (!accepte) {
    AMessage = "Conditions generales refusees par l'utilisateur";
    JournalCGV(AConnection, AMessage, "REFUSE");
    return false;
  }
  std::string erreur;
  // The user's agreement alone is not enough. If it cannot be stored the result is false, and the
  // terms will be presented again next time.
  if (!EnregistrerAcceptation(AConnection, erreur)) {
    AMessage = "Enregistrement de l'acceptation des CGV impossible : " + erreur;
    JournalCGV(AConnection, AMessage, "ECHEC");
    return false;
  }
  AMessage = "CGV " + version + " lues et acceptees";
  // The installation identifier goes only into the journal line, not into the message returned to
  // the caller.
  JournalCGV(AConnection, AMessage + " | installation=" + IdentifiantInstallation(), "ACCEPTE");
  return true;
}

// The window's answer is ignored and no acceptance is recorded or withdrawn. It also works without
// a connection, since JournalCGV then does nothing. The closing line is written even if the window
// failed.
void TQuorvaneCGV::Afficher(SQLite::Database* AConnection) {
  const std::string version = kVersionCGV;
  JournalCGV(AConnection, "Consultation manuelle des CGV version " + version, "DEBUT");
  try {
    AfficherFenetreCGV(false);
  } catch (const std::exception&) {
    // The consultation window has nothing to report.
  }
  JournalCGV(AConnection, "Fin de consultation des CGV version " + version, "OK");
}

} // namespace qv
