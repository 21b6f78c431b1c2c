#include "platform/MachineLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockFileName = "Quorvane_Synchronisation_V1.lock";

const char* FrenchErrorText(int err) {
  switch (err) {
  case ELOOP: return "lien symbolique refusé";
  case EISDIR: return "le chemin désigne un dossier";
  case EACCES:
  case EPERM: return "accès refusé";
  case ENOENT: return "dossier introuvable";
  case ENOTDIR: return "un élément du chemin n'est pas un dossier";
  case EROFS: return "système de fichiers en lecture seule";
  case ENOSPC: return "plus de place sur le disque";
  case EMFILE:
  case ENFILE: return "trop de fichiers ouverts";
  case ENAMETOOLONG: return "chemin trop long";
  case EBADF: return "fichier de verrou non ouvert";
  case ENOLCK: return "plus aucun verrou disponible";
  case EIO: return "erreur d'entrée-sortie";
  default: return "erreur système";
  }
}

// The French reason first, the system's own text after it.
std::string SystemErrorText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return std::string(FrenchErrorText(err)) + " (" +
         (text ? std::string(text) : std::string("erreur ") + std::to_string(err)) + ")";
}

// Opens the file without following a link and without blocking on a fifo or a device
// someone may have put in its place.
int OpenLockFile(const fs::path& p, bool& writable) {
  constexpr int kCommon = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0; attempt < 3; ++attempt) {
    writable = true;
    int fd = ::open(p.c_str(), O_RDWR | kCommon);
    if (fd >= 0) return fd;
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      // Someone else's file: a read-only descriptor still takes the lock.
      writable = false;
      fd = ::open(p.c_str(), O_RDONLY | kCommon);
      return fd;
    }
    if (errno != ENOENT) return -1;
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | kCommon, 0666);
    if (fd >= 0) {
      // Every user of the machine shares the lock, whatever the creator's umask.
      ::fchmod(fd, 0666);
      return fd;
    }
    if (errno != EEXIST) return -1;
    // Created by another process in between: open it as it is.
  }
  return -1;
}

} // namespace

MachineLock::~MachineLock() { Close(); }

fs::path MachineLock::DefaultPath() {
  if (const char* env = std::getenv("QUORVANE_LOCK_FILE"); env && *env) return fs::path(env);
  const fs::path runLock("/run/lock");
  std::error_code ec;
  if (fs::is_directory(runLock, ec) &&
      (::access(runLock.c_str(), W_OK | X_OK) == 0 || fs::exists(runLock / kLockFileName, ec)))
    return runLock / kLockFileName;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / kLockFileName;
}

bool MachineLock::Create(std::string& AErreur) { return Create(DefaultPath(), AErreur); }

bool MachineLock::Create(const fs::path& APath, std::string& AErreur) {
  AErreur.clear();
  Close();
  FPath = APath;
  bool writable = false;
  const int fd = OpenLockFile(APath, writable);
  if (fd < 0) {
    const int err = errno;
    AErreur = SystemErrorText(err) + " : " + APath.string();
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    AErreur = "le fichier de verrou n'est pas un fichier ordinaire : " + APath.string();
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FFd = fd;
  FWritable = writable;
  return true;
}

TMachineLockResult MachineLock::TryAcquire(std::string& AErreur) {
  AErreur.clear();
  if (FFd < 0) {
    AErreur = SystemErrorText(EBADF);
    return TMachineLockResult::Error;
  }
  if (FHeld) return TMachineLockResult::Acquired;
  int rc;
  int attempts = 0;
  do {
    rc = ::flock(FFd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR && ++attempts < 10);
  if (rc != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK || err == EAGAIN) return TMachineLockResult::Busy;
    AErreur = SystemErrorText(err);
    return TMachineLockResult::Error;
  }
  FHeld = true;
  struct stat st {};
  const bool abandoned = ::fstat(FFd, &st) == 0 && st.st_size > 0;
  if (FWritable) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(FFd, 0) == 0) {
      [[maybe_unused]] const ssize_t n = ::pwrite(FFd, pid.data(), pid.size(), 0);
    }
  }
  return abandoned ? TMachineLockResult::Abandoned : TMachineLockResult::Acquired;
}

void MachineLock::Release() {
  if (FFd < 0 || !FHeld) return;
  // An empty file tells the next holder that this one ended cleanly.
  if (FWritable && ::ftruncate(FFd, 0) != 0) {
  }
  ::flock(FFd, LOCK_UN);
  FHeld = false;
}

void MachineLock::Close() {
  Release();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FWritable = false;
}

} // namespace qv
