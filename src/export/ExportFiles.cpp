/*
 * Turns export lines into Windows-1252 files and ties each file to its marks in T_ECRITURES and
 * its row in T_EXPORTS. Both EnregistrerFichierExport overloads, and EnregistrerFichierMarque
 * through them, end in EnregistrerFichierProduit. That function writes a complete temporary file
 * first, then picks the final name, marks and records in one transaction, and puts the file in
 * place after the commit. The TExportEnCours entry spans all these steps so that an interrupted
 * export can be settled later. SauverAnsi stands apart: it writes directly to the given name and
 * records nothing.
 */
#include "export/ExportFiles.h"

#include "export/ExportsEnCours.h"
#include "export/PointsArret.h"
#include "platform/Clock.h"
#include "platform/DateForms.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"
#include "platform/Windows1252.h"
#include "store/IdentificationSociete.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

// Inner quotes are doubled, as CSV readers expect: a"b becomes "a""b".
std::string CsvCell(const std::string& AValue) { return "\"" + ReplaceAll(AValue, "\"", "\"\"") + "\""; }

std::string OfxText(const std::string& AValue) {
  if (AValue.find_first_of("&<>") == std::string::npos) return AValue;
  // The ampersand goes first; replaced last, it would turn the "&lt;" of an escaped "<" into
  // "&amp;lt;".
  std::string s = ReplaceAll(AValue, "&", "&amp;");
  s = ReplaceAll(std::move(s), "<", "&lt;");
  return ReplaceAll(std::move(s), ">", "&gt;");
}

// Replaces blanks, control characters and characters that file systems refuse or read as
// separators: "FR76 12/3" becomes "FR76_12_3". An empty value gives "compte", so the name part is
// not left blank.
std::string SafeFilePart(const std::string& AValue) {
  std::string s = Trim(AValue);
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes of multi-byte characters are all above 0x7F and stay as they are.
    if (u < 0x20 || u == 0x7F || std::strchr(" \"*/:<>?\\|", c) != nullptr) c = '_';
  }
  return s.empty() ? std::string("compte") : s;
}


// Appends a cell without quotes, so a ";" or control character inside the value has to become a
// space or it would shift the columns: "a;b" gives "a b". The apostrophe makes a spreadsheet take
// a value that starts like a formula as text.
void AjouterCsvPlainCell(std::string& ALine, std::string_view AValue) {
  if (DebutDeFormule(AValue)) ALine += '\'';
  // Taken so that only the new cell is cleaned; the separators already in ALine must stay.
  const std::size_t debut = ALine.size();
  ALine += AValue;
  for (std::size_t k = debut; k < ALine.size(); ++k)
    if (EstControleTexte(ALine[k]) || ALine[k] == ';') ALine[k] = ' ';
}

std::string CsvPlainCell(const std::string& AValue) {
  std::string s;
  s.reserve(AValue.size() + 1);
  AjouterCsvPlainCell(s, AValue);
  return s;
}

std::string ControlesEnEspaces(std::string AValue) {
  for (char& c : AValue)
    if (EstControleTexte(c)) c = ' ';
  return AValue;
}

// An empty folder stays empty; adding the delimiter would turn it into the root folder.
std::string AvecDelimiteur(const std::string& AFolder) {
  if (AFolder.empty() || AFolder.back() == '/') return AFolder;
  return AFolder + "/";
}

bool CreerDossier(const std::string& AFolder) {
  if (AFolder.empty()) return false;
  std::error_code ec;
  const fs::path p(AFolder);
  if (fs::is_directory(p, ec)) return true;
  fs::create_directories(p, ec);
  // The state of the disk decides, not the result of create_directories, which is also false when
  // the folder already exists, for example because another process has just made it.
  return fs::is_directory(p, ec);
}

