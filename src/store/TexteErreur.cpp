#include "store/TexteErreur.h"

#include "platform/TexteBibliotheque.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace qv {

namespace {

std::filesystem::path& Fichier() {
  static std::filesystem::path f = std::filesystem::path("datas") / "VARIDAZ.db";
  return f;
}

} // namespace

void DefinirFichierBase(const std::filesystem::path& AFichier) { Fichier() = AFichier; }
const std::filesystem::path& FichierBase() { return Fichier(); }

std::string TexteErreurSQLite(int ACode, const std::string& ATexte) {
  const std::string base = FichierBase().string();
  std::string phrase;
  switch (ACode & 0xFF) {
  case SQLITE_CORRUPT:
  case SQLITE_NOTADB:
    phrase = "La base de données " + base +
             " est endommagée : fermez Quorvane et remettez à sa place une copie de sauvegarde de ce fichier";
    break;
  case SQLITE_CANTOPEN:
    phrase = "La base de données " + base +
             " ne peut pas être ouverte : vérifiez que son dossier existe et peut être écrit, ou remettez à sa "
             "place une copie de sauvegarde du fichier";
    break;
  case SQLITE_READONLY:
    phrase = "La base de données " + base +
             " est en lecture seule : rendez le fichier et son dossier modifiables par cet utilisateur, puis "
             "relancez Quorvane";
    break;
  case SQLITE_FULL:
    phrase = "Disque plein : la base de données " + base +
             " ne peut plus être écrite ; libérez de la place sur ce disque, puis relancez l'opération";
    break;
  case SQLITE_IOERR:
    phrase = "Lecture ou écriture impossible sur le disque de la base de données " + base +
             " (disque plein, retiré ou défaillant ?)";
    break;
  case SQLITE_BUSY:
  case SQLITE_LOCKED:
    // Any program may hold the lock: a backup or a database browser as well as another copy.
    phrase = "La base de données " + base +
             " est verrouillée par un autre programme qui l'utilise (une autre instance de Quorvane, un outil de "
             "sauvegarde ou de consultation de la base) ; réessayez quand il aura terminé ou fermez-le";
    break;
  case SQLITE_NOMEM:
    phrase = "Mémoire insuffisante pour la base de données " + base;
    break;
  case SQLITE_TOOBIG:
    phrase = "Requête refusée par la base de données " + base + " : une valeur est trop longue";
    break;
  default:
    // SQLite gives this one as a plain error: a search text longer than the engine takes.
    if (ATexte.find("pattern too complex") != std::string::npos)
      phrase = "Recherche refusée par la base de données " + base + " : le texte cherché est trop long";
    else // a constraint, a missing table: SQLite's text says it already, in the log
      return NoterTexteBibliotheque(TBibliotheque::SQLite, ATexte, /*AAvecPhrase*/ false);
    break;
  }
  return ATexte.empty() ? phrase : phrase + " : " + NoterTexteBibliotheque(TBibliotheque::SQLite, ATexte);
}

std::string TexteErreur(const SQLite::Exception& AErreur) {
  // Errors the program raised itself through this type carry no engine code.
  if (AErreur.getErrorCode() == -1) return AErreur.what();
  // A trigger's RAISE carries the schema's own words, not the engine's.
  if (AErreur.getExtendedErrorCode() == SQLITE_CONSTRAINT_TRIGGER) return AErreur.what();
  return TexteErreurSQLite(AErreur.getErrorCode(), AErreur.what());
}

std::string TexteErreur(const std::exception& AErreur) {
  if (const auto* s = dynamic_cast<const SQLite::Exception*>(&AErreur)) return TexteErreur(*s);
  return AErreur.what();
}

} // namespace qv
