#pragma once
// The service's banks (providers): the list in memory that names banks, owned by the main
// window, and its copy in T_PROVIDERS, fetched from the service at most every few days.
#include "store/MemTable.h"

#include <QDateTime>
#include <string>

namespace qv {

class TDataModule1;

// A row of the main window's banks list (FDMemTable1 of TForm2).
struct TProviderBanque {
  static constexpr std::size_t kName = 60, kCountryCode = 10;
  long long ID = 0;
  std::string name;
  std::string country_code;
};
using TListeBanques = MemTable<TProviderBanque>;

// The main window attaches its banks list (nullptr detaches it); every routine here does
// nothing (0, or the text unchanged) without it.
void AttacherListeBanques(TListeBanques* ATable);
TListeBanques* ListeBanques();

inline constexpr int kPagesMaxProviders = 201;

// Banks placed in the memory list from the service. AComplet (optional) tells whether the
// whole list came (false after a failed page or a stop of the paging).
int ChargerTousLesProviders(TDataModule1& ADm, bool* AComplet = nullptr);
void CreerTableProvidersSiInexistante(TDataModule1& ADm);
bool TryStrToDateTimeISO(const std::string& S, QDateTime& DT);
double AgeCacheProvidersJours(TDataModule1& ADm);
int ChargerProvidersDepuisCache(TDataModule1& ADm);
int EnregistrerProvidersDansCache(TDataModule1& ADm);
int ReinitialiserCacheProviders(TDataModule1& ADm);
int ChargerProvidersAvecCache(TDataModule1& ADm, double AMaxJours);
std::string ResoudreNomBanque(const std::string& AValeur);

} // namespace qv
