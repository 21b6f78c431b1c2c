#pragma once
// The store and the synchronisation run that the run tests share: an installation on the
// fake service with its company seeded, the data module opened as the command user of level
// 9 with the company's service user, the banks list attached, and the run of the main
// window on the view TVue, its progress wired as the window wires it.
#include "app/StartupSequence.h"
#include "app/SyncRun.h"
#include "platform/HttpClient.h"
#include "support/AppTestData.h"
#include "sync/Providers.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv::test {

template <class TVue = TVuePrincipale>
class SyncRunFixture : public ::testing::Test {
protected:
  explicit SyncRunFixture(const FakeJson& ADonnees = AppDataSet()) : inst(ADonnees) {}
  void SetUp() override {
    inst.Seed();
    dm = OpenStore(inst.folder);
    dm->user_courant_login = kLoginCommande;
    dm->user_courant_niveau = 9;
    dm->utilisateur_token_soc = kAppUser;
    etat.Edit1 = kAppUser;
    AttacherListeBanques(&etat.FDMemTable1);
    run = std::make_unique<TSyncRun>(*dm, etat, vue);
    dm->FOnSyncProgress = [this](const std::string& s) { run->SyncProgressHandler(s); };
  }
  void TearDown() override {
    AttacherListeBanques(nullptr);
    SetTransportLimits(HttpTransportLimits{});
  }

  AppInstallation inst;
  std::unique_ptr<TDataModule1> dm;
  TEtatFenetrePrincipale etat;
  TVue vue;
  std::unique_ptr<TSyncRun> run;
};

} // namespace qv::test
