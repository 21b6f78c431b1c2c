#pragma once
// One wall clock for the whole program, so tests can fix "now".
#include <QDateTime>
#include <chrono>

namespace qv {

QDateTime Now();                 // local time
QDate Today();
// Milliseconds from an arbitrary origin, never going back (idle close, durations).
std::int64_t TickMs();

// Test hooks: a fixed instant replaces the system clock until cleared.
void SetFixedNow(const QDateTime& t);
void AdvanceFixedNow(std::int64_t seconds);
void ClearFixedNow();
bool ClockIsFixed();

} // namespace qv
