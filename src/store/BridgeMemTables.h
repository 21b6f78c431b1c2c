#pragma once
// Rows of the data module's aggregation memory tables.
#include <QDate>
#include <QDateTime>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace qv {

// FDMemTable1: one fetched transaction (sizes are the character limits of each field).
struct TLigneBancaire {
  static constexpr std::size_t kId = 80, kAccountId = 80, kItemId = 80, kIban = 80, kBankName = 120,
                               kAccountName = 120, kAccountType = 30, kDateIso = 30,
                               kDescription = 255, kProviderDescription = 255, kAmountTxt = 40,
                               kCurrency = 10, kOperationType = 80, kDateText = 30, kUpdatedAt = 40;
  std::string id;
  std::string account_id;
  std::string item_id;
  std::string iban;
  std::string bank_name;
  std::string account_name;
  std::string account_type;
  QDate date; // null when the service's date could not be read
  std::string date_iso;
  std::string description;
  std::string provider_description;
  double amount = 0;
  std::string amount_txt;
  std::string currency_code;
  std::string operation_type;
  std::string booking_date;
  std::string transaction_date;
  std::string value_date;
  std::string updated_at;
  bool deleted = false;
  bool future = false;
};

// The rows of the fetch buffer FDMemTable1.
using TLignesBancaires = std::deque<TLigneBancaire>;

// A fetched row stamped with the run that accepted it, as the persistence stores it.
struct TLigneHistoriqueBancaire : TLigneBancaire {
  QDateTime date_recup;
};

// FDMemTableHistoriqueBancaire: a line accepted since the program started. It keeps the
// fields that the duplicate checks of later processings read, not a second copy of the row.
struct TLigneHistorique {
  std::string id;
  std::shared_ptr<const std::string> iban; // one text for all the rows of an IBAN, never null
  QDate date; // null when the service's date could not be read
  double amount = 0;
  std::string description;
  std::string updated_at;
  QDateTime date_recup;
};

// FDMemTableaccount: one account of the service's list.
struct TCompteBridge {
  std::string ID, ItemID, Obsolete, TypeCompte, Nom, Banque, IBAN;
  std::optional<double> Solde; // empty when the service gave no balance
  std::string Devise, Status;
  std::optional<double> InstantBalance, AccountingBalance;
  std::string UpdatedAt, ProviderID, DataAccess;
  bool Pro = false, Paused = false;
  std::string IBAN_brut;
  // The item's consent has ended (expiry past, or a status waiting for the holder): the
  // account stays listed but no longer counts as active at the service.
  bool ConsentementTermine = false;
};

// FDMemTableDoublons: a duplicate set aside by the last processing.
struct TDoublon {
  std::string functional_key, transaction_id, account_id, item_id, iban, libelle;
  QDate date_ecriture;
  double montant = 0;
  std::string duplicate_reason;
};

// FDMemTableHistoriqueRecup: one row per account per processing.
struct THistoriqueRecup {
  QDateTime date_recup;
  std::string account_id, item_id, iban, libelle_compte, type_compte, date_debut, date_fin;
  int nb_ecritures_recup = 0;
};

// FDMemTableusers: a user of the aggregation service.
struct TUtilisateurBridge {
  std::string uuid, external_user_id, generated_at;
};

} // namespace qv
