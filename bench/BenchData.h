#pragma once
// The company file the benchmarks run on: statement lines of one year spread over four
// IBANs and, on request, lines of one card account; the same lines at every run.
#include "platform/DateForms.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QDate>

#include <random>
#include <string>

namespace bench {

inline const char* const kIbans[] = {"FR7630001007941234567890185", "FR7610107001011234567890129",
                                     "FR7614508000301234567890147", "FR7630004000031234567890143"};
inline const char* const kCarte = "FR7630001007941234567890185CB01";

// ALongs: every seventh label is long enough to wrap in a 200-pixel column. ANbIbans: the
// statement IBANs used (1 to 4); ALignesParJour: that many lines a day from the first day on
// (0: days drawn at random over the year).
inline void RemplirEcritures(SQLite::Database& db, int ALignes, int ACartes = 0, bool ALongs = false,
                             int ANbIbans = 4, int ALignesParJour = 0) {
  std::mt19937 rng(20240520);
  std::uniform_int_distribution<int> jour(0, 364), centimes(-250000, 150000), mot(0, 7);
  const char* const mots[] = {"CB CARREFOUR", "PRLV SEPA EDF", "VIR SALAIRE", "CB SNCF", "Loyer Mars",
                              "Société Générale", "Frais & commissions", "Remboursement"};
  SQLite::Transaction tx(db);
  for (int c = 0; c < ANbIbans; ++c) {
    SQLite::Statement q(db, "INSERT INTO T_COMPTES (iban, type_compte, nom_banque) VALUES (:i, 'checking', 'Banque')");
    q.bind(":i", kIbans[c]);
    q.exec();
  }
  if (ACartes > 0) {
    SQLite::Statement q(db, "INSERT INTO T_COMPTES (iban, type_compte, nom_banque) VALUES (:i, 'card', 'Banque / CARTE')");
    q.bind(":i", kCarte);
    q.exec();
  }
  SQLite::Statement q(db,
                      "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, "
                      "account_type, date_ecriture, description, provider_description, amount, value_date, updated_at) "
                      "VALUES (:c, 1, :idb, :acc, 'item', :iban, :bank, :type, :d, :desc, :prov, :amt, :vd, "
                      "'2024-01-02T03:04:05Z')");
  const QDate debut(2023, 1, 1);
  for (int i = 0; i < ALignes + ACartes; ++i) {
    const bool carte = i >= ALignes;
    const int c = carte ? 4 : i % ANbIbans;
    const QDate d = debut.addDays(!carte && ALignesParJour > 0 ? i / ALignesParJour : jour(rng));
    int cents = centimes(rng);
    if (cents == 0) cents = 1;
    std::string label = std::string(mots[mot(rng)]) + " " + std::to_string(i);
    if (ALongs && i % 7 == 0) label += " facture detaillee du fournisseur pour la periode et les frais annexes";
    q.reset();
    q.bind(":c", c + 1);
    q.bind(":idb", "tx" + std::to_string(i));
    q.bind(":acc", std::to_string(1000 + c));
    q.bind(":iban", carte ? kCarte : kIbans[c]);
    q.bind(":bank", carte ? "Banque / CARTE" : "Banque");
    q.bind(":type", carte ? "card" : "checking");
    q.bind(":d", qv::IsoDate(d));
    q.bind(":desc", label);
    q.bind(":prov", label);
    q.bind(":amt", cents / 100.0);
    q.bind(":vd", qv::IsoDate(d.addDays(1)));
    q.exec();
  }
  tx.commit();
}

} // namespace bench