// Takes the folder of the company with the lowest societe_id. A null connection, an empty value or
// a folder that cannot be created leads to datas/releves under the program folder.
std::string RepertoireExportSociete(SQLite::Database* AConnection) {
  std::string result;
  if (AConnection) {
    TIdentificationSociete::EnsureTable(AConnection);
    SQLite::Statement q(*AConnection,
                        "SELECT repertoire_export FROM T_IDENTIFICATION_SOCIETE ORDER BY societe_id LIMIT 1");
    if (q.executeStep() && !q.getColumn(0).isNull()) result = Trim(q.getColumn(0).getString());
  }
  if (!result.empty()) {
    result = AvecDelimiteur(result);
    if (CreerDossier(result)) return result;
  }
  const fs::path def = ProgramFolder() / "datas" / "releves";
  try {
    CreatePrivateFolder(def);
  } catch (const std::exception&) {
    // The writer that uses the folder reports the failure.
  }
  return AvecDelimiteur(def.string());
}

std::string EncoderLignesAnsi(const std::vector<std::string>& ALines) {
  std::string text;
  std::size_t total = 0;
  // The 2 is the CR LF that every line gets, the last one included.
  for (const auto& l : ALines) total += l.size() + 2;
  text.reserve(total);
  for (const auto& l : ALines) {
    text += l;
    text += "\r\n";
  }
  return ToWindows1252(text);
}

namespace {

// umask can only be read by setting it, hence the second call that puts the old mask back.
mode_t ModeMasque() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Both paths are resolved first, so links and ".." do not mislead the comparison. From datas,
// datas/releves reads "releves" and a sibling folder reads "../x"; datas itself gives "." and
// counts as inside.
bool DansDossierDonnees(const fs::path& ADir) {
  std::error_code ec;
  const fs::path data = fs::weakly_canonical(ProgramFolder() / "datas", ec);
  const fs::path dir = fs::weakly_canonical(ADir, ec);
  const auto rel = dir.lexically_relative(data);
  return !rel.empty() && *rel.begin() != "..";
}

// The temporary file of an export, beside the final one; removed unless it was moved into
// place, on every way out of its writing too. Errors name the file the user asked for, not
// the temporary one.
class FichierTemporaire {
public:
  using TProduction = std::function<void(const std::function<void(const std::string&)>& AEcrire)>;
  // Does the whole job: creates, sets the mode, writes, syncs and closes. An object that exists
  // therefore stands for a complete file on disk, and any failure on the way raises.
  FichierTemporaire(TExportEnCours& AEntree, const TProduction& AProduire, const std::string& ANomUtilisateur)
      : FSuppression{AEntree, {}} {
    const std::string& path = AEntree.Temporaire();
    // O_EXCL refuses a name already present and O_NOFOLLOW a link, so no existing file is
    // overwritten.
    FFd.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd.fd < 0) ErreurFichier("Creation impossible du fichier", ANomUtilisateur, errno);
    // From here a throw leaves the constructor with its members only: they close and remove.
    FSuppression.chemin = path;
    QV_POINT_ARRET("temporaire_cree");
    // Only what lies in the program's data folder stays private; a folder the user chose
    // gets the user's usual file mode.
    if (!DansDossierDonnees(fs::path(path).parent_path()) &&
        (QV_ECHEC_INJECTE("droits") || ::fchmod(FFd.fd, 0666 & ~ModeMasque()) != 0))
      ErreurFichier("Creation impossible du fichier", ANomUtilisateur, errno);
    // The producer may call this many times; each block goes straight to the descriptor.
    AProduire([&](const std::string& AOctets) {
      EcrireTout(FFd.fd, AOctets, ANomUtilisateur);
      if (QV_ECHEC_INJECTE("ecriture")) ErreurFichier("Ecriture impossible du fichier", ANomUtilisateur, errno);
    });
    // The bytes must reach the disk before the caller commits the marks, or a power cut could
    // leave rows that name an incomplete file.
    if (QV_ECHEC_INJECTE("fsync") || ::fsync(FFd.fd) != 0)
      ErreurFichier("Ecriture impossible du fichier", ANomUtilisateur, errno);
    // close can still report a write error, so its result counts like that of a write.
    if (QV_ECHEC_INJECTE("fermeture") || FFd.Fermer() != 0)
      ErreurFichier("Ecriture impossible du fichier", ANomUtilisateur, errno);
  }
  FichierTemporaire(const FichierTemporaire&) = delete;
  FichierTemporaire& operator=(const FichierTemporaire&) = delete;
  // Only gives up the removal and moves nothing itself. The caller uses it right after the commit,
  // before Placer, because from then on the file must survive an error.
  void Moved() { FSuppression.chemin.clear(); }

private:
  // A file the folder refuses to remove keeps its entry: the next start or export removes it.
  struct TSuppression {
    // A reference, so the entry has to outlive this object; EnregistrerFichierProduit declares the
    // entry first for that reason.
    TExportEnCours& entree;
    std::string chemin;
    ~TSuppression() {
      // ENOENT counts as removed; any other failure keeps the entry.
      if (!chemin.empty() && ::unlink(chemin.c_str()) != 0 && errno != ENOENT) entree.Conserver();
    }
  };
  struct TDescripteur {
    int fd = -1;
    int Fermer() {
      const int r = ::close(fd);
      // Cleared even when close failed, so that the destructor does not close a number the system
      // may have given to another file.
      fd = -1;
      return r;
    }
    ~TDescripteur() {
      if (fd >= 0) ::close(fd);
    }
  };
  TSuppression FSuppression; // declared first: the file is closed before it is removed
  TDescripteur FFd;
};

