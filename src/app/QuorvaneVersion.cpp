/*
 * Fetches a small text file over HTTP, reads a version number from its first line and compares it
 * with the running program's. The short overload of VerifierMiseAJour supplies the configured
 * address and own version; the long one splits the address, downloads within a deadline, validates
 * the number, then calls the window callback if the published version is higher. Problems come
 * back as text in AErreur, and a false result with an empty AErreur means there is nothing newer.
 * During the download the shared transport limits are lowered, then put back.
 */
#include "app/QuorvaneVersion.h"

#include "Version.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/InstallationSettings.h"
#include "platform/Text.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace qv {

namespace {

constexpr long kConnexionSecondes = 5; // connection time-out of the check
constexpr long kReponseSecondes = 8;   // a stalled answer is given up after this (the deadline bounds the rest)

// The check waits less than the service calls; the shorter of both limits wins.
class LimitesControleVersion {
public:
  // FAvant keeps the limits found on entry. Each minimum can only shorten a limit: a connection
  // time-out of 3 seconds stays 3, one of 30 becomes 5.
  LimitesControleVersion() : FAvant(TransportLimits()) {
    HttpTransportLimits l = FAvant;
    l.connectTimeoutSeconds = std::min(l.connectTimeoutSeconds, kConnexionSecondes);
    l.lowSpeedSeconds = std::min(l.lowSpeedSeconds, kReponseSecondes);
    SetTransportLimits(l);
  }
  // Being in the destructor, the restore also happens on the early returns and exceptions of the
  // download. Copying is deleted so that it happens once per object.
  ~LimitesControleVersion() { SetTransportLimits(FAvant); }
  LimitesControleVersion(const LimitesControleVersion&) = delete;
  LimitesControleVersion& operator=(const LimitesControleVersion&) = delete;

private:
  HttpTransportLimits FAvant;
};

// "scheme://host[:port]/path?query" into the origin and the target.
bool DecouperAdresse(const std::string& AUrl, std::string& AOrigine, std::string& ACible) {
  const std::string url = Trim(AUrl);
  const std::size_t schema = url.find("://");
  if (schema == std::string::npos) return false;
  const std::size_t slash = url.find('/', schema + 3);
  if (slash == std::string::npos) return false;
  AOrigine = url.substr(0, slash);
  ACible = url.substr(slash);
  return ACible.size() > 1;
}

// Accepts CR, LF and CRLF endings; the pair counts as one break, so "1.2\r\nNotes" gives two
// lines. Blank lines in the middle are kept, and a final line break adds no extra entry. Empty
// text gives an empty list, which the check reports as an empty file.
std::vector<std::string> Lignes(const std::string& ATexte) {
  std::vector<std::string> lignes;
  std::string courante;
  for (std::size_t i = 0; i < ATexte.size(); ++i) {
    const char c = ATexte[i];
    if (c == '\r' || c == '\n') {
      lignes.push_back(courante);
      courante.clear();
      if (c == '\r' && i + 1 < ATexte.size() && ATexte[i + 1] == '\n') ++i;
    } else {
      courante += c;
    }
  }
  if (!courante.empty()) lignes.push_back(courante);
  return lignes;
}

std::string SansBom(std::string s) { return ReplaceAll(std::move(s), "\xEF\xBB\xBF", ""); }

} // namespace

bool NumeroVersionValide(const std::string& AVersion) {
  const std::string v = Trim(AVersion);
  if (v.empty() || v.front() == '.' || v.back() == '.') return false;
  // Holds the previous character, so that "1..2" is refused. A number without any point, such as
  // "7", is accepted.
  char avant = 0;
  for (char c : v) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    if (c == '.' && avant == '.') return false;
    avant = c;
  }
  return true;
}

int SegmentNumerique(const std::vector<std::string>& AListe, std::size_t AIndex) {
  if (AIndex >= AListe.size()) return 0;
  long long valeur = 0;
  bool chiffre = false;
  for (char c : AListe[AIndex]) {
    if (c < '0' || c > '9') break;
    chiffre = true;
    valeur = valeur * 10 + (c - '0');
    // Tested after every digit, so the long long never grows far beyond INT_MAX and cannot
    // overflow however long the part is. A part reading 2147483648 therefore counts as 0.
    if (valeur > INT_MAX) return 0;
  }
  return chiffre ? int(valeur) : 0;
}

