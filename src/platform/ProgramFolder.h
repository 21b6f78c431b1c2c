#pragma once
// The program folder: QUORVANE_HOME when set, otherwise the executable's folder.
#include <filesystem>
#include <string>

namespace qv {

std::filesystem::path ProgramFolder();
// The folder of the running executable itself (templates shipped beside it).
std::filesystem::path ExecutableFolder();
// Creates a folder and its missing parents with mode 0700 (existing ones keep their mode
// unless they are the leaf, which is tightened).
void CreatePrivateFolder(const std::filesystem::path& p);
// Restricts a file to its owner (0600); silent when it does not exist.
void MakePrivateFile(const std::filesystem::path& p);

// Identity of the system user, stable across runs (terms acceptance).
std::string SystemUserName();
// USERNAME, then USER, then "" (the data module's log lines fall back to "UNKNOWN", the
// terms lines stay empty).
std::string EnvironmentUserName();

} // namespace qv
