#include "export/ExportRecap.h"

#include "platform/DateForms.h"
#include "sync/Providers.h"
#include "sync/InitialBalance.h"

#include <cmath>
#include <cstdint>

namespace qv {

namespace {

// Account values of one IBAN, read once when its first row is met.
struct TInfosCompte {
  std::string nom_banque, type_compte, client_raison_sociale, observation;
  double solde_initial = 0;
  QDate date_solde;
  bool avec_report = false;
};

// The whole-day part of a stored date: 'yyyy-mm-dd' text (a time may follow), a
// dd/mm/yyyy text, or a day number. Null when it cannot be read.
QDate JourDuSolde(const SQLite::Column& c) {
  if (c.isNull()) return {};
  // The fraction of a day number is its time of day: 45000.75 gives day 45000.
  if (c.isInteger() || c.isFloat()) return DateFromDayNumber(int(std::floor(c.getDouble())));
  const std::string s = c.getString();
  QDate d = ParseIsoDate(s);
  if (!d.isValid()) d = ParseFrenchDate(s.substr(0, 10));
  return d;
}

bool AuDelaDeZero(const QDate& d) { return d.isValid() && DayNumber(d) > 0; }

} // namespace

void RemplirRecapComptesExport(TDataModule1& ADm) {
  ADm.NbComptesSoldeInitial = 0;
  ADm.NbComptesSoldeIncomplet = 0;
  const TExportFinal& kb = ADm.KBMemTableExportFinal;
  if (!kb.active) return;
  auto& recap = ADm.kMemetablerecapcomptesexport;
  recap.Close();
  recap.Open();

  SQLite::Database& db = ADm.Db();
  SQLite::Statement q(db,
                      "SELECT nom_banque, type_compte, client_raison_sociale, observation,        "
                      "COALESCE(solde_initial, 0) AS si, date_solde_initial AS dsi FROM T_COMPTES "
                      "WHERE iban = :iban LIMIT 1");

  TInfosCompte infos;
  auto chargerInfosCompte = [&](const std::string& AIban) {
    infos = TInfosCompte{};
    q.reset();
    q.clearBindings();
    q.bind(":iban", AIban);
    if (q.executeStep()) {
      infos.nom_banque = ResoudreNomBanque(q.getColumn(0).getString());
      infos.type_compte = q.getColumn(1).getString();
      infos.client_raison_sociale = q.getColumn(2).getString();
      infos.observation = q.getColumn(3).getString();
      infos.solde_initial = q.getColumn(4).getDouble();
      infos.date_solde = JourDuSolde(q.getColumn(5));
      infos.avec_report = AuDelaDeZero(infos.date_solde);
    }
    q.reset();
  };

  int nb = 0, nbAVenir = 0;
  QDate premier, dernier;
  std::int64_t debit = 0, credit = 0, aVenir = 0;
  std::int64_t sansDate = 0; // net of the counted lines without a date
  std::string maxUpdated;
  auto remettreAZero = [&] {
    nb = nbAVenir = 0;
    premier = dernier = QDate();
    debit = credit = aVenir = sansDate = 0;
    maxUpdated.clear();
  };
  // The period the user asked for: a line of it missing from the selection, at an edge as
  // well as inside, must show in the check.
  const QDate debutDemande = AuDelaDeZero(ADm.DateDebutDemandee) ? ADm.DateDebutDemandee : QDate();
  const QDate finDemandee = AuDelaDeZero(ADm.DateFinDemandee) ? ADm.DateFinDemandee : QDate();

  auto ecrireLigneRecap = [&](const std::string& AIban) {
    if (AIban.empty()) return;
    TRecapCompteExport r;
    std::int64_t reconstitue = credit - debit + ToCents(infos.solde_initial);
    const QDate debut = debutDemande.isValid() ? debutDemande : premier;
    const QDate fin = finDemandee.isValid() ? finDemandee : dernier;
    if (infos.avec_report && AuDelaDeZero(premier) && ReportAutorise(debut, infos.date_solde)) {
      double report = 0, soldeFinal = 0;
      CalculerReportEtSoldeFinal(db, AIban, infos.solde_initial, infos.date_solde, debut, fin, report, soldeFinal);
      reconstitue = ToCents(soldeFinal);
      ++ADm.NbComptesSoldeInitial;
      // Whole cents: any difference is at least one cent, which the half-cent tolerance refuses.
      // A line without a date lies in no period: neither the balances nor any file hold it, so
      // it cannot tell of a line missing from the period.
      if (credit - debit - sansDate + ToCents(report) - ToCents(soldeFinal) != 0) ++ADm.NbComptesSoldeIncomplet;
      r.Report = report;
      r.Solde_final = soldeFinal;
    }
    r.iban = AIban;
    r.type_compte = infos.type_compte;
    r.nom_banque = infos.nom_banque;
    r.client_raison_sociale = infos.client_raison_sociale;
    r.observation = infos.observation;
    if (AuDelaDeZero(premier)) r.Date_mini = premier;
    if (AuDelaDeZero(dernier)) r.Date_maxi = dernier;
    r.Nbre_ecritures = nb;
    r.TotalDebit = double(debit) / 100.0;
    r.TotalCredit = double(credit) / 100.0;
    r.updated_at = maxUpdated;
    r.Solde_reconstitue_a_date_maxi = double(reconstitue) / 100.0;
    r.Nbre_a_venir = nbAVenir;
    r.Total_a_venir = double(aVenir) / 100.0;
    recap.rows.push_back(std::move(r));
  };

  std::string precedent;
  bool premiereLigne = true;
  const std::size_t n = kb.RecordCount();
  for (std::size_t i = 0; i < n; ++i) {
    const TLigneExport& row = kb.Row(i);
    if (row.iban != precedent && !precedent.empty()) {
      ecrireLigneRecap(precedent);
      remettreAZero();
    }
    if (premiereLigne || row.iban != precedent) chargerInfosCompte(row.iban);
    premiereLigne = false;
    precedent = row.iban;
    if (row.updated_at > maxUpdated) maxUpdated = row.updated_at;
    if (row.future) { // no file holds it: its total stays apart from the period's figures
      if (row.debit) aVenir -= ToCents(*row.debit);
      if (row.credit) aVenir += ToCents(*row.credit);
      ++nbAVenir;
      continue;
    }
    ++nb;
    if (row.Date_ecriture.isValid()) {
      if (!premier.isValid() || premier > row.Date_ecriture) premier = row.Date_ecriture;
      if (!dernier.isValid() || row.Date_ecriture > dernier) dernier = row.Date_ecriture;
    }
    if (row.debit) debit += ToCents(*row.debit);
    if (row.credit) credit += ToCents(*row.credit);
    if (!row.Date_ecriture.isValid()) sansDate += ToCents(row.credit.value_or(0.0)) - ToCents(row.debit.value_or(0.0));
  }
  ecrireLigneRecap(precedent);

  ADm.LogOperation("INFO", "Récap export : " + std::to_string(recap.rows.size()) + " compte(s)");
}

} // namespace qv
