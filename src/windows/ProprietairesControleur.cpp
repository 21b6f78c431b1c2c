/*
 * Keeps the owners of bank accounts and a journal of the Bridge links sent to them. Init stores
 * the defaults, Ouvrir prepares the tables, loads the active owners and fills the edit fields.
 * Enregistrer and Selectionner both save those fields through SauverCourant, where FCurrentId
 * decides between a new row (below 1) and an update. FLigneCourante is an index into FListe, so it
 * is set again after each reload, and FOnEtat tells the window that the state changed.
 */
#include "windows/ProprietairesControleur.h"

#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/Text.h"
#include "store/Schema.h"

#include <sqlite3.h>
#include <stdexcept>

namespace qv {

namespace {
// Needed because telephone and observation may be NULL, and a CAST of NULL stays NULL.
std::string Texte(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
const std::string kEmailDejaPris = "Cet email est deja celui du proprietaire d'un autre compte : ";

// The refusal of an address another owner has: the window shows it as a warning.
class EmailDejaPris : public std::runtime_error {
public:
  // A type of its own lets SauverOuRefuser catch this refusal alone; database errors, which also
  // derive from std::runtime_error, pass through.
  explicit EmailDejaPris(const std::string& AEmail) : std::runtime_error(kEmailDejaPris + AEmail) {}
};
} // namespace

// Each CREATE has IF NOT EXISTS, so the method can run again before every save and every journal
// line. A null connection is ignored.
void TProprietairesComptes::EnsureTable(SQLite::Database* AConnection) {
  if (!AConnection) return;
  AConnection->exec("CREATE TABLE IF NOT EXISTS T_PROPRIETAIRES_COMPTES (proprietaire_id INTEGER PRIMARY KEY "
                    "AUTOINCREMENT, nom TEXT(200) NOT NULL, email TEXT(120) NOT NULL, telephone TEXT(50), "
                    "observation TEXT(255), actif INTEGER DEFAULT 1, date_creation DATE, heure_creation TIME, "
                    "user_creation TEXT(50), date_modification DATE, heure_modification TIME, "
                    "user_modification TEXT(50))");
  // This index compares the exact text, so two spellings that differ only in case are different to
  // it. SauverCourant compares without case before it writes.
  AConnection->exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_proprietaires_email ON T_PROPRIETAIRES_COMPTES(email)");
  schema::UniciteEmailProprietaires(*AConnection); // pairs to merge are logged at start
  AConnection->exec("CREATE TABLE IF NOT EXISTS T_ENVOIS_LIENS_BRIDGE (envoi_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "proprietaire_id INTEGER, nom TEXT(200), email TEXT(120), lien_bridge TEXT, json_reponse TEXT, "
                    "date_envoi DATE, heure_envoi TIME, resultat TEXT(30), message TEXT)");
  AConnection->exec(
      "CREATE INDEX IF NOT EXISTS idx_envois_bridge_email ON T_ENVOIS_LIENS_BRIDGE(email, date_envoi)");
}

// Name and email are copied into the line beside the id, so the journal keeps what was used at the
// time even if the owner is edited later. Without a connection nothing is recorded.
void TProprietairesComptes::JournaliserLien(SQLite::Database* AConnection, long long AProprietaireId,
                                            const std::string& ANom, const std::string& AEmail,
                                            const std::string& ALienBridge, const std::string& AJsonReponse,
                                            const std::string& AResultat, const std::string& AMessage) {
  if (!AConnection) return;
  EnsureTable(AConnection);
  SQLite::Statement q(*AConnection,
                      "INSERT INTO T_ENVOIS_LIENS_BRIDGE (proprietaire_id, nom, email, lien_bridge, json_reponse, "
                      "date_envoi, heure_envoi, resultat, message) VALUES (:pid, :nom, :email, :lien, :json, "
                      ":date_envoi, :heure_envoi, :res, :msg)");
  const QDateTime now = Now();
  q.bind(":pid", static_cast<int64_t>(AProprietaireId));
  q.bind(":nom", ANom);
  q.bind(":email", AEmail);
  q.bind(":lien", ALienBridge);
  q.bind(":json", AJsonReponse);
  q.bind(":date_envoi", IsoDate(now.date()));
  q.bind(":heure_envoi", IsoTime(now.time()));
  q.bind(":res", AResultat);
  q.bind(":msg", AMessage);
  q.exec();
}

// Only remembers the defaults; Ouvrir puts them into the edit fields. Clearing FSelected and
// FCurrentId drops the choice of an earlier use.
void TProprietairesComptes::Init(const std::string& ADefaultNom, const std::string& ADefaultEmail) {
  FDefaultNom = Trim(ADefaultNom);
  FDefaultEmail = Trim(ADefaultEmail);
  FCurrentId = 0;
  FSelected = TBridgeProprietaireCompte{};
}

bool TProprietairesComptes::Ouvrir() {
  if (!FConnection) {
    FPrompts.Warning("Base SQLite non connectee. Impossible de lire les proprietaires de comptes.");
    return false;
  }
  EnsureTable(FConnection);
  ChargerListe();
  // Runs after ChargerListe, which resets the current line. One default is enough to replace both
  // name and email, the other then being empty. The matching owner is only marked in the list:
  // FCurrentId and the other fields are not loaded from it.
  if (!FDefaultNom.empty() || !FDefaultEmail.empty()) {
    FNom = FDefaultNom;
    FEmail = FDefaultEmail;
    // The owner who already has the default address is the one to pick in the list.
    for (std::size_t i = 0; i < FListe.size(); ++i)
      if (!FDefaultEmail.empty() && SameTextAscii(Trim(FListe[i].email), FDefaultEmail)) FLigneCourante = int(i);
  }
  if (FOnEtat) FOnEtat();
  return true;
}

void TProprietairesComptes::ChargerListe() {
  FListe.clear();
  SQLite::Statement q(*FConnection,
                      "SELECT proprietaire_id, CAST(nom AS VARCHAR(200)) AS nom, CAST(email AS VARCHAR(120)) AS email, "
                      "CAST(telephone AS VARCHAR(50)) AS telephone, CAST(observation AS VARCHAR(255)) AS observation, "
                      "actif FROM T_PROPRIETAIRES_COMPTES WHERE actif = 1 ORDER BY nom, email");
  while (q.executeStep())
    FListe.push_back({q.getColumn(0).getInt64(), Texte(q.getColumn(1)), Texte(q.getColumn(2)),
                      Texte(q.getColumn(3)), Texte(q.getColumn(4))});
  // -1 marks an empty list, and ChargerCourant then does nothing.
  FLigneCourante = FListe.empty() ? -1 : 0;
}

// A line outside the list leaves the edit fields untouched and raises no state change.
void TProprietairesComptes::ChargerCourant() {
  if (FLigneCourante < 0 || FLigneCourante >= int(FListe.size())) return;
  const TLigneProprietaire& l = FListe[std::size_t(FLigneCourante)];
  FCurrentId = l.proprietaire_id;
  FNom = l.nom;
  FEmail = l.email;
  FTelephone = l.telephone;
  FObservation = l.observation;
  if (FOnEtat) FOnEtat();
}

// The id 0 makes the next save start as a new owner.
void TProprietairesComptes::ViderEdition() {
  FCurrentId = 0;
  FNom.clear();
  FEmail.clear();
  FTelephone.clear();
  FObservation.clear();
  if (FOnEtat) FOnEtat();
}

// A missing name or email gives a warning and false. An address already taken is thrown as
// EmailDejaPris, before the write or from the index, and other database errors propagate.
bool TProprietairesComptes::SauverCourant() {
  const std::string nom = Trim(FNom), email = Trim(FEmail);
  if (nom.empty()) {
    FPrompts.Warning("Le nom du client ou de la societe est obligatoire.");
    return false;
  }
  if (email.empty() || email.find('@') == std::string::npos) {
    FPrompts.Warning("Email obligatoire et valide.");
    return false;
  }
  EnsureTable(FConnection);
  SQLite::Database& db = *FConnection;
  // Two owners are the same owner when their addresses match without regard to case or
  // surrounding blanks: another listed owner's address is refused before anything is written.
  // An owner no longer listed comes back when its address is saved again from a new panel.
  long long inactif = 0;
  {
    SQLite::Statement q(db, "SELECT proprietaire_id, COALESCE(actif, 0) FROM T_PROPRIETAIRES_COMPTES "
                            "WHERE lower(trim(email)) = lower(:email) AND proprietaire_id <> :id "
                            "ORDER BY proprietaire_id");
    q.bind(":email", email);
    // For a new owner 0 excludes nobody, since AUTOINCREMENT ids start at 1. For an existing one,
    // its own row must not count as a duplicate.
    q.bind(":id", static_cast<int64_t>(FCurrentId < 1 ? 0 : FCurrentId));
    while (q.executeStep()) {
      // Editing owner 5, any other row with the address refuses, even an inactive one, because two
      // rows cannot be merged here. For a new owner only an active row refuses.
      if (FCurrentId >= 1 || q.getColumn(1).getInt64() == 1)
        throw EmailDejaPris(email);
      // Rows come by ascending id, so the oldest inactive owner is the one kept.
      if (inactif == 0) inactif = q.getColumn(0).getInt64();
    }
  }
  // With inactive owner 3 found, the save becomes an update of row 3, which sets actif back to 1.
  // With none found the id stays 0 and a row is inserted.
  if (FCurrentId < 1) FCurrentId = inactif;
  const std::string tel = Trim(FTelephone), obs = Trim(FObservation);
  const QDateTime now = Now();
  const bool insertion = FCurrentId < 1;
  SQLite::Statement q(db, insertion
                              ? "INSERT INTO T_PROPRIETAIRES_COMPTES (nom, email, telephone, observation, actif, "
                                "date_creation, heure_creation, user_creation) VALUES (:nom, :email, :tel, :obs, 1, "
                                ":dcre, :hcre, :user)"
                              : "UPDATE T_PROPRIETAIRES_COMPTES SET nom=:nom, email=:email, telephone=:tel, "
                                "observation=:obs, actif=1, date_modification=:dmod, heure_modification=:hmod, "
                                "user_modification=:user WHERE proprietaire_id=:id");
  q.bind(":nom", nom);
  q.bind(":email", email);
  q.bind(":tel", tel);
  q.bind(":obs", obs);
  q.bind(":user", "SYSTEM");
  // Each statement has its own date parameters, and only the update has :id; binding a name that
  // is absent would throw.
  if (insertion) {
    q.bind(":dcre", IsoDate(now.date()));
    q.bind(":hcre", IsoTime(now.time()));
  } else {
    q.bind(":dmod", IsoDate(now.date()));
    q.bind(":hmod", IsoTime(now.time()));
    q.bind(":id", static_cast<int64_t>(FCurrentId));
  }
  // The query above does not lock the table, so another session may store the address before this
  // write. The extended code separates the unique index from other constraints, which are rethrown
  // unchanged.
  try {
    q.exec();
  } catch (const SQLite::Exception& e) {
    // The unique index refuses an address another owner has: say so in the user's words.
    if (e.getExtendedErrorCode() == SQLITE_CONSTRAINT_UNIQUE)
      throw EmailDejaPris(email);
    throw;
  }
  // Read straight after the insert, before another insert on this connection could change it.
  if (insertion) FCurrentId = db.getLastInsertRowid();
  FSelected = {FCurrentId, nom, email, tel, obs};
  // The reload puts the current line back to the first row, and a new name may move the owner in
  // the sort order, so the saved owner is looked up again by id.
  ChargerListe();
  for (std::size_t i = 0; i < FListe.size(); ++i)
    if (FListe[i].proprietaire_id == FCurrentId) FLigneCourante = int(i);
  if (FOnEtat) FOnEtat();
  return true;
}

// Turns the taken address into a warning and false, so both callers only test the result.
bool TProprietairesComptes::SauverOuRefuser() {
  try {
    return SauverCourant();
  } catch (const EmailDejaPris& e) {
    FPrompts.Warning(e.what());
    return false;
  }
}

void TProprietairesComptes::Enregistrer() {
  if (SauverOuRefuser()) FPrompts.Information("Proprietaire du compte bancaire enregistre.");
}

// With name and email both blank the marked line is loaded first; otherwise the typed fields are
// taken as they stand. Either way the owner is saved, which fills FSelected. With an empty list
// and blank fields the save warns that the name is missing and gives false.
bool TProprietairesComptes::Selectionner() {
  if (Trim(FNom).empty() && Trim(FEmail).empty()) ChargerCourant();
  return SauverOuRefuser();
}

} // namespace qv
