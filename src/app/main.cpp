#include "store/DataModule.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  try {
    qv::TDataModule1 dm;
    dm.DataModuleCreate();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
