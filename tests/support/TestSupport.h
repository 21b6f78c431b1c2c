#pragma once
// Test support: a temporary program folder, a fixed clock, a ready store.
#include "platform/InstallationSettings.h"
#include "store/DataModule.h"

#include <QDateTime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// A fresh program folder under the system temp folder, used as QUORVANE_HOME while alive.
class TempProgramFolder {
public:
  TempProgramFolder();
  ~TempProgramFolder();
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path datas() const { return path_ / "datas"; }
  // Writes datas/installation.ini (created 0600) from the given settings.
  void WriteInstallation(const InstallationSettings& s) const;

private:
  std::filesystem::path path_;
  std::string previousHome_;
  bool hadHome_ = false;
};

// Fixes qv::Now() for the lifetime of the guard.
class FixedClock {
public:
  explicit FixedClock(const QDateTime& t);
  ~FixedClock();
};

// Settings a test installation starts from (scrambler key set, no service).
InstallationSettings TestInstallation();

// A data module created in the folder (installation.ini written first when missing).
std::unique_ptr<TDataModule1> OpenStore(const TempProgramFolder& folder);

// Rows of a query as texts (NULL as "<NULL>"), for compact assertions.
std::vector<std::vector<std::string>> Rows(SQLite::Database& db, const std::string& sql);
std::string ReadFile(const std::filesystem::path& p);

} // namespace qv::test
