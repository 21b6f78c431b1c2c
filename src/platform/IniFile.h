#pragma once
// A small ini reader and writer: [Section] and Key=Value lines, sections and keys
// matched without regard to ASCII case, order and comments kept on save.
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

class IniFile {
public:
  // False when the file is absent or cannot be read as settings (not a regular file of a
  // settings file's size, a cut UTF-16 text...): ReadSettingsFile says why.
  bool Load(const std::filesystem::path& file);
  void LoadText(const std::string& text); // the same, from the file's text (CR, LF, CR LF)
  // Written whole beside the file, then renamed over it (mode 0600).
  bool Save(const std::filesystem::path& file) const;
  std::string Read(const std::string& section, const std::string& key,
                   const std::string& fallback = {}) const;
  int ReadInt(const std::string& section, const std::string& key, int fallback) const;
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
  bool Has(const std::string& section, const std::string& key) const;
  void Write(const std::string& section, const std::string& key, const std::string& value);

private:
  struct Line {
    std::string section; // section the line belongs to
    std::string key;     // empty for a section header, comment or blank
    std::string text;    // raw text when key is empty, value otherwise
  };
  std::vector<Line> lines_;
};

} // namespace qv
