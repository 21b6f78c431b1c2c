#include "platform/SettingsFile.h"

#include "platform/Text.h"
#include "platform/Windows1252.h"

#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

struct Descripteur {
  int fd = -1;
  ~Descripteur() {
    if (fd >= 0) ::close(fd);
  }
};

// What stands at the place, as stat sees it through links: only a regular file of a sane
// size goes on.
void VerifierNature(const struct stat& st, const std::string& ANom) {
  if (S_ISDIR(st.st_mode)) throw TErreurReglages(ANom, "un dossier est a la place du fichier");
  if (!S_ISREG(st.st_mode))
    throw TErreurReglages(ANom, "ce n'est pas un fichier ordinaire (tube, peripherique ou socket)");
  if (st.st_size < 0 || std::size_t(st.st_size) > kTailleMaxReglages)
    throw TErreurReglages(ANom, "fichier trop grand (plus de 1 Mo)");
}

bool EstUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t illisible = 0;
    const std::size_t n = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : Utf8Sequence(s, i, illisible);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string DepuisUtf16(const std::string& AOctets, bool ALittleEndian, const std::string& ANom) {
  if (AOctets.size() % 2 != 0) throw TErreurReglages(ANom, "fichier UTF-16 tronque (nombre d'octets impair)");
  std::u16string unites;
  for (std::size_t i = 2; i + 1 < AOctets.size(); i += 2) {
    const auto a = static_cast<unsigned char>(AOctets[i]);
    const auto b = static_cast<unsigned char>(AOctets[i + 1]);
    unites.push_back(char16_t(ALittleEndian ? (b << 8 | a) : (a << 8 | b)));
  }
  return QString::fromStdU16String(unites).toStdString();
}

// Windows-1252 leaves five bytes without a character: a file holding one is no text of it.
// A control character before it says a binary file, which the reader's own check names.
void VerifierWindows1252(const std::string& AOctets, const std::string& ANom) {
  const std::vector<std::string> lignes = SettingsLines(AOctets);
  for (std::size_t n = 0; n < lignes.size(); ++n)
    for (const char c : lignes[n]) {
      if (c != '\t' && EstControleTexte(c)) return;
      const auto u = static_cast<unsigned char>(c);
      if (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D)
        throw TErreurReglages(ANom, "ligne " + std::to_string(n + 1) +
                                        " : ni UTF-8 ni Windows-1252 (enregistrez le fichier en UTF-8)");
    }
}

// A control character says a binary file or UTF-16 without its mark, whichever file it is:
// read as text, its settings would be missed and Quorvane.ini filled with the defaults.
void VerifierTexteSansControle(const std::string& ATexte, const std::string& ANom) {
  const std::vector<std::string> lignes = SettingsLines(ATexte);
  for (std::size_t n = 0; n < lignes.size(); ++n)
    for (const char c : lignes[n])
      if (c != '\t' && EstControleTexte(c))
        throw TErreurReglages(ANom, "ligne " + std::to_string(n + 1) +
                                        " : caractere de controle (fichier binaire ou UTF-16 sans marque ?)");
}

} // namespace

std::optional<std::string> ReadSettingsBytes(const fs::path& AFile) {
  const std::string nom = AFile.filename().string();
  struct stat st {};
  if (::stat(AFile.c_str(), &st) != 0) {
    const int erreur = errno;
    struct stat lien {};
    const bool estLien = ::lstat(AFile.c_str(), &lien) == 0 && S_ISLNK(lien.st_mode);
    if (estLien && (erreur == ENOENT || erreur == ENOTDIR || erreur == ELOOP))
      throw TErreurReglages(nom, "lien symbolique qui ne mene a aucun fichier");
    if (erreur == ENOENT) return std::nullopt;
    throw TErreurReglages(nom, "lecture du fichier impossible");
  }
  // Checked before the open, which must not wait for a FIFO's writer nor wake a device.
  VerifierNature(st, nom);
  Descripteur d;
  d.fd = ::open(AFile.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (d.fd < 0) throw TErreurReglages(nom, "lecture du fichier impossible");
  // The place may have changed between the two looks: what was opened is what counts.
  if (::fstat(d.fd, &st) != 0) throw TErreurReglages(nom, "lecture du fichier impossible");
  VerifierNature(st, nom);
  std::string octets;
  char tampon[16384];
  for (;;) {
    const ssize_t n = ::read(d.fd, tampon, sizeof tampon);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TErreurReglages(nom, "lecture du fichier impossible");
    }
    octets.append(tampon, std::size_t(n));
    if (octets.size() > kTailleMaxReglages) throw TErreurReglages(nom, "fichier trop grand (plus de 1 Mo)");
  }
  return octets;
}

TTexteReglages DecodeSettings(const std::string& ABytes, const std::string& ANom) {
  TTexteReglages t;
  if (ABytes.rfind("\xFF\xFE", 0) == 0 || ABytes.rfind("\xFE\xFF", 0) == 0) {
    t.Texte = DepuisUtf16(ABytes, ABytes[0] == '\xFF', ANom);
  } else {
    const std::string corps = ABytes.rfind("\xEF\xBB\xBF", 0) == 0 ? ABytes.substr(3) : ABytes;
    if (EstUtf8(corps)) {
      t.Texte = corps;
    } else {
      VerifierWindows1252(corps, ANom);
      t.Texte = FromWindows1252(corps);
      t.Windows1252 = true;
    }
  }
  VerifierTexteSansControle(t.Texte, ANom);
  return t;
}

std::optional<TTexteReglages> ReadSettingsFile(const fs::path& AFile) {
  const std::optional<std::string> octets = ReadSettingsBytes(AFile);
  if (!octets) return std::nullopt;
  return DecodeSettings(*octets, AFile.filename().string());
}

std::vector<std::string> SettingsLines(const std::string& AText) {
  std::vector<std::string> lignes;
  std::string ligne;
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '\r' || c == '\n') {
      lignes.push_back(std::move(ligne));
      ligne.clear();
      if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    } else {
      ligne += c;
    }
  }
  if (!ligne.empty()) lignes.push_back(std::move(ligne));
  return lignes;
}

std::string AvisWindows1252(const std::string& ANom) {
  return "datas/" + ANom + " lu comme Windows-1252 (ni UTF-8 ni UTF-16 avec sa marque) : enregistrez-le en UTF-8";
}

} // namespace qv
