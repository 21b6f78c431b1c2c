#pragma once
// Reading a settings file of datas/ without ever blocking or flooding the start: only a
// regular file of a settings file's size is read (a FIFO, a device, a folder or a huge file is
// refused at once), and its text is decoded to UTF-8 whatever editor saved it.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// A settings file holds a few dozen lines: anything beyond this is not one.
inline constexpr std::size_t kTailleMaxReglages = 1024 * 1024;

// A settings file that cannot be read as settings: "datas/NAME illisible : " and the line or
// the reason (never a value: the files hold secrets).
class TErreurReglages : public std::runtime_error {
public:
  TErreurReglages(const std::string& ANom, const std::string& AMotif)
      : std::runtime_error("datas/" + ANom + " illisible : " + AMotif), FMotif(AMotif) {}
  const std::string& Motif() const { return FMotif; }

private:
  std::string FMotif;
};

struct TTexteReglages {
  std::string Texte;        // UTF-8
  bool Windows1252 = false; // neither UTF-8 nor UTF-16 with its mark: read as a Windows "ANSI" file
};

// The bytes of the file when it is a regular file (a link to one counts) of at most
// kTailleMaxReglages bytes; nullopt when nothing stands at its place. Throws TErreurReglages
// naming the file for anything else, a link that leads nowhere included.
std::optional<std::string> ReadSettingsBytes(const std::filesystem::path& AFile);

// The text as UTF-8: a UTF-16 byte-order mark is decoded, a UTF-8 one dropped, and bytes that
// are not UTF-8 are read as Windows-1252. Throws TErreurReglages (ANom) for a cut UTF-16 file,
// a byte Windows-1252 does not have or a control character (a binary file, UTF-16 without its
// mark), naming its line.
TTexteReglages DecodeSettings(const std::string& ABytes, const std::string& ANom);

// Both: nullopt when the file is absent.
std::optional<TTexteReglages> ReadSettingsFile(const std::filesystem::path& AFile);

// The lines of a text: CR, LF and CR LF all end a line (editors of every system).
std::vector<std::string> SettingsLines(const std::string& AText);

// The log's notice for a file read as Windows-1252.
std::string AvisWindows1252(const std::string& ANom);

} // namespace qv
