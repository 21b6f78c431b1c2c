#pragma once
// A store in a temporary program folder, a fixed clock (2024-05-20 14:30:05) and the
// administrator "alice" signed in: the ground the export and review tests stand on.
#include "platform/Clock.h"
#include "store/DataModule.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace qv::test {

class StoreFixture : public ::testing::Test {
protected:
  void SetUp() override {
    clock_ = std::make_unique<FixedClock>(QDateTime(QDate(2024, 5, 20), QTime(14, 30, 5)));
    folder_ = std::make_unique<TempProgramFolder>();
    dm_ = OpenStore(*folder_);
    dm_->user_courant_login = "alice";
    dm_->user_courant_niveau = 9;
  }
  void TearDown() override {
    dm_.reset();
    folder_.reset();
    clock_.reset();
  }

  SQLite::Database& db() { return dm_->Db(); }
  TDataModule1& dm() { return *dm_; }
  std::filesystem::path out(const std::string& name = "out") const { return folder_->path() / name; }

  long long LastLogId() {
    SQLite::Statement q(db(), "SELECT COALESCE(MAX(log_id), 0) FROM T_LOG_OPERATIONS");
    q.executeStep();
    return q.getColumn(0).getInt64();
  }

  // The entries of a folder, sorted; none when it does not exist.
  static std::vector<std::filesystem::path> Files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> v;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
  }

  std::unique_ptr<FixedClock> clock_;
  std::unique_ptr<TempProgramFolder> folder_;
  std::unique_ptr<TDataModule1> dm_;
};

} // namespace qv::test
