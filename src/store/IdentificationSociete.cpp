/*
 * Keeps the identity of the issuing company in T_IDENTIFICATION_SOCIETE, where the row with the
 * lowest societe_id is the one read and updated. Readers, the screen load and the save first go
 * through EnsureTable, so even a read may create the table or add columns. The three single-field
 * readers share LireChampSociete and hand a value out only once it is normalised and passes its
 * check. VerifierSocieteEmettrice falls back to the window callback set by SetFenetreSociete, the
 * one piece of state held in memory here. Failures come back as false plus a French sentence in
 * AErreur.
 */
#include "store/IdentificationSociete.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/Schema.h"
#include "store/StoreQueries.h"
#include "store/TexteErreur.h"

#include <QRandomGenerator>

#include <exception>
#include <utility>

namespace qv {

namespace {

const char* const kNonConnectee = "Base SQLite non connectee";

// Holds the callback in a function-local static, built on the first call, so it can be set from
// any other unit whatever the start-up order. Until SetFenetreSociete is called it is empty, which
// ConfigurerSocieteEmettrice treats as nothing saved.
TIdentificationSociete::TFenetreSocieteProc& FenetreSociete() {
  static TIdentificationSociete::TFenetreSocieteProc proc;
  return proc;
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be -61 and
// count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// A uniform index below n from the system CSPRNG: draws that would favour the low
// indexes are thrown back.
quint32 UniformIndex(quint32 n) {
  // 2^32 does not fit in 32 bits, hence quint64. The limit is the largest multiple of n within the
  // range: for n = 10 it is 4294967290, so the six draws from there up are drawn again; for n = 16
  // nothing is rejected. n must not be zero.
  const quint64 range = quint64(1) << 32;
  const quint64 limit = range - range % n;
  for (;;) {
    const quint32 r = QRandomGenerator::system()->generate();
    if (r < limit) return r % n;
  }
}

// The first row's value of one column, or an empty text when the table has no row.
std::string FirstRowValue(SQLite::Database& db, const char* sql) {
  SQLite::Statement q(db, sql);
  if (!q.executeStep()) return {};
  // NULL and a missing row both become an empty text, so callers need a single check for "not
  // filled in".
  return q.getColumn(0).isNull() ? std::string() : q.getColumn(0).getString();
}

// Gives the trimming the exact signature that the ANormaliser function pointer of LireChampSociete
// takes.
std::string TrimTexte(const std::string& s) { return Trim(s); }

// The readers' common road: the first row's value of one column, normalised, or the
// given text when it does not pass the check. Never raises; outputs cleared first.
bool LireChampSociete(SQLite::Database* AConnection, const char* ASql,
                      std::string (*ANormaliser)(const std::string&), bool (*AValide)(const std::string&),
                      const char* AErreurInvalide, std::string& AValeur, std::string& AErreur) {
  AValeur.clear();
  AErreur.clear();
  if (!AConnection) {
    AErreur = kNonConnectee;
    return false;
  }
  try {
    // Must come before the SELECT: on a database without the table or the column, the query would
    // fail to prepare instead of reporting an empty field.
    TIdentificationSociete::EnsureTable(AConnection);
    const std::string valeur = ANormaliser(FirstRowValue(*AConnection, ASql));
    if (!AValide(valeur)) {
      AErreur = AErreurInvalide;
      return false;
    }
    // Assigned only after the check, so on a false return AValeur stays empty and a rejected value
    // never reaches the caller.
    AValeur = valeur;
    return true;
  } catch (const std::exception& e) {
    AErreur = TexteErreur(e);
    return false;
  }
}

long long RowCount(SQLite::Database& db) {
  SQLite::Statement q(db, "SELECT COUNT(*) AS n FROM T_IDENTIFICATION_SOCIETE");
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// One column that EnsureTable can add: its name and the type text placed after it in ALTER TABLE.
struct ColumnDef {
  const char* name;
  const char* type;
};

// Columns added to a table that lacks them. societe_id is not among them, so it has to come from
// the CREATE statement. SQLite does not enforce the lengths in these types: a longer text is
// stored whole.
constexpr ColumnDef kColonnes[] = {
    {"raison_sociale", "TEXT(200)"},          {"siret", "TEXT(20)"},
    {"siren", "TEXT(20)"},                    {"adresse", "TEXT(255)"},
    {"code_postal", "TEXT(20)"},              {"ville", "TEXT(100)"},
    {"telephone", "TEXT(30)"},                {"email", "TEXT(100)"},
    {"contact_nom", "TEXT(120)"},             {"contact_email", "TEXT(100)"},
    {"repertoire_export", "TEXT(255)"},       {"code_securite_console", "TEXT(8)"},
    {"bridge_external_user_id", "TEXT(80)"},  {"mode_recup_default", "TEXT(30)"},
    {"mode_persistance_default", "TEXT(30)"}, {"date_creation", "DATE"},
    {"heure_creation", "TIME"},               {"user_creation", "TEXT(50)"},
    {"date_modification", "DATE"},            {"heure_modification", "TIME"},
    {"user_modification", "TEXT(50)"},
};

} // namespace

void TIdentificationSociete::SetFenetreSociete(TFenetreSocieteProc AProc) { FenetreSociete() = std::move(AProc); }

// An empty name and the placeholder, with or without its final full stop, all count as not filled
// in.
bool TIdentificationSociete::RaisonSocialeValide(const std::string& ARaisonSociale) {
  const std::string s = Trim(ARaisonSociale);
  return !s.empty() && !SameTextAscii(s, "A renseigner") && !SameTextAscii(s, "A renseigner.");
}

// A shape check, not a full address grammar: no inner blank, one '@' with something before it, and
// a last dot that has text on both sides within the domain.
bool TIdentificationSociete::EmailValide(const std::string& AEmail) {
  const std::string s = Trim(AEmail);
  if (s.empty()) return false;
  for (char c : s)
    if (IsBlank(c)) return false;
  // '@' and '.' are single bytes, so byte positions order them as characters would.
  const auto at = s.find('@');
  // An '@' at position 0 leaves no local part.
  if (at == std::string::npos || at < 1) return false;
  if (s.find('@', at + 1) != std::string::npos) return false;
  const auto dot = s.rfind('.');
  if (dot == std::string::npos || dot < at + 2) return false;
  // Refuses a final dot: for "a@b." the dot is at 3 and the size is 4, so 4 < 4 is false.
  return dot + 1 < s.size();
}

std::string TIdentificationSociete::NormaliserCodeSecuriteConsole(const std::string& ACode) {
  return UpperAscii(Trim(ACode));
}

// Normalises its own copy, so " ab12cd34 " passes as "AB12CD34". A true result therefore does not
// mean the argument is in stored form: callers normalise it themselves before saving. The whole
// alphabet is accepted, wider than the hexadecimal digits GenererCodeSecuriteConsole draws.
bool TIdentificationSociete::CodeSecuriteConsoleValide(const std::string& ACode) {
  const std::string s = NormaliserCodeSecuriteConsole(ACode);
  if (s.size() != 8) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// A null connection answers false, the same as a missing column.
bool TIdentificationSociete::ColumnExists(SQLite::Database* AConnection, const std::string& ATableName,
                                          const std::string& AColumnName) {
  return AConnection && ColonneExiste(*AConnection, ATableName, AColumnName);
}

// Repeatable: each column is looked up first, because SQLite refuses to add one that exists. Names
// and types are joined into the statement since identifiers cannot be bound; they come only from
// kColonnes. Does nothing on a null connection, and database errors propagate to the caller.
void TIdentificationSociete::EnsureTable(SQLite::Database* AConnection) {
  if (!AConnection) return;
  AConnection->exec(schema::CreateIdentificationSociete(true));
  for (const ColumnDef& col : kColonnes)
    if (!ColumnExists(AConnection, "T_IDENTIFICATION_SOCIETE", col.name))
      AConnection->exec(std::string("ALTER TABLE T_IDENTIFICATION_SOCIETE ADD COLUMN ") + col.name + " " + col.type);
}

// Only reads: a missing code is an error here, whereas AssurerCodeSecuriteConsolePersistant
// creates one.
bool TIdentificationSociete::LireCodeSecuriteConsole(SQLite::Database* AConnection, std::string& ACode,
                                                     std::string& AErreur) {
  return LireChampSociete(AConnection,
                          "SELECT code_securite_console FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1",
                          NormaliserCodeSecuriteConsole, CodeSecuriteConsoleValide,
                          "Code de securite console absent ou invalide", ACode, AErreur);
}

bool TIdentificationSociete::LireRaisonSociale(SQLite::Database* AConnection, std::string& ARaisonSociale,
                                               std::string& AErreur) {
  return LireChampSociete(AConnection,
                          "SELECT raison_sociale FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1", TrimTexte,
                          RaisonSocialeValide, "Raison sociale de la societe emettrice non renseignee", ARaisonSociale,
                          AErreur);
}

bool TIdentificationSociete::LireEmailRapport(SQLite::Database* AConnection, std::string& AEmail,
                                              std::string& AErreur) {
  return LireChampSociete(AConnection, "SELECT email FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1",
                          TrimTexte, EmailValide, "Email des rapports de synchronisation absent ou invalide", AEmail,
                          AErreur);
}

// Asks through the window callback, then reads the name back from the database. Without a
// callback, or when it returns false, the result is the sentence asking for name and email.
bool TIdentificationSociete::ConfigurerSocieteEmettrice(SQLite::Database* AConnection, std::string& ARaisonSociale,
                                                        std::string& AErreur) {
  ARaisonSociale.clear();
  AErreur.clear();
  if (!AConnection) {
    AErreur = kNonConnectee;
    return false;
  }
  bool enregistre = false;
  if (const TFenetreSocieteProc& fenetre = FenetreSociete()) {
    try {
      enregistre = fenetre(*AConnection);
    } catch (const std::exception& e) {
      AErreur = TexteErreur(e);
      return false;
    }
  }
  if (!enregistre) {
    AErreur = "Assurez vous que la societe emettrice ait sa raison sociale et son couriel (email)";
    return false;
  }
  // The window's true is not enough: the name must now be stored and pass RaisonSocialeValide.
  return LireRaisonSociale(AConnection, ARaisonSociale, AErreur);
}

// Any failed read leads to the window, a database error as well as a missing name. The second call
// clears AErreur, so the caller sees only the reason of the last attempt.
bool TIdentificationSociete::VerifierSocieteEmettrice(SQLite::Database* AConnection, std::string& ARaisonSociale,
                                                      std::string& AErreur) {
  if (LireRaisonSociale(AConnection, ARaisonSociale, AErreur)) return true;
  return ConfigurerSocieteEmettrice(AConnection, ARaisonSociale, AErreur);
}

// Returns the stored code when it is valid, otherwise draws one and stores it before returning
// true. Later calls then find the same code.
bool TIdentificationSociete::AssurerCodeSecuriteConsolePersistant(SQLite::Database* AConnection, std::string& ACode,
                                                                  std::string& AErreur) {
  ACode.clear();
  AErreur.clear();
  if (!AConnection) {
    AErreur = kNonConnectee;
    return false;
  }
  try {
    EnsureTable(AConnection);
    ACode = NormaliserCodeSecuriteConsole(FirstRowValue(
        *AConnection, "SELECT code_securite_console FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1"));
    // A valid code is returned without any write. A stored text that fails the check, empty or
    // not, is replaced below.
    if (CodeSecuriteConsoleValide(ACode)) return true;
    ACode = GenererCodeSecuriteConsole();
    if (!CodeSecuriteConsoleValide(ACode)) {
      ACode.clear();
      AErreur = "Impossible de generer le code de securite console";
      return false;
    }
    if (RowCount(*AConnection) > 0) {
      // The subselect picks the row the readers pick; a code written to another row would not be
      // found at the next read, and a new one would be drawn.
      SQLite::Statement q(*AConnection,
                          "UPDATE T_IDENTIFICATION_SOCIETE SET code_securite_console=:code WHERE societe_id="
                          "(SELECT societe_id FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1)");
      q.bind(":code", ACode);
      q.exec();
    } else {
      SQLite::Statement q(*AConnection,
                          "INSERT INTO T_IDENTIFICATION_SOCIETE (code_securite_console, mode_recup_default, "
                          "mode_persistance_default, date_creation, heure_creation, user_creation) "
                          "VALUES (:code, 'COMPTABLE_PERIODE', 'RAZ', :d, :h, 'SYSTEM')");
      q.bind(":code", ACode);
      q.bind(":d", IsoDate(Today()));
      q.bind(":h", IsoTime(Now().time()));
      q.exec();
    }
    return true;
  } catch (const std::exception& e) {
    // ACode may already hold a drawn code whose write failed; clearing it keeps the caller from
    // using a code that is not stored.
    ACode.clear();
    AErreur = TexteErreur(e);
    return false;
  }
}

// Fills AEcran from the first row; with no row, the fields keep what the caller had in them. It
// may write, since a missing or invalid console code is created on the way. When that last step
// fails, the other fields are already filled although the result is false.
bool TIdentificationSociete::ChargerEcran(TDataModule1& ADataModule, TSocieteEcran& AEcran, std::string& AErreur) {
  AErreur.clear();
  SQLite::Database* db = ConnectionOf(ADataModule);
  if (!db) {
    AErreur = "Base SQLite non connectee.";
    return false;
  }
  try {
    EnsureTable(db);
    SQLite::Statement q(*db,
                        "SELECT raison_sociale, siret, adresse, code_postal, ville, telephone, email, contact_nom, "
                        "contact_email, repertoire_export, code_securite_console FROM T_IDENTIFICATION_SOCIETE "
                        "ORDER BY societe_id LIMIT 1");
    if (q.executeStep()) {
      auto text = [&q](int i) { return q.getColumn(i).isNull() ? std::string() : q.getColumn(i).getString(); };
      AEcran.raison_sociale = text(0);
      AEcran.siret = text(1);
      AEcran.adresse = text(2);
      AEcran.code_postal = text(3);
      AEcran.ville = text(4);
      AEcran.telephone = text(5);
      AEcran.email = text(6);
      AEcran.contact_nom = text(7);
      AEcran.contact_email = text(8);
      AEcran.repertoire_export = text(9);
      AEcran.code_securite_console = NormaliserCodeSecuriteConsole(text(10));
      // The placeholder name is never shown.
      if (!RaisonSocialeValide(AEcran.raison_sociale)) AEcran.raison_sociale.clear();
    }
  } catch (const std::exception& e) {
    AErreur = TexteErreur(e);
    return false;
  }
  // The default folder goes to the screen only; it reaches the table when EnregistrerEcran saves
  // it.
  if (Trim(AEcran.repertoire_export).empty())
    AEcran.repertoire_export = (ADataModule.chemin_prog / "datas" / "releves").string();
  // Stored at once rather than merely proposed, so the code shown is already the one
  // LireCodeSecuriteConsole returns, even if the screen is closed without saving.
  if (!CodeSecuriteConsoleValide(AEcran.code_securite_console)) {
    std::string code, erreur;
    if (!AssurerCodeSecuriteConsolePersistant(db, code, erreur)) {
      AErreur = "Impossible de stabiliser le code de securite console :\n" + erreur;
      return false;
    }
    AEcran.code_securite_console = code;
  }
  return true;
}

// Checks name, email and code before touching the table, so a refused screen changes nothing. The
// first failing check gives the message.
bool TIdentificationSociete::EnregistrerEcran(TDataModule1& ADataModule, const TSocieteEcran& AEcran,
                                              std::string& AErreur) {
  AErreur.clear();
  SQLite::Database* db = ConnectionOf(ADataModule);
  if (!db) {
    AErreur = kNonConnectee;
    return false;
  }
  if (!RaisonSocialeValide(AEcran.raison_sociale)) {
    AErreur = "La raison sociale de la societe emettrice est obligatoire.";
    return false;
  }
  if (!EmailValide(AEcran.email)) {
    AErreur = "L'email des rapports de synchronisation est obligatoire et doit etre valide.";
    return false;
  }
  if (!CodeSecuriteConsoleValide(AEcran.code_securite_console)) {
    AErreur = "Le code de securite console doit contenir exactement 8 lettres ou chiffres.";
    return false;
  }
  // These four are kept in variables because the log line repeats them exactly as stored.
  const std::string raison = Trim(AEcran.raison_sociale);
  const std::string siret = Trim(AEcran.siret);
  const std::string email = Trim(AEcran.email);
  const std::string repertoire = Trim(AEcran.repertoire_export);
  try {
    EnsureTable(db);
    const bool existe = RowCount(*db) > 0;
    // Leaves the two mode columns and the creation stamps as they are; only the INSERT below sets
    // them.
    const char* const sqlUpdate =
        "UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale=:rs, siret=:siret, adresse=:adr, code_postal=:cp, "
        "ville=:ville, telephone=:tel, email=:email, contact_nom=:cnom, contact_email=:cemail, "
        "repertoire_export=:rep, code_securite_console=:code, date_modification=:dm, heure_modification=:hm, "
        "user_modification='SYSTEM' WHERE societe_id=(SELECT societe_id FROM T_IDENTIFICATION_SOCIETE "
        "ORDER BY societe_id LIMIT 1)";
    const char* const sqlInsert =
        "INSERT INTO T_IDENTIFICATION_SOCIETE (raison_sociale, siret, adresse, code_postal, ville, telephone, "
        "email, contact_nom, contact_email, repertoire_export, code_securite_console, mode_recup_default, "
        "mode_persistance_default, date_creation, heure_creation, user_creation, date_modification, "
        "heure_modification, user_modification) VALUES (:rs, :siret, :adr, :cp, :ville, :tel, :email, :cnom, "
        ":cemail, :rep, :code, 'COMPTABLE_PERIODE', 'RAZ', :dc, :hc, 'SYSTEM', :dm, :hm, 'SYSTEM')";
    SQLite::Statement q(*db, existe ? sqlUpdate : sqlInsert);
    q.bind(":rs", raison);
    q.bind(":siret", siret);
    q.bind(":adr", Trim(AEcran.adresse));
    q.bind(":cp", Trim(AEcran.code_postal));
    q.bind(":ville", Trim(AEcran.ville));
    q.bind(":tel", Trim(AEcran.telephone));
    q.bind(":email", email);
    q.bind(":cnom", Trim(AEcran.contact_nom));
    q.bind(":cemail", Trim(AEcran.contact_email));
    q.bind(":rep", repertoire);
    q.bind(":code", NormaliserCodeSecuriteConsole(AEcran.code_securite_console));
    // :dc and :hc exist only in the INSERT. SQLiteCpp throws when a name is not in the statement,
    // so binding them for the UPDATE would make the save fail.
    if (!existe) {
      q.bind(":dc", IsoDate(Today()));
      q.bind(":hc", IsoTime(Now().time()));
    }
    q.bind(":dm", IsoDate(Today()));
    q.bind(":hm", IsoTime(Now().time()));
    q.exec();
    // The line says that a console code is configured without giving its value.
    ADataModule.LogOperation("SOCIETE",
                             std::string("Identification societe ") + (existe ? "modifiee" : "creee") + " : " +
                                 raison + " | SIRET " + siret + " | email " + email + " | repertoire export " +
                                 repertoire + " | code console configure | par " + ADataModule.user_courant_login,
                             "OK", "Societe");
    return true;
  } catch (const std::exception& e) {
    AErreur = TexteErreur(e);
    return false;
  }
}

// Eight independent draws among 16 digits, so 16^8 = 4294967296 possible codes, each of the form
// CodeSecuriteConsoleValide accepts. Nothing is stored here.
std::string GenererCodeSecuriteConsole() {
  static const char kChiffres[] = "0123456789ABCDEF";
  std::string code;
  for (int i = 0; i < 8; ++i) code += kChiffres[UniformIndex(16)];
  return code;
}

} // namespace qv
