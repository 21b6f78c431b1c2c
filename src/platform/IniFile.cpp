/*
 * Parses settings text into an ordered list of lines, answers lookups by scanning that list, and
 * writes it back out. Load gets decoded text and hands it to LoadText, which tags each line with
 * the section in force at that point. Reads and writes then work on this list in memory, so a
 * Write reaches the disk only through a later Save.
 */
#include "platform/IniFile.h"

#include "platform/SettingsFile.h"
#include "platform/Text.h"
#include "platform/WholeFile.h"

#include <cstdlib>

namespace qv {

// The old lines are dropped before the file is read, so a failed load leaves the object empty and
// every Read then gives its fallback.
bool IniFile::Load(const std::filesystem::path& file) {
  lines_.clear();
  try {
    const std::optional<TTexteReglages> texte = ReadSettingsFile(file);
    if (!texte) return false;
    LoadText(texte->Texte);
    return true;
  } catch (const TErreurReglages&) {
    return false;
  }
}

void IniFile::LoadText(const std::string& text) {
  lines_.clear();
  std::string section;
  bool first = true;
  for (std::string raw : SettingsLines(text)) {
    // Editors may save UTF-8 with a byte-order mark; it is not part of the first line.
    if (first && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
    first = false;
    const std::string t = Trim(raw);
    // Tested before the search for '=', so "[a=b]" opens a section named "a=b" and is not taken as
    // a key.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      section = Trim(t.substr(1, t.size() - 2));
      lines_.push_back({section, {}, raw});
      continue;
    }
    const auto eq = raw.find('=');
    if (t.empty() || t[0] == ';' || t[0] == '#' || eq == std::string::npos) {
      lines_.push_back({section, {}, raw});
      continue;
    }
    // Only the first '=' splits: "k = a=b ; c" gives key "k" and value "a=b ; c", since a trailing
    // comment is part of the value.
    lines_.push_back({section, Trim(raw.substr(0, eq)), Trim(raw.substr(eq + 1))});
  }
}

bool IniFile::Save(const std::filesystem::path& file) const {
  std::string out;
  // Lines without a key go out as they were read; pairs lose the spaces around '=', and every line
  // ends in CR LF whatever the source used.
  for (const Line& l : lines_) out += (l.key.empty() ? l.text : l.key + "=" + l.text) + "\r\n";
  return WriteFileWhole(file, out);
}

std::string IniFile::Read(const std::string& section, const std::string& key,
                          const std::string& fallback) const {
  // With duplicate keys the first one wins, the same one that Write changes.
  for (const Line& l : lines_)
    if (!l.key.empty() && SameTextAscii(l.section, section) && SameTextAscii(l.key, key)) return l.text;
  return fallback;
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  for (const Line& l : lines_)
    if (!l.key.empty() && SameTextAscii(l.section, section) && SameTextAscii(l.key, key)) return true;
  return false;
}

int IniFile::ReadInt(const std::string& section, const std::string& key, int fallback) const {
  const std::string v = Read(section, key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // The whole value must be a number: "12x" stops at 'x' and gives the fallback, not 12.
  if (end == v.c_str() || *end != '\0') return fallback;
  return int(n);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  const std::string v = Read(section, key);
  if (v.empty()) return fallback;
  if (v == "1" || SameTextAscii(v, "true")) return true;
  if (v == "0" || SameTextAscii(v, "false")) return false;
  return fallback;
}

void IniFile::Write(const std::string& section, const std::string& key, const std::string& value) {
  std::size_t lastOfSection = std::string::npos;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& l = lines_[i];
    if (!SameTextAscii(l.section, section)) continue;
    lastOfSection = i;
    if (!l.key.empty() && SameTextAscii(l.key, key)) {
      l.text = value;
      return;
    }
  }
  if (lastOfSection == std::string::npos) {
    lines_.push_back({section, {}, "[" + section + "]"});
    lines_.push_back({section, key, value});
    return;
  }
  // A new key goes after the section's last line, so if the section appears twice it joins the
  // later block.
  lines_.insert(lines_.begin() + std::ptrdiff_t(lastOfSection + 1), Line{section, key, value});
}

} // namespace qv
