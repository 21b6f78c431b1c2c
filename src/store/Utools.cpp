#include "store/Utools.h"

#include "platform/InstallationSettings.h"
#include "platform/ProgramFolder.h"
#include "platform/Text.h"
#include "platform/Windows1252.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <locale>

namespace qv {

std::filesystem::path chemin_prog;
std::string Client_Id;
std::string Client_Secret;

void initialise_prog() {
  chemin_prog = ProgramFolder();
  Client_Id = Installation().ClientId;
  Client_Secret = Installation().ClientSecret;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over the cleaned text; blanks are skipped between characters.
class Evaluator {
public:
  explicit Evaluator(std::string s) : s_(std::move(s)) { Next(); }

  double Run() {
    const double v = Expression();
    return failed_ ? 0.0 : v;
  }

private:
  static constexpr char kEnd = '\r';
  static constexpr int kMaxDepth = 200;

  void Next() {
    do {
      ++p_;
      c_ = p_ < s_.size() ? s_[p_] : kEnd;
    } while (c_ == ' ');
  }

  char PeekNonBlank() const {
    std::size_t q = p_;
    char c;
    do {
      ++q;
      c = q < s_.size() ? s_[q] : kEnd;
    } while (c == ' ');
    return c;
  }

  double Expression() {
    double v = Term();
    while (c_ == '+' || c_ == '-') {
      char op = c_;
      // Two signs in a row merge into one: equal signs add and different signs subtract, so 5--3
      // gives 8 and 5+-3 gives 2.
      const char n = PeekNonBlank();
      if (n == '+' || n == '-') {
        op = (op == n) ? '+' : '-';
        Next();
      }
      Next();
      const double t = Term();
      v = (op == '+') ? v + t : v - t;
    }
    return v;
  }

  double Term() {
    double v = Power();
    while (c_ == '*' || c_ == '/') {
      const char op = c_;
      Next();
      bool negate = false;
      if (c_ == '+' || c_ == '-') {
        negate = c_ == '-';
        Next();
      }
      if (op == '*') {
        const double f = Power();
        v *= negate ? -f : f;
      } else {
        // Dividends and divisors within 0.005 of zero count as zero, and the quotient is then 0,
        // so 7/0 gives 0 and not infinity.
        if (v > -0.005 && v < 0.005) v = 0;
        double d = Power();
        if (negate) d = -d;
        if (d > -0.005 && d < 0.005) v = 0;
        if (v != 0) v /= d;
      }
    }
    return v;
  }

  double Power() {
    double v = Factor();
    while (c_ == '^') {
      Next();
      const double e = Factor();
      // The power goes through a logarithm, which needs a positive base; other bases give 0, as do
      // results of 1e13 or more.
      if (v > 0) {
        const double r = std::exp(e * std::log(v));
        v = r < 1e13 ? r : 0;
      } else {
        v = 0;
      }
    }
    return v;
  }

  double Factor() {
    if (IsDigit(c_)) {
      const std::size_t start = p_;
      while (IsDigit(c_)) Next();
      if (c_ == '.') {
        Next();
        while (IsDigit(c_)) Next();
      }
      // The first step passes the E, the second passes the sign or first digit of the exponent.
      if (c_ == 'E' || c_ == 'e') {
        Next();
        Next();
        while (IsDigit(c_)) Next();
      }
      // The slice comes from the raw text, so blanks that Next skipped are still in it; Convert
      // then refuses 1 234 instead of reading 1234.
      const std::string text = s_.substr(start, std::min(p_, s_.size()) - start);
      return Convert(text);
    }
    if (c_ == '(') {
      // A text of the service nested deeper than any amount is unreadable, not a stack overflow.
      if (++depth_ > kMaxDepth) {
        failed_ = true;
        return 0;
      }
      Next();
      const double v = Expression();
      --depth_;
      if (c_ == ')')
        Next();
      else
        failed_ = true;
      return v;
    }
    return 0;
  }

  // A decimal number with '.' and an optional exponent, as a whole, or a failure.
  double Convert(const std::string& text) {
    if (text.empty() || text.find(' ') != std::string::npos) {
      failed_ = true;
      return 0;
    }
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
      failed_ = true;
      return 0;
    }
    return v;
  }

  std::string s_;
  // Starts at the largest value so that the first Next wraps it round to index 0.
  std::size_t p_ = std::size_t(-1);
  char c_ = kEnd;
  bool failed_ = false;
  int depth_ = 0;
};

// A plain decimal ("-1234.56", "12.50", "7"), as the service writes amounts: read at once,
// to the value the evaluator gives it (a negative one as 0 minus its digits, so "-0" is +0).
// Short enough that it can neither overflow nor underflow; anything else is left to the evaluator.
bool DecimalSimple(const std::string& t, double& AValeur) {
  if (t.empty() || t.size() > 32) return false;
  const std::size_t debut = t[0] == '-' ? 1 : 0;
  std::size_t i = debut;
  while (i < t.size() && IsDigit(t[i])) ++i;
  if (i == debut) return false;
  if (i < t.size()) {
    if (t[i] != '.') return false;
    const std::size_t decimales = ++i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    if (i == decimales || i != t.size()) return false;
  }
  double v = 0;
  const auto r = std::from_chars(t.data() + debut, t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  AValeur = debut ? 0.0 - v : v;
  return true;
}

} // namespace

double tabl(const std::string& texte) {
  if (double v = 0; DecimalSimple(texte, v)) return v;
  // The evaluator works on single-byte characters, as the service's texts in ANSI.
  std::string s = Trim(ToWindows1252(texte));
  for (int i = 0; i < 10; ++i)
    if (!s.empty() && !IsDigit(s.back())) s.pop_back();
  for (int i = 0; i < 10; ++i) s = ReplaceAll(s, "++", "+");
  if (s.empty()) s.push_back('0');
  for (char& c : s)
    if (c == ',') c = '.';
  if (s[0] == '.') s = "0" + s;
  if (s[0] == '-') s = "0" + s;
  if (s[0] == '+') s.erase(0, 1);
  return Evaluator(s).Run();
}

} // namespace qv
