#pragma once
// Download of one channel's transactions, page by page, into the fetch buffer FDMemTable1.
#include "store/BridgeMemTables.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qv {

class TDataModule1;

enum class TFinFetch {
  Complet,       // every page was read (or the cap was reached exactly at the end)
  Echec,         // connection, transport, HTTP status, unreadable page or paging stop
  PlafondLignes, // AMaxRows rows appended and the service had more
};

struct TResultatFetch {
  TFinFetch fin = TFinFetch::Complet;
  int lignes = 0;          // rows appended to FDMemTable1 by this call
  int pages = 0;           // pages read
  bool connecte = true;    // false: the connection failed, nothing was requested
  int statutHttp = 0;      // status of the last response (0 when none)
  std::string motif;       // why it is not complete (French), empty when complete
  std::string token;       // a token asked after a refusal, for the rest of the run ("" when none)
  // Elements the service reports as withdrawn (deleted: true): id, account, IBAN and
  // updated_at; they never enter FDMemTable1 and do not count towards AMaxRows.
  std::vector<TLigneBancaire> suppressions;
  bool Complet() const { return fin == TFinFetch::Complet; }
};

inline constexpr int kLignesMaxParDefaut = 2000;
inline constexpr int kPagesMaxTransactions = 1000;
inline constexpr int kLignesParPage = 500; // the service's largest "limit"
// A page of 500 lines is under 1 MB; a longer body fails the channel before it is parsed.
inline constexpr std::size_t kOctetsMaxPage = 16u * 1024u * 1024u;
// Amounts at or beyond this are outside what the amount parser reads.
inline constexpr double kMontantMaxAbsolu = 1e13;

// The channel's whole history. AMaxRows <= 0 means 2000.
[[nodiscard]] TResultatFetch aggregation_paginated_bootstrap(TDataModule1& ADm, const std::string& xtoken,
                                                             const std::string& xcpte, int AMaxRows);
// The transactions updated since xsince (empty: the whole history).
[[nodiscard]] TResultatFetch aggregation_paginated_with_since(TDataModule1& ADm, const std::string& xtoken,
                                                              const std::string& xcpte,
                                                              const std::string& xsince, int AMaxRows);

} // namespace qv
