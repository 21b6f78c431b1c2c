/*
 * Connects a temporary store to the fake service and reads back what the client logged. The fake
 * starts first, because the settings written to the program folder carry its address and port, and
 * the store is opened on that folder afterwards. Teardown undoes the globals before the store and
 * the server go away.
 */
#include "fakes/BridgeFixture.h"

#include "platform/HttpClient.h"
#include "platform/Json.h"
#include "store/Utools.h"
#include "sync/BridgeClient.h"

namespace qv::test {

std::unique_ptr<TDataModule1> OpenSilentStoreOnFake(FakeBridgeService& AFake, TempProgramFolder& AFolder,
                                                    const std::string& AUser) {
  AFake.Start(false);
  AFolder.WriteInstallation(AFake.Settings(TestInstallation()));
  auto dm = OpenStore(AFolder);
  dm->user_courant_login = "COMMANDE_SILENCIEUSE";
  dm->user_courant_niveau = 9;
  AFake.AddUser(AUser);
  AFake.SetItems(FakeJson::array());
  return dm;
}

// The store must be open and initialise_prog run before the user and the banks list are set. TLS
// changes only the fake's start; its settings then carry the certificate to trust.
void BridgeFixture::StartWith(bool ATls) {
  fake.Start(ATls);
  fake.AddUser(user);
  folder.WriteInstallation(fake.Settings(TestInstallation()));
  dm = OpenStore(folder);
  initialise_prog();
  dm->user_courant_login = "TEST";
  dm->user_courant_niveau = 9;
  AttacherListeBanques(&banques);
}

void BridgeFixture::TearDown() {
  // The attached list is a member of this fixture, so the global pointer must be cleared before
  // the fixture is destroyed.
  AttacherListeBanques(nullptr);
  Client_Id.clear();
  Client_Secret.clear();
  dm.reset();
  fake.Stop();
}

std::string BridgeFixture::Token() {
  HttpClient rest;
  // Either failure, no connection or a refused request, gives an empty token.
  if (!BridgeConnecter(rest)) return {};
  BridgeAjouterEntetes(rest, true);
  std::string body;
  if (!rest.FullRequest("POST", "/v3/aggregation/authorization/token", BridgeCorpsExternalUser(user), body))
    return {};
  JsonObject j;
  j.Load(body);
  return j.StringOf("access_token");
}

std::vector<std::string> BridgeFixture::LogMessages(const std::string& AOperation) {
  // An empty AOperation keeps every message; otherwise the operation must match exactly.
  std::vector<std::string> out;
  SQLite::Statement q(dm->Db(), "SELECT operation, message FROM T_LOG_OPERATIONS ORDER BY log_id");
  while (q.executeStep())
    if (AOperation.empty() || q.getColumn(0).getString() == AOperation) out.push_back(q.getColumn(1).getString());
  return out;
}

std::vector<std::string> BridgeFixture::LogLines() {
  std::vector<std::string> out;
  SQLite::Statement q(dm->Db(), "SELECT operation, message, resultat, source FROM T_LOG_OPERATIONS ORDER BY log_id");
  while (q.executeStep())
    out.push_back(q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" + q.getColumn(2).getString() +
                  "|" + q.getColumn(3).getString());
  return out;
}

bool BridgeFixture::LogContains(const std::string& AText) {
  for (const std::string& l : LogLines())
    if (l.find(AText) != std::string::npos) return true;
  return false;
}

void BridgeFixture::ClearLog() { dm->Db().exec("DELETE FROM T_LOG_OPERATIONS"); }

// An empty IBAN or a zero provider leaves its key out of the JSON altogether, so tests can serve
// accounts lacking those fields.
FakeJson BridgeFixture::Account(long long AId, const std::string& AType, const std::string& AIban, long long AItem,
                                const std::string& AName, const std::string& AStatus, long long AProvider) {
  FakeJson a = {{"id", AId}, {"name", AName}, {"type", AType}, {"currency_code", "EUR"}};
  if (!AIban.empty()) a["iban"] = AIban;
  a["item_id"] = AItem;
  if (AProvider) a["provider_id"] = AProvider;
  a["balance"] = 100.5;
  a["last_refresh_status"] = AStatus;
  a["updated_at"] = "2025-03-01T08:00:00.000Z";
  a["data_access"] = "enabled";
  a["pro"] = false;
  return a;
}

} // namespace qv::test
