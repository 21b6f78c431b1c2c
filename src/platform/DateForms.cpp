/*
 * Writes and reads dates, times and amounts in fixed text forms and converts dates to day numbers.
 * Plain dates are written digit by digit in EcrireJour, with Qt's formatter for the years it
 * refuses. ToCents and FormatFixed2Cents handle money as whole cents, while the French amount
 * forms build on one another from FormatFixed2.
 */
#include "platform/DateForms.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {
// Day 0, so 1900-01-01 is day 2 and dates before this one are negative.
const QDate kEpoch(1899, 12, 30);
}

namespace {

// Day, month and year written by hand for years 1 to 9999: the same text as QDate's formats,
// without their locale machinery (dates are written for every exported and stored line).
bool EcrireJour(const QDate& d, bool AFrancais, std::string& AOut) {
  int y = 0, m = 0, j = 0;
  d.getDate(&y, &m, &j);
  // The digit arithmetic holds only for years of up to four digits; false leaves AOut untouched
  // and the caller falls back to Qt.
  if (y < 1 || y > 9999) return false;
  char buf[11];
  auto deux = [](char* p, int v) {
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
  };
  auto quatre = [](char* p, int v) {
    p[0] = char('0' + v / 1000);
    p[1] = char('0' + v / 100 % 10);
    p[2] = char('0' + v / 10 % 10);
    p[3] = char('0' + v % 10);
  };
  if (AFrancais) {
    deux(buf, j);
    buf[2] = '/';
    deux(buf + 3, m);
    buf[5] = '/';
    quatre(buf + 6, y);
  } else {
    quatre(buf, y);
    buf[4] = '-';
    deux(buf + 5, m);
    buf[7] = '-';
    deux(buf + 8, j);
  }
  AOut.assign(buf, 10);
  return true;
}

} // namespace

std::string IsoDate(const QDate& d) {
  if (!d.isValid()) return {};
  std::string out;
  if (EcrireJour(d, false, out)) return out;
  return d.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string IsoTime(const QTime& t) {
  return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss")).toStdString() : std::string();
}

std::string FrenchDate(const QDate& d) {
  if (!d.isValid()) return {};
  std::string out;
  if (EcrireJour(d, true, out)) return out;
  return d.toString(QStringLiteral("dd/MM/yyyy")).toStdString();
}

std::string FrenchDateTime(const QDateTime& t) {
  return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString()
                     : std::string();
}

QDate ParseIsoDate(const std::string& s) {
  if (s.size() < 10) return {};
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return {};
  if (s[4] != '-' || s[7] != '-') return {};
  // QDate checks the calendar: 2024-02-31 passes the digit tests but comes back invalid.
  return QDate(std::atoi(s.substr(0, 4).c_str()), std::atoi(s.substr(5, 2).c_str()),
               std::atoi(s.substr(8, 2).c_str()));
}

QDate ParseFrenchDate(const std::string& s) {
  // d/m/yyyy with one or two digits for the day and the month, as the short-date form reads.
  int parts[3] = {0, 0, 0};
  std::size_t digits[3] = {0, 0, 0};
  int k = 0;
  for (char c : s) {
    if (c == '/') {
      if (++k > 2) return {};
    } else if (c >= '0' && c <= '9') {
      parts[k] = parts[k] * 10 + (c - '0');
      // The four-digit limit also keeps the number small enough for int. 5/3/2024 ends with parts
      // 5, 3, 2024 and digits 1, 1, 4.
      if (++digits[k] > 4) return {};
    } else {
      return {};
    }
  }
  if (k != 2 || digits[0] < 1 || digits[0] > 2 || digits[1] < 1 || digits[1] > 2 || digits[2] != 4) return {};
  return QDate(parts[2], parts[1], parts[0]);
}

int DayNumber(const QDate& d) { return int(kEpoch.daysTo(d)); }

QDate DateFromDayNumber(int n) { return kEpoch.addDays(n); }

double DateTimeNumber(const QDateTime& t) {
  const QDate d = t.date();
  const double day = DayNumber(d);
  const double frac = t.time().msecsSinceStartOfDay() / 86400000.0;
  return day + frac;
}

QDateTime DateTimeFromNumber(double n) {
  // floor rather than truncation keeps the time positive before day 0: -0.25 gives day -1 and
  // 0.75, that is 1899-12-29 at 18:00.
  const double day = std::floor(n);
  const double frac = n - day;
  QDate d = DateFromDayNumber(int(day));
  QTime t = QTime::fromMSecsSinceStartOfDay(int(std::llround(frac * 86400000.0)) % 86400000);
  return QDateTime(d, t);
}

std::int64_t ToCents(double amount) { return std::llrint(amount * 100.0); }

std::string FormatFixed2Cents(std::int64_t cents) {
  const bool neg = cents < 0;
  // Negating cents + 1 first avoids overflow on the smallest int64. The sign is printed apart
  // because -5 / 100 is 0: -5 gives -0.05.
  const std::uint64_t a = neg ? std::uint64_t(-(cents + 1)) + 1 : std::uint64_t(cents);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", neg ? "-" : "",
                static_cast<unsigned long long>(a / 100), static_cast<unsigned long long>(a % 100));
  return buf;
}

std::string FormatFixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  // Small negatives such as -0.001 round to this text; zero carries no sign.
  if (s == "-0.00") s = "0.00";
  return s;
}

std::string FormatFrench2(double v) {
  std::string s = FormatFixed2(v);
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

std::string FormatFrenchThousands2(double v) {
  std::string s = FormatFrench2(v);
  const bool neg = !s.empty() && s[0] == '-';
  std::string digits = s.substr(neg ? 1 : 0, s.find(',') - (neg ? 1 : 0));
  const std::string dec = s.substr(s.find(','));
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes where the digits left are a multiple of three: 1234567 breaks before 2 and
    // before 5, giving 1 234 567.
    if (i && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return (neg ? "-" : "") + grouped + dec;
}

} // namespace qv
