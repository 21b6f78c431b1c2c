#pragma once
// What the program knows of an account's balance: the initial balance a user types (an
// amount holding at the start of its day) and the carry-over and final balance of a period.
#include <QDate>
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

namespace qv {

// Typed amount ("1 234,56", "1.234", "-12,3"); AValeur is 0 unless true.
bool ParseMontantSaisi(const std::string& ATexte, double& AValeur);
// Typed date (dd/mm/yyyy, yyyy-mm-dd, d.m.yy ...); ADate is null unless true.
bool ParseDateSaisie(const std::string& ATexte, QDate& ADate);
// Period start first, balance date second; a null date counts as unset.
bool ReportAutorise(const QDate& ADebut, const QDate& ADateSolde);
// Balance at the start of ADateMini (AReport) and at the end of ADateMaxi (ASoldeFinal) of
// AIban, whose balance at the start of ADateSolde is ASoldeInitial. Deleted lines, lines
// without date, twins and lines still pending at the bank (not in its balance, nor in any
// file) never count. Database errors propagate; the outputs then hold
// ASoldeInitial.
void CalculerReportEtSoldeFinal(SQLite::Database& AConnexion, const std::string& AIban, double ASoldeInitial,
                                const QDate& ADateSolde, const QDate& ADateMini, const QDate& ADateMaxi,
                                double& AReport, double& ASoldeFinal);

} // namespace qv
