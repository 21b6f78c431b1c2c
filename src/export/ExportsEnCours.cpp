/*
 * Keeps one small locked text entry per export, so that an export cut between its database commit
 * and the naming of its file can be settled later. The constructor writes the entry before the
 * temporary file exists, NoterFichier adds a candidate name before the commit, Placer renames
 * after it, and the destructor drops the entry and its lock. ReprendreExportsInterrompus takes the
 * entries whose lock is free and lets T_EXPORTS decide: a matching row means finish, none means
 * undo. Names held in entries also count as taken when NomFichierExportLibre looks for a free one.
 */
#include "export/ExportsEnCours.h"

#include "export/PointsArret.h"
#include "platform/ProgramFolder.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffixeEntree = ".export";
constexpr const char* kSuffixeCreation = ".creation";

std::string RaisonFrancaise(int AErrno) {
  switch (AErrno) {
  case EACCES:
  case EPERM: return "acces refuse (droits insuffisants sur le dossier ou le fichier)";
  case ENOSPC:
  case EDQUOT: return "plus de place disponible sur le disque";
  case ENOENT:
  case ENOTDIR: return "dossier introuvable";
  case EROFS: return "support en lecture seule";
  default: return {};
  }
}

// Entries sit beside the database file, where a later run on the same database finds them; a
// database without a file name falls back to the program folder.
fs::path DossierEntrees(SQLite::Database& ADb) {
  const std::string base = ADb.getFilename();
  const fs::path dir = base.empty() ? ProgramFolder() / "datas" : fs::path(base).parent_path();
  return dir / "exports_en_cours";
}

std::string Jeton() {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) s += kHex[QRandomGenerator::system()->generate() & 0xF];
  return s;
}

// Percent-encoding removes spaces and line breaks, which LireEntree takes as separators: "/tmp/a
// b" is stored as "%2Ftmp%2Fa%20b".
std::string Encoder(const std::string& APath) {
  return QByteArray::fromStdString(APath).toPercentEncoding().toStdString();
}
std::string Decoder(const std::string& AText) {
  return QByteArray::fromPercentEncoding(QByteArray::fromStdString(AText)).toStdString();
}

// Syncing a file does not make its name durable; the folder needs its own fsync. Best effort: a
// failure here is ignored.
void SyncDossier(const fs::path& ADir) {
  const int fd = ::open(ADir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The seek matters when recovery has reopened the entry: its descriptor starts at offset 0, and
// writing there would overwrite the first line. The fsync puts the line on disk before the caller
// goes on to commit.
void EcrireLigne(int AFd, const std::string& ALine, const std::string& APath) {
  if (::lseek(AFd, 0, SEEK_END) < 0) ErreurFichier("Ecriture impossible du fichier", APath, errno);
  EcrireTout(AFd, ALine + "\n", APath);
  if (::fsync(AFd) != 0) ErreurFichier("Ecriture impossible du fichier", APath, errno);
}

struct TContenuEntree {
  std::string temporaire;
  std::vector<std::pair<long long, std::string>> fichiers; // greatest history id before, name
};

// Only whole lines count: a line cut by a kill was never followed by a commit.
TContenuEntree LireEntree(int AFd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(AFd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, std::size_t(n));
    at += n;
  }
  TContenuEntree c;
  std::size_t from = 0;
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string line = text.substr(from, nl - from);
    const std::size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::string mot = line.substr(0, sp), reste = line.substr(sp + 1);
    if (mot == "temporaire") {
      c.temporaire = Decoder(reste);
    } else if (mot == "fichier") {
      const std::size_t sp2 = reste.find(' ');
      if (sp2 == std::string::npos) continue;
      // Example: "fichier 41 %2Ftmp%2Fa.ofx" gives {41, "/tmp/a.ofx"}. One entry may hold several
      // such lines, since Placer adds one for each new name.
      c.fichiers.emplace_back(std::atoll(reste.substr(0, sp2).c_str()), Decoder(reste.substr(sp2 + 1)));
    }
  }
  return c;
}

// The names every entry of the folder holds, those of exports still running included.
std::vector<std::string> NomsReserves(SQLite::Database& ADb) {
  std::vector<std::string> noms;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DossierEntrees(ADb), ec)) {
    if (e.path().extension() != kSuffixeEntree) continue;
    // Opened without taking the lock, so running exports are read too. flock belongs to the open
    // file description, so closing this descriptor does not release the owner's lock.
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    for (auto& f : LireEntree(fd).fichiers) noms.push_back(std::move(f.second));
    ::close(fd);
  }
  return noms;
}

bool Existe(const std::string& APath) {
  struct stat st;
  return ::lstat(APath.c_str(), &st) == 0;
}

