/*
 * Keeps one copy of the process arguments and interprets them for the unattended modes.
 * DefinirArgumentsProgramme must fill the copy before a keyword lookup without an explicit list
 * can find anything. The console code is masked in two stages: at once in argv, and later in the
 * kept copy, which still has to serve for the check. Masking keeps positions and lengths, so the
 * export arguments can be parsed afterwards.
 */
#include "app/CommandLine.h"

#include "platform/Text.h"

#include <QDate>
#include <QString>

#include <cstring>

namespace qv {

namespace {

// The single shared list, created on first use, which avoids depending on the initialisation order
// of other static objects.
std::vector<std::string>& Arguments() {
  static std::vector<std::string> args;
  return args;
}

// Writing through a volatile pointer keeps the compiler from dropping stores to memory that is not
// read again. The length does not change.
void Effacer(char* p, std::size_t n) {
  volatile char* v = p;
  for (std::size_t i = 0; i < n; ++i) v[i] = '*';
}

// An empty string is refused, so std::stoi never receives a part without digits.
bool ToutChiffres(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A calendar date from its digit parts; invalid when a part is not all digits.
QDate DateDepuisParties(const std::string& AAnnee, const std::string& AMois, const std::string& AJour) {
  // The digit test also shuts out signs and spaces, which std::stoi would accept. The parts have
  // at most four digits, so the conversion cannot overflow or throw.
  if (!ToutChiffres(AAnnee) || !ToutChiffres(AMois) || !ToutChiffres(AJour)) return {};
  const QDate d(std::stoi(AAnnee), std::stoi(AMois), std::stoi(AJour));
  return d.isValid() && d.year() >= 1 ? d : QDate();
}

// The fixed length of ten keeps the indexes and substrings below in range. "2024-03-09" is cut at
// 0, 5 and 8, and "09/03/2024" at 6, 3 and 0; both give 9 March 2024.
QDate DateDepuisTexte(const std::string& AValeur) {
  const std::string t = Trim(AValeur);
  // Ten characters, counted as characters: a multi-byte one cannot stand in a digit's place.
  if (CharCount(t) != 10 || t.size() != 10) return {};
  if (t[4] == '-' && t[7] == '-') return DateDepuisParties(t.substr(0, 4), t.substr(5, 2), t.substr(8, 2));
  if (t[2] == '/' && t[5] == '/') return DateDepuisParties(t.substr(6, 4), t.substr(3, 2), t.substr(0, 2));
  return {};
}

QDate DateDepuisFR(const std::string& ADateFR) {
  return ADateFR.empty() ? QDate() : DateDepuisTexte(ADateFR);
}

// An index out of range gives a static empty string, so the returned reference stays valid and
// callers see a missing argument as an empty one.
const std::string& Argument(const std::vector<std::string>& AArguments, int AIndex) {
  static const std::string kVide;
  return AIndex >= 0 && std::size_t(AIndex) < AArguments.size() ? AArguments[std::size_t(AIndex)] : kVide;
}

} // namespace

// The copy is completed before argv is masked, otherwise the kept list would hold asterisks too.
// With "quorvane synchro ABCDEFGH", p is 1: argv[2] becomes "********" while args[2] keeps the
// code for the check.
void DefinirArgumentsProgramme(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  for (const char* kw : {"synchro", "export"}) {
    const int p = PositionParametreCommande(args, kw);
    if (p > 0 && p + 1 < argc && argv[p + 1]) Effacer(argv[p + 1], std::strlen(argv[p + 1]));
  }
  Arguments() = std::move(args);
}

void DefinirArgumentsProgramme(std::vector<std::string> AArguments) { Arguments() = std::move(AArguments); }

const std::vector<std::string>& ArgumentsProgramme() { return Arguments(); }

// To be called after the code check, which reads this same copy. The argument keeps its place and
// length, so later keyword lookups and export parsing are unaffected.
void EffacerCodeArgumentsProgramme() {
  auto& args = Arguments();
  for (const char* kw : {"synchro", "export"}) {
    const int p = PositionParametreCommande(args, kw);
    if (p > 0 && std::size_t(p + 1) < args.size()) {
      std::string& code = args[std::size_t(p + 1)];
      if (!code.empty()) Effacer(code.data(), code.size());
    }
  }
}

bool ArgumentEstCommande(const std::string& AArgument, const std::string& ACommande) {
  const std::string a = LowerAscii(Trim(AArgument));
  const std::string k = LowerAscii(ACommande);
  return a == k || a == "/" + k || a == "-" + k || a == "--" + k;
}

// 0 can mean "not found" because index 0 is the program and is not searched.
int PositionParametreCommande(const std::vector<std::string>& AArguments, const std::string& ACommande) {
  for (std::size_t i = 1; i < AArguments.size(); ++i)
    if (ArgumentEstCommande(AArguments[i], ACommande)) return int(i);
  return 0;
}

int PositionParametreCommande(const std::string& ACommande) {
  return PositionParametreCommande(Arguments(), ACommande);
}

bool ModeSynchroCommandeDemande() { return PositionParametreCommande("synchro") > 0; }
bool ModeExportCommandeDemande() { return PositionParametreCommande("export") > 0; }
bool ModeCommandeSilencieuseDemandee() { return ModeSynchroCommandeDemande() || ModeExportCommandeDemande(); }

// Both texts are compared as code points. Equal lengths are required first so that d[i] stays in
// range; differences are then accumulated instead of leaving the loop at the first one.
bool CodesSecuriteIdentiques(const std::string& AGauche, const std::string& ADroite) {
  const std::u32string g = QString::fromStdString(AGauche).toStdU32String();
  const std::u32string d = QString::fromStdString(ADroite).toStdU32String();
  if (g.size() != d.size()) return false;
  volatile char32_t diff = 0;
  for (std::size_t i = 0; i < g.size(); ++i) diff = diff | (g[i] ^ d[i]);
  return diff == 0;
}

// ADateFR is empty both for "no bound" and for a refused date, so the caller must test the result.
// "2024-03-09" comes back as "09/03/2024".
bool NormaliserDate(const std::string& AValeur, std::string& ADateFR) {
  ADateFR.clear();
  const std::string t = Trim(AValeur);
  if (t.empty() || t == "-" || t == "*" || SameTextAscii(t, "TOUS")) return true;
  const QDate d = DateDepuisTexte(t);
  if (!d.isValid()) return false;
  ADateFR = QString::asprintf("%02d/%02d/%04d", d.day(), d.month(), d.year()).toStdString();
  return true;
}

// AParams is filled as the checks advance, so after a refusal it may be partly set and must not be
// used.
bool LireParametresExportCommande(const std::vector<std::string>& AArguments, TParametresExportCommande& AParams,
                                  std::string& AErreur) {
  AParams = TParametresExportCommande{};
  AErreur.clear();
  const int p = PositionParametreCommande(AArguments, "export");
  const int nbArguments = int(AArguments.size()) - 1;
  // The keyword is followed by seven arguments, the code being at p + 1. With export at 1, the
  // last index is 8, so at least 8 arguments are needed besides the program.
  if (p <= 0 || nbArguments < p + 7) {
    AErreur = kSyntaxeExport;
    return false;
  }

  const std::string iban = UpperAscii(Trim(Argument(AArguments, p + 2)));
  if (iban != "TOUS" && iban != "*") {
    // Separators are removed before counting: "1234-5678 901" becomes "12345678901", exactly the
    // minimum of 11. For "TOUS" or "*" this block is skipped and AIban stays empty, meaning all
    // accounts.
    std::string compact;
    for (const char c : iban)
      if (c != ' ' && c != '-') compact += c;
    for (const char c : compact) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) {
        AErreur = "IBAN ou numero de compte invalide : utilisez uniquement lettres et chiffres";
        return false;
      }
    }
    if (compact.size() < 11) {
      AErreur = "IBAN incomplet : indiquez au minimum les 11 caracteres du numero de compte";
      return false;
    }
    AParams.AIban = compact;
  }

