// A test program: processes and stores N fetched lines of account 100 on FR76A into the store
// in QUORVANE_HOME and, when asked, dies as under kill -9 at the Kth line inserted, at the Kth
// index built again after the load, or as the storing transaction commits.
// Arguments: N [ligne#K | index#K | commit]
#include "store/DataModule.h"
#include "support/SyncTestData.h"
#include "sync/Persistence.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

std::string gEtape;
int gFois = 0;
bool gLignesEcrites = false;

void UneFoisDePlus(const char* AEtape) {
  if (gEtape == AEtape && --gFois == 0) std::raise(SIGKILL);
}

void SurEcriture(void*, int AOperation, const char*, const char* ATable, sqlite3_int64) {
  if (AOperation != SQLITE_INSERT || std::strcmp(ATable, "T_ECRITURES") != 0) return;
  gLignesEcrites = true;
  UneFoisDePlus("ligne");
}

int SurAutorisation(void*, int AAction, const char*, const char*, const char*, const char*) {
  if (AAction == SQLITE_CREATE_INDEX) UneFoisDePlus("index");
  return SQLITE_OK;
}

int SurValidation(void*) {
  if (gEtape == "commit" && gLignesEcrites) std::raise(SIGKILL);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s N [ligne#K|index#K|commit]\n", argv[0]);
    return 2;
  }
  const int n = std::atoi(argv[1]);
  if (argc > 2) {
    gEtape = argv[2];
    gFois = 1;
    if (const auto p = gEtape.find('#'); p != std::string::npos) {
      gFois = std::atoi(gEtape.c_str() + p + 1);
      gEtape.resize(p);
    }
  }
  try {
    qv::TDataModule1 dm;
    dm.DataModuleCreate();
    dm.user_courant_login = "alice";
    for (int i = 0; i < n; ++i) {
      const QDate jour = QDate(2024, 1, 1).addDays(i / 40);
      dm.FDMemTable1.rows.push_back(qv::test::BufferRow("p" + std::to_string(i), "100", "FR76A",
                                                        jour.toString(Qt::ISODate).toStdString(), -1.0 - i % 97,
                                                        "LIGNE " + std::to_string(i)));
    }
    sqlite3* h = dm.Db().getHandle();
    sqlite3_update_hook(h, &SurEcriture, nullptr);
    sqlite3_set_authorizer(h, &SurAutorisation, nullptr);
    sqlite3_commit_hook(h, &SurValidation, nullptr);
    std::printf("%d\n", qv::Traiter_FDMemTable1(dm, "", "", ""));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
