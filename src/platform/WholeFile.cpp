#include "platform/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

// A temporary file beside AFile holding ABytes, flushed to the disk; empty path on failure.
// AOwner: the owner and group it takes over (a root run replacing a user's file).
fs::path WriteTemporary(const fs::path& AFile, const std::string& ABytes, const struct stat* AOwner = nullptr) {
  std::string name = (AFile.parent_path() / ("." + AFile.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC); // created 0600
  if (fd < 0) return {};
  bool ok = !AOwner || ::fchown(fd, AOwner->st_uid, AOwner->st_gid) == 0;
  for (std::size_t done = 0; ok && done < ABytes.size();) {
    const ssize_t n = ::write(fd, ABytes.data() + done, ABytes.size() - done);
    if (n > 0)
      done += std::size_t(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else
      ok = false;
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(name.c_str());
    return {};
  }
  return name;
}

// The rename reaches the disk with the folder's entry.
void SyncFolder(const fs::path& AFolder) {
  const int fd = ::open(AFolder.empty() ? "." : AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

} // namespace

bool WriteFileWhole(const fs::path& AFile, const std::string& ABytes) {
  fs::path target = AFile;
  struct stat st {};
  if (::lstat(AFile.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The link the user made stays; the file it leads to is the one written.
    std::error_code ec;
    target = fs::canonical(AFile, ec);
    if (ec) return false;
    // A link another user left here never leads this run's write into someone else's file
    // (a root run into a system file): it is followed only to a file of the link's owner,
    // unless this user or the administrator made it.
    struct stat cible {};
    if (st.st_uid != ::geteuid() && st.st_uid != 0 &&
        (::stat(target.c_str(), &cible) != 0 || cible.st_uid != st.st_uid))
      return false;
  }
  struct stat ancien {};
  const bool existe = ::stat(target.c_str(), &ancien) == 0;
  // Only a file this user may write is replaced, and never one its owner made read-only
  // (root included): the rename would otherwise undo that choice.
  if (existe && (!(ancien.st_mode & S_IWUSR) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
    return false;
  // A root run keeps the file its owner's: written root's, it would lock the owner out.
  const bool reprendre = existe && ::geteuid() == 0 && (ancien.st_uid != 0 || ancien.st_gid != 0);
  const fs::path tmp = WriteTemporary(target, ABytes, reprendre ? &ancien : nullptr);
  if (tmp.empty()) return false;
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncFolder(target.parent_path());
  return true;
}

TCreation CreateFileWhole(const fs::path& AFile, const std::string& ABytes) {
  const fs::path tmp = WriteTemporary(AFile, ABytes);
  if (tmp.empty()) return TCreation::Failed;
  TCreation result = TCreation::Created;
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, AFile.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) {
      result = TCreation::AlreadyThere;
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
      // A file system without that rename: a hard link is just as exclusive.
      if (::link(tmp.c_str(), AFile.c_str()) != 0) result = errno == EEXIST ? TCreation::AlreadyThere : TCreation::Failed;
    } else {
      result = TCreation::Failed;
    }
    ::unlink(tmp.c_str());
  }
  if (result == TCreation::Created) SyncFolder(AFile.parent_path());
  return result;
}

} // namespace qv