  if (!NormaliserDate(Argument(AArguments, p + 3), AParams.ADateDebutFR)) {
    AErreur = "Date de debut invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -";
    return false;
  }
  if (!NormaliserDate(Argument(AArguments, p + 4), AParams.ADateFinFR)) {
    AErreur = "Date de fin invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -";
    return false;
  }
  // The bounds are compared as dates because their text does not sort by time: "02/01/2025" comes
  // before "31/12/2024" as text. Equal bounds are accepted, giving a one-day range.
  if (!AParams.ADateDebutFR.empty() && !AParams.ADateFinFR.empty() &&
      DateDepuisFR(AParams.ADateFinFR) < DateDepuisFR(AParams.ADateDebutFR)) {
    AErreur = "La date de debut est posterieure a la date de fin";
    return false;
  }

  const std::string format = UpperAscii(Trim(Argument(AArguments, p + 5)));
  if (format != "CSV" && format != "OFX") {
    AErreur = "Format invalide : utilisez CSV ou OFX";
    return false;
  }
  AParams.AFormat = format;

  // Trimming would turn a folder with a control character into another folder.
  for (const char c : Argument(AArguments, p + 6)) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != ' ') || u == 0x7F) {
      AErreur = "Le repertoire de destination contient un caractere de controle : corrigez le chemin";
      return false;
    }
  }
  AParams.ARepertoire = Trim(Argument(AArguments, p + 6));
  if (AParams.ARepertoire.empty()) {
    AErreur = "Le repertoire de destination est obligatoire";
    return false;
  }

  const std::string option = UpperAscii(Trim(Argument(AArguments, p + 7)));
  if (option == "OUI" || option == "YES" || option == "TRUE" || option == "1" || option == "REEXPORT") {
    AParams.ATypeExport = "REEXPORT";
  } else if (option == "NON" || option == "NO" || option == "FALSE" || option == "0" || option == "EXPORT") {
    AParams.ATypeExport = "EXPORT";
  } else {
    AErreur = "Option reexport invalide : utilisez OUI ou NON";
    return false;
  }
  return true;
}

} // namespace qv
