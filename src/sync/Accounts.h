#pragma once
// The service's account list: FDMemTableaccount, card pseudo-IBANs, the upsert into
// T_COMPTES, consent ends from the items, consent alerts and the accounts-list CSV.
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

class TDataModule1;

// The card test shared by the twins, the export selection, the windows and the schema:
// type "card" (trimmed, any case) or a bank name containing "/ CARTE" (upper-cased).
bool EstCompteCarte(const std::string& ATypeCompte, const std::string& ABanque);

inline constexpr int kPagesMaxComptes = 200;
inline constexpr int kPagesMaxItems = 200;

// Refills FDMemTableaccount from the service, upserts T_COMPTES, refreshes the consent ends
// and rewrites datas/releves/liste_comptes_bridge.csv. True when the service answered with
// the whole list (every page); on false nothing of the list, T_COMPTES, the consents or the
// file was changed. Afterwards FDMemTableaccount is in Banque, then ID order (the CSV's
// order). Database and file errors propagate.
bool liste_compte(TDataModule1& ADm, const std::string& xtoken, bool AInclureObsoletes);

// Bank name of a provider id from the banks list; "" when unknown.
std::string LookupNomBanque(const std::string& AProviderId);

void SyncCompteVersBase(TDataModule1& ADm, const std::string& AAccountID, const std::string& AItemID,
                        const std::string& AType, const std::string& ANom, const std::string& ABanque,
                        const std::string& AIban, const std::string& ASolde,
                        const std::string& ASoldeDate);

// Finds the account id (exact match) in FDMemTableaccount; outputs empty when not found.
bool LookupCompteActif(TDataModule1& ADm, const std::string& AAccountID, std::string& AItemID,
                       std::string& AIban, std::string& ABanque, std::string& ALibelleCompte,
                       std::string& ATypeCompte);

// Stores each item's consent end in T_COMPTES. True when every page was read.
bool MajDatesFinConsentementDepuisItems(TDataModule1& ADm, const std::string& xtoken);

// One item of the service, as far as its consent goes.
struct TItemBridge {
  std::string id, authentication_expires_at, status, status_code_info;
};
// True when the item's consent has ended: its expiry lies before now, or its status waits
// for the account holder (the service keeps listing its accounts as they were).
bool ConsentementTermine(const TItemBridge& AItem);
std::string BridgeIsoToSqlDate(const std::string& S);

// Fills the list (cleared first) with the alerts of consents ending within 10 days or ended,
// but of the IBANs AIbansPlusListes (accounts the service lists no more: nothing to renew).
void VerifierExpirationConsentements(TDataModule1& ADm, std::vector<std::string>* AListeAlertes,
                                     const std::vector<std::string>& AIbansPlusListes = {});

std::string CsvQuote(const std::string& S);
// Writes the accounts-list CSV (UTF-8 with BOM, CR LF); throws when the file cannot be written.
void ExportComptesBridgeCSV(TDataModule1& ADm, const std::filesystem::path& AFileName);

// A number as its plain text with a decimal comma ("1234,5"), as the CSV writes balances.
std::string TexteNombre(double AValeur);

} // namespace qv
