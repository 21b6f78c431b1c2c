#pragma once
// Rows of the export selection, its display order and the per-IBAN recap.
#include <QDate>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// FDMemTableExport row (texts are cut to these character counts when loaded).
struct TLigneExport {
  static constexpr std::size_t kIdBridge = 80, kDateValeur = 12, kDescription = 255,
                               kLibelleOrigine = 255, kReference = 80, kAccountId = 80, kIban = 80,
                               kTypeCompte = 30, kUpdatedAt = 40, kItemId = 80;
  long long ecriture_id = 0;
  long long compte_id = 0;
  std::string id_bridge;
  int deja_exportee = 0;
  QDate Date_ecriture; // null when the stored line has none
  std::string date_valeur;
  std::string description;
  std::string libelle_origine;
  std::optional<double> debit;
  std::optional<double> credit;
  std::string reference;
  std::string account_id;
  std::string iban;
  std::string type_compte;
  std::string updated_at;
  std::string item_id;
  bool future = false; // pending at the bank: shown, never written into a file
};

// A line that a load for an export left out for want of a readable entry date: it stays to
// export, and the export names it.
struct TEcritureSansDate {
  long long ecriture_id = 0;
  std::string id_bridge;
  double montant = 0;
  std::string libelle;
};

// KBMemTableExportFinal: the same rows sorted for display (iban, Date_ecriture, reference,
// all descending), as an index order over the rows of FDMemTableExport, not a copy.
// When a load ends early and empties FDMemTableExport, the rows this view shows are moved
// into `kept`, so the view keeps the previous load as it should.
struct TExportFinal {
  bool active = false;
  std::vector<std::size_t> order;
  const std::vector<TLigneExport>* source = nullptr;
  std::vector<TLigneExport> kept;
  std::size_t sourceSize = 0; // size of the source when the order was built

  // A view whose source changed under it (emptied or refilled elsewhere) shows nothing
  // rather than stale indexes.
  bool Valid() const { return active && source && source->size() == sourceSize; }
  std::size_t RecordCount() const { return Valid() ? order.size() : 0; }
  bool IsEmpty() const { return RecordCount() == 0; }
  const TLigneExport& Row(std::size_t i) const { return (*source)[order.at(i)]; }
  void Close() {
    active = false;
    order.clear();
    kept.clear();
    source = nullptr;
    sourceSize = 0;
  }
};

// kMemetablerecapcomptesexport row: one per IBAN of the selection.
struct TRecapCompteExport {
  std::string iban;
  std::string type_compte;
  std::string nom_banque;
  std::string client_raison_sociale;
  std::string observation;
  QDate Date_mini; // null when no selected line has a date
  QDate Date_maxi;
  int Nbre_ecritures = 0;
  std::string updated_at;
  double TotalDebit = 0;
  double TotalCredit = 0;
  double Solde_reconstitue_a_date_maxi = 0;
  // Pending lines of the selection, kept out of every figure above: no file holds them.
  int Nbre_a_venir = 0;
  double Total_a_venir = 0; // credits minus debits
  std::optional<double> Report;      // null without carry-over
  std::optional<double> Solde_final; // null without carry-over
};

} // namespace qv
