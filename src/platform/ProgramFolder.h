#pragma once
// The program folder: QUORVANE_HOME when set, otherwise the executable's folder.
#include <filesystem>
#include <string>

namespace qv {

std::filesystem::path ProgramFolder();
// The folder of the running executable itself (templates shipped beside it).
std::filesystem::path ExecutableFolder();
// Creates a folder and its missing parents, the leaf with mode 0700; an existing leaf loses
// its group and other rights only.
void CreatePrivateFolder(const std::filesystem::path& p);
// Restricts a file to its owner: group and other rights taken away, the owner's kept; silent
// when it does not exist.
void MakePrivateFile(const std::filesystem::path& p);
// Takes group and other rights away from a regular file or a folder; a link, a device or a
// pipe is left alone.
void TakeAwayOthersRights(const std::filesystem::path& p);

// Identity of the system user, stable across runs (terms acceptance).
std::string SystemUserName();
// USERNAME, then USER, then "" (the data module's log lines fall back to "UNKNOWN", the
// terms lines stay empty).
std::string EnvironmentUserName();

} // namespace qv