// Parts are compared as numbers, not as text: "1.10" is above "1.9" because 10 > 9. "1.2" equals
// "1.2.0", since SegmentNumerique gives 0 past the end of the shorter list.
int ComparerVersions(const std::string& AGauche, const std::string& ADroite) {
  const std::vector<std::string> g = Split(Trim(AGauche), '.');
  const std::vector<std::string> d = Split(Trim(ADroite), '.');
  const std::size_t n = std::max(g.size(), d.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int a = SegmentNumerique(g, i), b = SegmentNumerique(d, i);
    if (a > b) return 1;
    if (a < b) return -1;
  }
  return 0;
}

std::string TQuorvaneVersion::VersionExecutable() {
  const std::string v = Trim(QUORVANE_VERSION);
  return v.empty() ? "0.0.0.0" : v;
}

bool TQuorvaneVersion::VerifierMiseAJour(const TAfficherMiseAJour& AAfficher, std::string& AErreur) {
  return VerifierMiseAJour(Installation().VersionUrl, VersionExecutable(), AAfficher, AErreur);
}

bool TQuorvaneVersion::VerifierMiseAJour(const std::string& AUrl, const std::string& AVersionActuelle,
                                         const TAfficherMiseAJour& AAfficher, std::string& AErreur,
                                         std::chrono::milliseconds ADelai) {
  AErreur.clear();
  // Runs on the window's thread: a server that trickles must not hold the first show.
  const auto echeance = std::chrono::steady_clock::now() + ADelai;
  try {
    std::string origine, cible;
    if (!DecouperAdresse(AUrl, origine, cible)) {
      AErreur = "Controle de version impossible : adresse du fichier de version absente ou invalide";
      return false;
    }
    // A different query on every call, so that no cache answers.
    cible += cible.find('?') == std::string::npos ? "?controle=" : "&controle=";
    cible += Now().toString("yyyyMMddHHmmsszzz").toStdString();

    std::string corps;
    {
      LimitesControleVersion limites;
      HttpClient http;
      http.SetDeadline(echeance);
      http.SetMaxBodyBytes(kTailleMaxFichierVersion);
      if (!http.Connect(origine)) {
        AErreur = "Controle de version impossible : " + http.LastErrorText();
        return false;
      }
      if (!http.FullRequestNoBody("GET", cible, corps)) {
        AErreur = "Controle de version impossible : " + http.LastErrorText();
        return false;
      }
      if (http.ResponseStatusCode() != 200) {
        AErreur = "Controle de version HTTP " + std::to_string(http.ResponseStatusCode());
        return false;
      }
    }

    std::vector<std::string> lignes = Lignes(corps);
    if (lignes.empty()) {
      AErreur = "Fichier de version vide";
      return false;
    }
    // The byte order mark has to go before validation, which accepts digits and points only and
    // would refuse the number.
    const std::string distante = Trim(SansBom(lignes.front()));
    if (!NumeroVersionValide(distante)) {
      AErreur = "Numero de version distant absent ou invalide";
      return false;
    }
    // With the number removed, what remains is the notes. They are cut to the limit first and
    // trimmed after, so the text shown can be shorter than the limit; blank notes give way to the
    // default sentence.
    lignes.erase(lignes.begin());
    std::string nouveautes = Trim(LeftChars(Join(lignes, "\n"), kNouveautesMaxCaracteres));
    if (nouveautes.empty()) nouveautes = kNouveautesParDefaut;

    // An equal or older published version falls through to false with AErreur still empty. The
    // callback's answer is not used, and a missing callback still yields true.
    if (ComparerVersions(distante, AVersionActuelle) > 0) {
      if (AAfficher) AAfficher(AVersionActuelle, distante, nouveautes);
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    AErreur = std::string("Controle de version impossible : ") + e.what();
    return false;
  }
}

} // namespace qv
