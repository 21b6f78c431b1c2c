#pragma once
// Files the program writes for itself: written whole to a temporary file beside their place
// (mode 0600), flushed, then renamed into place, so a reader sees the old file or the new one,
// never a file cut short; a killed writer leaves the old file as it was.
#include <filesystem>
#include <string>

namespace qv {

// Replaces the file (through a symbolic link, its target) with ABytes. False when it cannot
// be written, or is one this user may not write or its owner made read-only; the old file is
// then left as it was. A root run keeps the replaced file's owner and group. A link another
// user made (not root) is followed only to a file of that user.
bool WriteFileWhole(const std::filesystem::path& AFile, const std::string& ABytes);

enum class TCreation { Created, AlreadyThere, Failed };
// Creates the file with ABytes only when nothing stands at its place: a file that appears
// meanwhile (another copy of the program starting) is kept, never replaced.
TCreation CreateFileWhole(const std::filesystem::path& AFile, const std::string& ABytes);

} // namespace qv
