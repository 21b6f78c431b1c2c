#pragma once
// Fixed French forms of dates, times and numbers, whatever the machine's locale,
// and day numbers counted from 1899-12-30.
#include <QDate>
#include <QDateTime>
#include <cstdint>
#include <string>

namespace qv {

std::string IsoDate(const QDate& d);            // yyyy-mm-dd ("" for a null date)
std::string IsoTime(const QTime& t);            // hh:nn:ss
std::string FrenchDate(const QDate& d);         // dd/mm/yyyy
std::string FrenchDateTime(const QDateTime& t); // dd/mm/yyyy hh:nn:ss
QDate ParseIsoDate(const std::string& s);       // first 10 chars yyyy-mm-dd; null when unreadable
QDate ParseFrenchDate(const std::string& s);    // dd/mm/yyyy; null when unreadable

// Day numbers: 0 is 1899-12-30; fractional part is the time of day (local time).
int DayNumber(const QDate& d);
QDate DateFromDayNumber(int n);
double DateTimeNumber(const QDateTime& t);
QDateTime DateTimeFromNumber(double n);

// "0.00" with a dot (export formats), and the French "0,00" form.
std::string FormatFixed2(double v);
std::string FormatFixed2Cents(std::int64_t cents);
std::string FormatFrench2(double v);               // 1234,50
std::string FormatFrenchThousands2(double v);      // 1 234,50 (display)

// Money in whole cents, exact halves to the even neighbour.
std::int64_t ToCents(double amount);

} // namespace qv
