#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path();
  return exe.parent_path();
}

fs::path ProgramFolder() {
  if (const char* home = std::getenv("QUORVANE_HOME"); home && *home) return fs::path(home);
  return ExecutableFolder();
}

void CreatePrivateFolder(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) {
    if (p.has_parent_path() && !fs::exists(p.parent_path(), ec)) fs::create_directories(p.parent_path(), ec);
    ::mkdir(p.c_str(), 0700);
  }
  TakeAwayOthersRights(p);
}

void MakePrivateFile(const fs::path& p) { TakeAwayOthersRights(p); }

void TakeAwayOthersRights(const fs::path& p) {
  // Only what group and others may do is taken away: a right the owner took from himself
  // (a read-only folder) stays as he set it.
  // Looked at and changed through one handle that refuses links (and opens nothing, so a
  // pipe cannot block it or a file its owner cannot read refuse it): the path cannot be
  // swapped for a link between the look and the change.
  const int fd = ::open(p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && (st.st_mode & 077) != 0) {
    // A handle of this kind takes no fchmod; its /proc entry names that very file.
    const std::string handle = "/proc/self/fd/" + std::to_string(fd);
    ::chmod(handle.c_str(), st.st_mode & 07700);
  }
  ::close(fd);
}

// Uses the effective uid; without a passwd entry the number itself is the name, such as "1000".
std::string SystemUserName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(::geteuid());
}

std::string EnvironmentUserName() {
  if (const char* u = std::getenv("USERNAME"); u && *u) return u;
  if (const char* u = std::getenv("USER"); u && *u) return u;
  return {};
}

} // namespace qv
