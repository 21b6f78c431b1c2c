/*
 * Lets several processes of this test binary begin the same work at nearly the same moment. The
 * parent starts the copies, counts the ready marks they leave beside the release mark, then
 * creates that mark and collects the outcomes.
 */
#include "support/ReleasedTogether.h"

#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace qv::test {

namespace fs = std::filesystem;

void WaitForRelease(const fs::path& AGo, std::chrono::seconds ALimit) {
  // The process id gives each copy a mark of its own, so counting files counts copies.
  std::ofstream(AGo.string() + ".ready-" + std::to_string(::getpid())).put('1');
  const auto limit = std::chrono::steady_clock::now() + ALimit;
  while (!fs::exists(AGo) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

ReleasedCopies RunReleasedTogether(int ACopies, const std::string& AFilter, const std::string& AGoVariable,
                                   const fs::path& AGo, const std::map<std::string, std::optional<std::string>>& AEnv) {
  auto env = AEnv;
  env[AGoVariable] = AGo.string();
  std::vector<std::unique_ptr<ChildProcess>> copies;
  for (int i = 0; i < ACopies; ++i) {
    copies.push_back(std::make_unique<ChildProcess>());
    copies.back()->Start("/proc/self/exe", {"--gtest_filter=" + AFilter}, env);
  }
  const std::string prefix = AGo.filename().string() + ".ready-";
  auto ready = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(AGo.parent_path()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
  };
  ReleasedCopies out;
  out.allReady = WaitUntil([&] { return ready() == ACopies; }, 60000);
  // The mark is made even when the wait above ran out, so that copies already waiting go on;
  // allReady tells the caller.
  std::ofstream(AGo).put('1');
  for (auto& c : copies) out.results.push_back(c->Wait(60000));
  return out;
}

} // namespace qv::test
