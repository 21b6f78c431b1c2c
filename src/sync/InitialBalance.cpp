/*
 * Turns a typed amount and a typed date into values, then derives an account's balances around a
 * period from one known balance. Both parsers reset their output first and fill it only once the
 * whole text has been accepted, so a refused entry leaves no partial value. The balance
 * computation works in whole cents and returns to double only at the end, which keeps rounding
 * errors from building up over many lines. It reads the database and writes nothing to it.
 */
#include "sync/InitialBalance.h"

#include "platform/DateForms.h"
#include "platform/Text.h"
#include "sync/Twins.h"

#include <charconv>
#include <cstdint>

namespace qv {

namespace {

// True for an empty string too, which lets an amount such as ",5" pass with no integer part.
bool ToutChiffres(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool LireEntier(const std::string& texte, int& v) {
  std::string s = Trim(texte);
  // std::from_chars refuses a leading '+', so it is removed first.
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: "12a" fails here, and so does a number too large for int.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

} // namespace

bool ParseMontantSaisi(const std::string& ATexte, double& AValeur) {
  AValeur = 0;
  std::string s;
  const std::string_view v = ATexte;
  std::size_t i = 0;
  while (i < v.size()) {
    const unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x80) {
      ++i;
      if (c == '+' || c == ',' || c == '-' || c == '.' || (c >= '0' && c <= '9'))
        s.push_back(char(c));
      else if (c != '\t' && c != ' ' && c != '\'')
        return false;
      continue;
    }
    // Only the two no-break spaces may appear beyond ASCII (thousands separators).
    if (v.substr(i, 2) == "\xC2\xA0") {
      i += 2;
    } else if (v.substr(i, 3) == "\xE2\x80\xAF") {
      i += 3;
    } else {
      return false;
    }
  }
  if (s.empty()) return false;
  bool negatif = false;
  if (s[0] == '+' || s[0] == '-') {
    negatif = s[0] == '-';
    s.erase(0, 1);
    if (s.empty()) return false;
  }
  // A sign is accepted only in front: "12-3" and "--5" stop here.
  if (s.find_first_of("+-") != std::string::npos) return false;

  std::string entier = s, decimales;
  // The digits after the last separator decide its role: one or two make decimals ("1,234.56"
  // gives 1234 and 56), three make a thousands group ("1.234" gives 1234), and any other count is
  // refused, including none ("12,").
  const std::size_t sep = s.find_last_of(",.");
  if (sep != std::string::npos) {
    const std::size_t apres = s.size() - sep - 1;
    if (apres == 1 || apres == 2) {
      entier = s.substr(0, sep);
      decimales = s.substr(sep + 1);
    } else if (apres != 3) {
      return false;
    }
  }
  std::erase_if(entier, [](char c) { return c == ',' || c == '.'; });
  if (entier.empty() && decimales.empty()) return false;
  // Thirteen digits at most keep the value times 100 well within int64 and exactly representable
  // in a double.
  if (!ToutChiffres(entier) || !ToutChiffres(decimales) || entier.size() > 13) return false;
  // An empty integer part reads as 0; decimals are padded to 2 digits.
  std::int64_t cents = (entier.empty() ? 0 : std::stoll(entier)) * 100;
  // A single decimal counts tens of cents: "12,5" gives 1200 + 50 = 1250.
  if (!decimales.empty()) cents += std::stoll(decimales) * (decimales.size() == 1 ? 10 : 1);
  if (negatif) cents = -cents;
  AValeur = double(cents) / 100.0;
  return true;
}

bool ParseDateSaisie(const std::string& ATexte, QDate& ADate) {
  ADate = QDate();
  std::string s = Trim(ATexte);
  for (char& c : s)
    if (c == '-' || c == '.') c = '/';
  const std::size_t p1 = s.find('/');
  if (p1 == std::string::npos) return false;
  const std::size_t p2 = s.find('/', p1 + 1);
  if (p2 == std::string::npos) return false;
  const std::string a = Trim(s.substr(0, p1));
  const std::string b = Trim(s.substr(p1 + 1, p2 - p1 - 1));
  const std::string c = Trim(s.substr(p2 + 1));
  if (c.find('/') != std::string::npos) return false;
  int x, m, z;
  if (!LireEntier(a, x) || !LireEntier(b, m) || !LireEntier(c, z)) return false;
  int annee = z, jour = x;
  // Four characters in the first field mean year first: "2024-03-05" gives x = 2024 and z = 5, so
  // the two swap roles.
  if (CharCount(a) == 4) {
    annee = x;
    jour = z;
  }
  // Two-digit years belong to the 2000s: "5.3.24" is 5 March 2024.
  if (annee >= 0 && annee <= 99) annee += 2000;
  if (!QDate::isValid(annee, m, jour)) return false;
  ADate = QDate(annee, m, jour);
  return true;
}

// The balance date may equal the period start but not follow it.
bool ReportAutorise(const QDate& ADebut, const QDate& ADateSolde) {
  if (!ADebut.isValid() || !ADateSolde.isValid()) return false;
  if (DayNumber(ADebut) <= 0 || DayNumber(ADateSolde) <= 0) return false;
  return DayNumber(ADateSolde) <= DayNumber(ADebut);
}

void CalculerReportEtSoldeFinal(SQLite::Database& AConnexion, const std::string& AIban, double ASoldeInitial,
                                const QDate& ADateSolde, const QDate& ADateMini, const QDate& ADateMaxi,
                                double& AReport, double& ASoldeFinal) {
  // Set before any database access, so an exception or an empty IBAN leaves both outputs at the
  // initial balance.
  AReport = ASoldeInitial;
  ASoldeFinal = ASoldeInitial;
  if (AIban.empty()) return;
  const std::int64_t I = ToCents(ASoldeInitial);
  // An unset date becomes day 0.
  auto jour = [](const QDate& d) { return d.isValid() ? DayNumber(d) : 0; };
  const int DS = jour(ADateSolde), DMin = jour(ADateMini), DMax = jour(ADateMaxi);

  TMasquesJumeaux masques;
  CalculerJumeauxAgregation(AConnexion, AIban, "", "", masques);

  std::int64_t A = 0, B = 0, S = 0;
  SQLite::Statement q(AConnexion,
                      "SELECT ecriture_id, date_ecriture, amount FROM T_ECRITURES WHERE iban = :iban AND "
                      "date_ecriture IS NOT NULL   AND COALESCE(supprimee, 0) = 0 AND COALESCE(deleted, 0) = 0 "
                      "AND COALESCE(future, 0) = 0");
  q.bind(":iban", AIban);
  while (q.executeStep()) {
    if (masques.count(q.getColumn(0).getInt64())) continue;
    const int d = JourDepuisTexte(q.getColumn(1).getString());
    const std::int64_t c = ToCents(q.getColumn(2).getDouble());
    if (d < DMin) A += c;
    if (d <= DMax) B += c;
    if (d < DS) S += c;
  }
  // S takes out what the known balance already contains. With I = 10000 and a single line of -2000
  // dated between ADateSolde and ADateMini, A = -2000 and S = 0, so the carry-over is 80.00.
  AReport = double(I + A - S) / 100.0;
  ASoldeFinal = double(I + B - S) / 100.0;
}

} // namespace qv
