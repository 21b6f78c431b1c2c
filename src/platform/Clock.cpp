/*
 * Supplies the time: Now and Today follow the fixed instant when one is set, while TickMs reads
 * the steady clock and ignores it.
 */
#include "platform/Clock.h"

#include <optional>

namespace qv {

namespace {
std::optional<QDateTime>& Fixed() {
  static std::optional<QDateTime> fixed;
  return fixed;
}
} // namespace

QDateTime Now() {
  if (Fixed()) return *Fixed();
  return QDateTime::currentDateTime();
}

QDate Today() { return Now().date(); }

std::int64_t TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetFixedNow(const QDateTime& t) { Fixed() = t; }
void AdvanceFixedNow(std::int64_t seconds) {
  // No effect while the system clock is in use.
  if (Fixed()) Fixed() = Fixed()->addSecs(seconds);
}
void ClearFixedNow() { Fixed().reset(); }
bool ClockIsFixed() { return Fixed().has_value(); }

} // namespace qv