// Reads a whole number strictly: "+12" gives 12, while "", "-", "12a" and values too large give 0,
// which MarquerLignes then drops as no valid id.
long long EntierOuZero(const std::string& AText) {
  const std::string s = Trim(AText);
  if (s.empty()) return 0;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return 0;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    const int d = s[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. With v at 922337203685477580,
    // a last digit 7 still fits and gives LLONG_MAX; an 8 returns 0.
    if (v > (LLONG_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return s[0] == '-' ? -v : v;
}

} // namespace

void SauverAnsi(const std::vector<std::string>& ALines, const std::string& AFileName) {
  const fs::path p(AFileName);
  if (p.has_parent_path()) CreerDossier(p.parent_path().string());
  // Encoded before the file is opened: O_TRUNC empties an existing file, so an error in the
  // conversion must come earlier.
  const std::string bytes = EncoderLignesAnsi(ALines);
  const int fd = ::open(AFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) ErreurFichier("Creation impossible du fichier", AFileName, errno);
  // The descriptor is a plain number without an owner, so it is closed by hand before the error
  // passes on.
  try {
    EcrireTout(fd, bytes, AFileName);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) ErreurFichier("Ecriture impossible du fichier", AFileName, errno);
}

// " export " counts as EXPORT; "REEXPORT" and an empty text do not.
bool EstModeExportSeul(const std::string& ATypeExport) { return UpperAscii(Trim(ATypeExport)) == "EXPORT"; }

namespace {
// An EXPORT selection holds only lines never exported when it was loaded: one that is
// exported now was taken meanwhile by another instance, which has it in its file.
// A line never exported: none of its three export marks is filled.
constexpr const char* kJamaisExportee = " AND (date_export IS NULL OR TRIM(date_export) = '') AND "
                                        "(heure_export IS NULL OR TRIM(heure_export) = '') AND "
                                        "(user_export IS NULL OR TRIM(user_export) = '')";

// Raises as soon as one of the lines has any of its three marks filled. Ids absent from the table
// are not counted. The condition is the negation of kJamaisExportee and has to change with it.
void ControlerJamaisExportees(SQLite::Database& ADb, const std::vector<long long>& AIds) {
  if (AIds.empty()) return;
  std::string liste = "[";
  for (const long long id : AIds) {
    // A length above 1 means that an id already follows the bracket.
    if (liste.size() > 1) liste += ',';
    liste += std::to_string(id);
  }
  liste += ']';
  SQLite::Statement q(ADb, "SELECT COUNT(*) FROM T_ECRITURES WHERE ecriture_id IN (SELECT value FROM json_each(:ids)) "
                           "AND NOT ((date_export IS NULL OR TRIM(date_export) = '') AND "
                           "(heure_export IS NULL OR TRIM(heure_export) = '') AND "
                           "(user_export IS NULL OR TRIM(user_export) = ''))");
  q.bind(":ids", liste);
  if (q.executeStep() && q.getColumn(0).getInt64() > 0) throw std::runtime_error(kExporteesEntreTemps);
}
} // namespace

int MarquerLignes(SQLite::Database& ADb, const std::vector<std::string>& AIds, const QDateTime& AStamp,
                  const std::string& AUser, const std::string& AFormat, bool AExportSeul) {
  std::vector<long long> ids;
  ids.reserve(AIds.size());
  // Text that is no number becomes 0 and is removed by the overload below.
  for (const auto& text : AIds) ids.push_back(EntierOuZero(text));
  return MarquerLignes(ADb, std::move(ids), AStamp, AUser, AFormat, AExportSeul);
}

int MarquerLignes(SQLite::Database& ADb, std::vector<long long> AIds, const QDateTime& AStamp,
                  const std::string& AUser, const std::string& AFormat, bool AExportSeul) {
  // The date, time and user of the first export are kept and only empty ones are filled; the
  // format and the counter change each time. A line exported once and exported again keeps its
  // date and goes from nb_exports 1 to 2.
  SQLite::Statement q(ADb,
                      "UPDATE T_ECRITURES SET "
                      "date_export = CASE WHEN date_export IS NULL OR TRIM(date_export) = '' "
                      "THEN :d ELSE date_export END, "
                      "heure_export = CASE WHEN heure_export IS NULL OR TRIM(heure_export) = '' "
                      "THEN :h ELSE heure_export END, "
                      "user_export = CASE WHEN user_export IS NULL OR TRIM(user_export) = '' "
                      "THEN :u ELSE user_export END, "
                      "format_dernier_export = :f, "
                      "nb_exports = COALESCE(nb_exports, 0) + 1 "
                      "WHERE ecriture_id IN (SELECT value FROM json_each(:ids))" +
                          std::string(AExportSeul ? kJamaisExportee : ""));
  const std::string d = IsoDate(AStamp.date());
  const std::string h = IsoTime(AStamp.time());
  const std::string f = UpperAscii(AFormat);
  // A few thousand lines per statement, their ids as one bound JSON array of numbers, in key
  // order: few statements, and the statement journal of each stays small.
  std::vector<long long>& ids = AIds;
  // 0 is what EntierOuZero gives for unreadable text. These ids must go before the comparison of
  // changed with ids.size().
  std::erase_if(ids, [](long long id) { return id <= 0; });
  std::sort(ids.begin(), ids.end());
  // Inside a transaction the marks skip exported lines and the check runs only when a line
  // was skipped (the transaction then rolls back); outside one it must come first.
  const bool dansTransaction = sqlite3_get_autocommit(ADb.getHandle()) == 0;
  if (AExportSeul && !dansTransaction) ControlerJamaisExportees(ADb, ids);
  // Bound once for all blocks: reset keeps the bindings, so only :ids changes in the loop.
  q.bind(":d", d);
  q.bind(":h", h);
  q.bind(":u", AUser);
  q.bind(":f", f);
  // With 10000 ids the loop runs three times, for 4096, 4096 and 1808 ids.
  constexpr std::size_t kParInstruction = 4096;
  int changed = 0;
  std::string liste;
  for (std::size_t debut = 0; debut < ids.size(); debut += kParInstruction) {
    const std::size_t fin = std::min(ids.size(), debut + kParInstruction);
    liste = "[";
    for (std::size_t i = debut; i < fin; ++i) {
      if (i > debut) liste += ',';
      liste += std::to_string(ids[i]);
    }
    liste += ']';
    q.reset();
    q.bind(":ids", liste);
    changed += q.exec();
  }
  // With 3 ids and 2 rows updated, the check runs on the whole list. It also sees the rows marked
  // just above as exported, so its error has to undo the caller's transaction.
  if (AExportSeul && dansTransaction && std::size_t(changed) < ids.size()) ControlerJamaisExportees(ADb, ids);
  return changed;
}

// Opens no transaction of its own: the row stands or falls with the caller's, together with the
// marks.
void InsererHistoriqueExport(SQLite::Database& ADb, const THistoriqueExport& H) {
  SQLite::Statement q(ADb,
                      "INSERT INTO T_EXPORTS (compte_id, date_export, heure_export, user_export, format_export, "
                      "iban, date_debut_export, date_fin_export, nb_ecritures_exportees, total_debit_exporte, "
                      "total_credit_exporte, fichier_genere, type_export) VALUES (:cid, :d, :h, :u, :f, :iban, "
                      ":dd, :df, :nb, :td, :tc, :fic, :type)");
  // long long and int64_t can be distinct types of the same size; the cast picks the 64-bit bind.
  q.bind(":cid", static_cast<int64_t>(H.compte_id));
  q.bind(":d", IsoDate(H.stamp.date()));
  q.bind(":h", IsoTime(H.stamp.time()));
  q.bind(":u", H.user_export);
  q.bind(":f", H.format_export);
  q.bind(":iban", H.iban);
  q.bind(":dd", H.date_debut_export);
  q.bind(":df", H.date_fin_export);
  q.bind(":nb", H.nb_ecritures_exportees);
  q.bind(":td", H.total_debit_exporte);
  q.bind(":tc", H.total_credit_exporte);
  q.bind(":fic", H.fichier_genere);
  q.bind(":type", LeftChars(H.type_export, 20));
  q.exec();
}

namespace {
// A template so that ids held as text or as numbers each reach their own MarquerLignes overload.
template <class Ids>
int MarquesEtHistorique(SQLite::Database& ADb, const Ids& AIds, long long ACompteId,
                        const std::string& AIban, const std::string& AFormat, const std::string& ATypeExport,
                        const std::string& AFichier, const std::string& ADateDebutISO,
                        const std::string& ADateFinISO, const std::string& AUser, double ATotalDebit,
                        double ATotalCredit) {
  THistoriqueExport h;
  // One stamp for the marks and the history row, so that their date and time agree.
  h.stamp = Now();
  // Runs before the insert because the row stores the number of lines really marked; a refusal
  // here leaves no history row.
  const int marked = MarquerLignes(ADb, AIds, h.stamp, AUser, AFormat, EstModeExportSeul(ATypeExport));
  h.compte_id = ACompteId;
  h.user_export = AUser;
  h.format_export = UpperAscii(AFormat);
  h.iban = AIban;
  h.date_debut_export = ADateDebutISO;
  h.date_fin_export = ADateFinISO;
  h.nb_ecritures_exportees = marked;
  h.total_debit_exporte = ATotalDebit;
  h.total_credit_exporte = ATotalCredit;
  h.fichier_genere = AFichier;
  h.type_export = LeftChars(ATypeExport, 20);
  InsererHistoriqueExport(ADb, h);
  return marked;
}
} // namespace

// Marks and records in a transaction of its own and touches no file. SQLite does not nest BEGIN,
// so it cannot be called while a transaction is open on the connection.
int MarquerEcrituresExportees(SQLite::Database* AConnection, const std::vector<std::string>& AIds,
                              long long ACompteId, const std::string& AIban, const std::string& AFormat,
                              const std::string& ATypeExport, const std::string& AFichier,
                              const std::string& ADateDebutISO, const std::string& ADateFinISO,
                              const std::string& AUser, double ATotalDebit, double ATotalCredit) {
  // Tested before the connection: without ids even a null connection returns 0.
  if (AIds.empty()) return 0;
  if (!AConnection) throw std::runtime_error("Base SQLite non connectee");
  // Rolled back by its destructor when anything raises; taken at once, so that no other
  // instance marks the lines between the check and the marks.
  SQLite::Transaction tx(*AConnection, SQLite::TransactionBehavior::IMMEDIATE);
  const int marked = MarquesEtHistorique(*AConnection, AIds, ACompteId, AIban, AFormat, ATypeExport, AFichier,
                                         ADateDebutISO, ADateFinISO, AUser, ATotalDebit, ATotalCredit);
  tx.commit();
  return marked;
}

// Collects lines and passes them on in blocks of at least 64 KB. A block ends after a full line,
// so the conversion does not meet a multi-byte character cut in two.
void TLignesAnsi::Ajouter(std::string_view ALigne) {
  FTexte += ALigne;
  FTexte += "\r\n";
  constexpr std::size_t kMorceau = 64 * 1024;
  if (FTexte.size() >= kMorceau) {
    FEcrire(ToWindows1252(FTexte));
    FTexte.clear();
  }
}

// Sends what is left under the threshold. It must follow the last Ajouter: a file smaller than 64
// KB is written by this call alone.
void TLignesAnsi::Terminer() {
  if (!FTexte.empty()) FEcrire(ToWindows1252(FTexte));
  FTexte.clear();
}

namespace {

std::string EnregistrerFichierProduit(SQLite::Database& ADb, const FichierTemporaire::TProduction& AProduire,
                                      const std::string& AFolder, const std::string& ABaseName,
                                      const std::string& AExtension,
                                      const std::function<void(const std::string& AFichier)>& ARecord);

} // namespace

std::string EnregistrerFichierExport(SQLite::Database& ADb, const std::vector<std::string>& ALines,
                                     const std::string& AFolder, const std::string& ABaseName,
                                     const std::string& AExtension,
                                     const std::function<void(const std::string& AFichier)>& ARecord) {
  // The lines are already in memory, so they are encoded and written as a single block.
  return EnregistrerFichierProduit(
      ADb, [&](const std::function<void(const std::string&)>& AEcrire) { AEcrire(EncoderLignesAnsi(ALines)); },
      AFolder, ABaseName, AExtension, ARecord);
}

std::string EnregistrerFichierExport(SQLite::Database& ADb, const TProductionLignes& AProduire,
                                     const std::string& AFolder, const std::string& ABaseName,
                                     const std::string& AExtension,
                                     const std::function<void(const std::string& AFichier)>& ARecord) {
  return EnregistrerFichierProduit(
      ADb,
      [&](const std::function<void(const std::string&)>& AEcrire) {
        // Lives only while the temporary file is written. If the producer raises, Terminer is
        // skipped and the unfinished file is removed.
        TLignesAnsi lignes(AEcrire);
        AProduire(lignes);
        lignes.Terminer();
      },
      AFolder, ABaseName, AExtension, ARecord);
}

namespace {

std::string EnregistrerFichierProduit(SQLite::Database& ADb, const FichierTemporaire::TProduction& AProduire,
                                      const std::string& AFolder, const std::string& ABaseName,
                                      const std::string& AExtension,
                                      const std::function<void(const std::string& AFichier)>& ARecord) {
  // What an earlier run left half done is settled first, so its names and lines are known.
  ReprendreExportsInterrompus(ADb);
  CreerDossier(AFolder);
  // A full path: the history row names the file, and a later start may run elsewhere.
  std::error_code ec;
  fs::path dir = fs::absolute(AFolder, ec);
  // If the full path cannot be worked out, the folder is used as given.
  if (ec) dir = AFolder;
  // Serves the error messages only; the final name is chosen later and may differ.
  const std::string demande = (dir / (ABaseName + AExtension)).string();
  // The entry exists before the temporary file and goes only once the file is in place, so
  // that a kill at any step leaves what the next start needs to finish or undo the export.
  TExportEnCours enCours(ADb, dir.string());
  QV_POINT_ARRET("entree");
  // The file is complete before the transaction begins, so the write lock is not held during a
  // long write.
  FichierTemporaire tmp(enCours, AProduire, demande);
  QV_POINT_ARRET("temporaire");
  std::string target;
  // Highest export_id before this export, 0 for an empty table; the row that ARecord inserts can
  // be told from older ones by it.
  long long avant = 0;
  {
    SQLite::Transaction tx(ADb, SQLite::TransactionBehavior::IMMEDIATE);
    // Chosen under the write lock, so that another instance cannot record the same name between
    // this choice and the commit.
    target = NomFichierExportLibre(dir.string(), ABaseName, AExtension, ADb);
    SQLite::Statement q(ADb, "SELECT COALESCE(MAX(export_id), 0) FROM T_EXPORTS");
    if (q.executeStep()) avant = q.getColumn(0).getInt64();
    enCours.NoterFichier(target, avant);
    // An error raised here rolls the marks and the history row back, and tmp then removes the
    // temporary file.
    ARecord(target);
    QV_POINT_ARRET("marque");
    if (QV_ECHEC_INJECTE("validation")) throw SQLite::Exception("database or disk is full", SQLITE_FULL);
    tx.commit();
  }
  QV_POINT_ARRET("valide");
  // Committed: from here on the file belongs to its history row, whatever fails.
  tmp.Moved();
  try {
    target = enCours.Placer(target, avant);
  } catch (...) {
    // The rows are committed but the file is not in place yet, so the entry must remain for a
    // later run to finish the move.
    enCours.Conserver();
    throw;
  }
  QV_POINT_ARRET("place");
  return target;
}

} // namespace

// A producer function takes precedence; the held lines are used only without one.
void TLignesFichier::Produire(TLignesAnsi& ALignes) const {
  if (FProduire) {
    FProduire(ALignes);
    return;
  }
  for (const auto& l : FTenues) ALignes.Ajouter(l);
}

// Keeps one number per text, with 0 for unreadable ones, so the list is empty only if AIds is.
TIdsEcritures::TIdsEcritures(const std::vector<std::string>& AIds) {
  FConvertis.reserve(AIds.size());
  for (const auto& text : AIds) FConvertis.push_back(EntierOuZero(text));
}

// Same conversion for ids given in braces.
TIdsEcritures::TIdsEcritures(std::initializer_list<std::string> AIds) {
  FConvertis.reserve(AIds.size());
  for (const auto& text : AIds) FConvertis.push_back(EntierOuZero(text));
}

// Saves a file and, in its transaction, marks the lines and adds the history row. The callback
// gets the final path, which is known only there.
std::string EnregistrerFichierMarque(SQLite::Database& ADb, const TLignesFichier& ALignes, const std::string& AFolder,
                                     const std::string& ABaseName, const std::string& AExtension,
                                     const TIdsEcritures& AIds, long long ACompteId, const std::string& AIban,
                                     const std::string& AFormat, const std::string& ATypeExport,
                                     const std::string& ADateDebutISO, const std::string& ADateFinISO,
                                     const std::string& AUser, double ATotalDebit, double ATotalCredit,
                                     int* AMarquees) {
  const std::vector<long long>& ids = AIds.Nombres();
  int marked = 0;
  const std::string path = EnregistrerFichierExport(
      ADb, [&](TLignesAnsi& ALignesAnsi) { ALignes.Produire(ALignesAnsi); }, AFolder, ABaseName, AExtension,
      [&](const std::string& AFichier) {
        marked = 0;
        // Without ids the file is still saved, but with no marks and no history row.
        if (ids.empty()) return;
        marked = MarquesEtHistorique(ADb, ids, ACompteId, AIban, AFormat, ATypeExport, AFichier, ADateDebutISO,
                                     ADateFinISO, AUser, ATotalDebit, ATotalCredit);
      });
  // Set only after success: when saving raises, the caller's variable keeps its value.
  if (AMarquees) *AMarquees = marked;
  return path;
}

} // namespace qv
