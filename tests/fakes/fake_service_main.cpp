// The fake aggregation service as its own program, for end-to-end tests and benchmarks:
//   fake_service [--tls] [--port N] DATASET.json
// Prints the port it listens on (one line), then serves until SIGTERM or SIGINT.
#include "fakes/FakeBridgeService.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  bool tls = false;
  int port = 0;
  std::string dataSet;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tls") {
      tls = true;
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--help" || a == "-h") {
      std::printf("usage: %s [--tls] [--port N] DATASET.json\n", argv[0]);
      return 0;
    } else {
      dataSet = a;
    }
  }

  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    qv::test::FakeBridgeService fake;
    if (!dataSet.empty()) fake.LoadDataSetFile(dataSet);
    fake.Start(tls, port);
    std::printf("%d\n", fake.Port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    fake.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_service: %s\n", e.what());
    return 1;
  }
  return 0;
}