// The history row an entry's export committed: above the noted id, with a noted name.
std::optional<std::pair<long long, std::string>> LigneValidee(SQLite::Database& ADb, const TContenuEntree& AEntree) {
  // The name alone is not enough, as an older row may bear the same one: with 41 noted, row 17 of
  // that name is ignored and row 42 is the match.
  SQLite::Statement q(ADb, "SELECT export_id, fichier_genere FROM T_EXPORTS WHERE export_id > :e AND "
                           "fichier_genere = :f ORDER BY export_id LIMIT 1");
  for (const auto& [e, f] : AEntree.fichiers) {
    q.reset();
    q.bind(":e", static_cast<int64_t>(e));
    q.bind(":f", f);
    if (q.executeStep()) return std::make_pair(q.getColumn(0).getInt64(), q.getColumn(1).getString());
  }
  return std::nullopt;
}

// An entry can be unlinked between the open and the lock; comparing device and inode shows whether
// the locked file is still the one at this path.
bool MemeFichier(int AFd, const fs::path& APath) {
  struct stat a, b;
  return ::fstat(AFd, &a) == 0 && ::lstat(APath.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void ErreurFichier(const std::string& AAction, const std::string& APath, int AErrno) {
  const std::string raison = RaisonFrancaise(AErrno);
  const std::string systeme = std::strerror(AErrno);
  throw std::runtime_error(AAction + " " + APath + " : " + (raison.empty() ? systeme : raison + " (" + systeme + ")"));
}

void EcrireTout(int AFd, const std::string& ABytes, const std::string& APath) {
  const char* p = ABytes.data();
  std::size_t left = ABytes.size();
  while (left > 0) {
    const ssize_t n = ::write(AFd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ErreurFichier("Ecriture impossible du fichier", APath, errno);
    }
    p += n;
    left -= std::size_t(n);
  }
}

// Tries three methods from strongest to weakest and moves on only when errno says that the file
// system lacks the current one; a taken name returns false and other errors raise.
bool PlacerSansEcraser(const std::string& ATemporaire, const std::string& ACible) {
  if (QV_ECHEC_INJECTE("placement")) ErreurFichier("Creation impossible du fichier", ACible, errno);
  if (::renameat2(AT_FDCWD, ATemporaire.c_str(), AT_FDCWD, ACible.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    ErreurFichier("Creation impossible du fichier", ACible, errno);
  // File systems without the no-replace rename: a hard link fails on an existing name.
  if (::link(ATemporaire.c_str(), ACible.c_str()) == 0) {
    ::unlink(ATemporaire.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
    ErreurFichier("Creation impossible du fichier", ACible, errno);
  // Neither is available (FAT media): check, then rename.
  if (Existe(ACible)) return false;
  if (::rename(ATemporaire.c_str(), ACible.c_str()) != 0) ErreurFichier("Creation impossible du fichier", ACible, errno);
  return true;
}

// The temporary file goes in AFolder because renames and hard links work only within one file
// system. The entry is in place when the constructor returns, so a caller that creates the file
// afterwards never leaves one without an entry.
TExportEnCours::TExportEnCours(SQLite::Database& ADb, const std::string& AFolder) : FDb(&ADb) {
  const fs::path dir = DossierEntrees(ADb);
  CreatePrivateFolder(dir);
  const std::string jeton = Jeton();
  FTemporaire = (fs::path(AFolder) / (".quorvane-export-" + jeton)).string();
  // Written and locked under a name the recovery leaves alone, then shown whole.
  const std::string creation = (dir / (jeton + kSuffixeCreation)).string();
  FFd = ::open(creation.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FFd < 0) ErreurFichier("Creation impossible du fichier", creation, errno);
  try {
    // From here the lock marks the export as alive, because recovery skips an entry it cannot
    // lock. It is held until the descriptor closes.
    if (::flock(FFd, LOCK_EX) != 0) ErreurFichier("Creation impossible du fichier", creation, errno);
    EcrireLigne(FFd, "temporaire " + Encoder(FTemporaire), creation);
    FEntree = (dir / (jeton + kSuffixeEntree)).string();
    if (::rename(creation.c_str(), FEntree.c_str()) != 0) {
      FEntree.clear();
      ErreurFichier("Creation impossible du fichier", creation, errno);
    }
    SyncDossier(dir);
  } catch (...) {
    ::unlink(creation.c_str());
    ::close(FFd);
    throw;
  }
}

// The entry is unlinked while still locked, so a recovery that had it open gets the lock only once
// the path is gone, and MemeFichier then rejects it. With FEntree empty, only the descriptor is
// closed.
TExportEnCours::~TExportEnCours() {
  if (!FConserver && !FEntree.empty()) {
    ::unlink(FEntree.c_str());
    SyncDossier(fs::path(FEntree).parent_path());
  }
  if (FFd >= 0) ::close(FFd);
}

void TExportEnCours::NoterFichier(const std::string& AFichier, long long ADernierExportId) {
  EcrireLigne(FFd, "fichier " + std::to_string(ADernierExportId) + " " + Encoder(AFichier), FEntree);
}

// Each failed attempt renames the history row, then retries: if "releve.ofx" is taken the next is
// "releve_2.ofx", and if that is taken too, "releve_2_2.ofx", because the suffix goes on the
// current stem.
std::string TExportEnCours::Placer(const std::string& AFichier, long long ADernierExportId) {
  std::string cible = AFichier;
  while (!PlacerSansEcraser(FTemporaire, cible)) {
    // Taken since the commit (by hand): the row follows the file to the next free name.
    SQLite::Transaction tx(*FDb, SQLite::TransactionBehavior::IMMEDIATE);
    // The immediate transaction holds the database's write lock from the search to the update, so
    // two exports cannot pick the same name.
    const fs::path p(cible);
    const std::string autre =
        NomFichierExportLibre(p.parent_path().string(), p.stem().string(), p.extension().string(), *FDb);
    // Noted before the update commits, so whichever name the row bears after a kill is in the
    // entry.
    NoterFichier(autre, ADernierExportId);
    SQLite::Statement q(*FDb, "UPDATE T_EXPORTS SET fichier_genere = :n WHERE export_id > :e AND fichier_genere = :f");
    q.bind(":n", autre);
    q.bind(":e", static_cast<int64_t>(ADernierExportId));
    q.bind(":f", cible);
    q.exec();
    tx.commit();
    cible = autre;
  }
  // Makes the new name durable before the destructor drops the entry that could redo the move.
  SyncDossier(fs::path(cible).parent_path());
  return cible;
}

// Reserved names matter because a committed export may not have its file on disk yet. The first
// try has no suffix, the second is "_2", up to "_1000", then it raises.
std::string NomFichierExportLibre(const std::string& AFolder, const std::string& ABaseName,
                                  const std::string& AExtension, SQLite::Database& ADb) {
  const std::vector<std::string> reserves = NomsReserves(ADb);
  constexpr int kMaxNames = 1000;
  for (int n = 1; n <= kMaxNames; ++n) {
    const std::string nom =
        (fs::path(AFolder) / (ABaseName + (n == 1 ? std::string() : "_" + std::to_string(n)) + AExtension)).string();
    if (!Existe(nom) && std::find(reserves.begin(), reserves.end(), nom) == reserves.end()) return nom;
  }
  throw std::runtime_error("Aucun nom de fichier libre pour " + (fs::path(AFolder) / (ABaseName + AExtension)).string());
}

std::vector<std::string> ReprendreExportsInterrompus(SQLite::Database& ADb) {
  std::vector<std::string> faits;
  const fs::path dir = DossierEntrees(ADb);
  std::error_code ec;
  std::vector<fs::path> entrees;
  // Paths are collected first because settling an entry deletes it from the folder being listed.
  for (const auto& e : fs::directory_iterator(dir, ec)) entrees.push_back(e.path());
  std::sort(entrees.begin(), entrees.end());
  for (const fs::path& chemin : entrees) {
    const bool creation = chemin.extension() == kSuffixeCreation;
    if (!creation && chemin.extension() != kSuffixeEntree) continue;
    // This object does the clean-up: before FEntree is set, leaving the turn just closes the
    // descriptor; afterwards each continue deletes the entry unless Conserver was called.
    TExportEnCours e;
    e.FDb = &ADb;
    e.FFd = ::open(chemin.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (e.FFd < 0) continue;
    // Locked: its export still runs. Replaced or gone: settled meanwhile.
    if (::flock(e.FFd, LOCK_EX | LOCK_NB) != 0 || !MemeFichier(e.FFd, chemin)) continue;
    e.FEntree = chemin.string();
    // An entry cut before it was shown never had a temporary file.
    if (creation) continue;
    const TContenuEntree contenu = LireEntree(e.FFd);
    e.FTemporaire = contenu.temporaire;
    if (contenu.temporaire.empty()) continue;
    // Its process is gone: the database holds its last word on this export.
    const std::optional<std::pair<long long, std::string>> ligne = LigneValidee(ADb, contenu);
    if (!ligne) {
      // Never committed: no mark and no history row go with this file.
      if (::unlink(contenu.temporaire.c_str()) == 0)
        faits.push_back("Export interrompu annule : fichier temporaire " + contenu.temporaire + " supprime");
      else if (errno != ENOENT)
        e.Conserver(); // the folder refuses for now: tried again later
      continue;
    }
    if (!Existe(contenu.temporaire)) continue; // put in place before the kill
    long long avant = 0;
    // Finds the id noted with the committed name, which Placer needs to aim its update at that
    // row.
    for (const auto& [id, f] : contenu.fichiers)
      if (f == ligne->second) avant = id;
    try {
      const std::string place = e.Placer(ligne->second, avant);
      faits.push_back("Export interrompu termine : fichier " + place + " mis en place");
    } catch (const std::exception& ex) {
      e.Conserver(); // tried again at the next start or export
      faits.push_back(std::string("Export interrompu toujours en attente : ") + ex.what());
    }
  }
  return faits;
}

} // namespace qv
