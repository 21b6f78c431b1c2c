#pragma once
// Keeps the program-wide argument list a test changes and puts it back afterwards, so the
// next test of the same process does not start in command mode.
#include "app/CommandLine.h"

#include <string>
#include <vector>

namespace qv::test {

class ProgramArgumentsScope {
public:
  ProgramArgumentsScope() : FSaved(ArgumentsProgramme()) {}
  ~ProgramArgumentsScope() { DefinirArgumentsProgramme(FSaved); }
  ProgramArgumentsScope(const ProgramArgumentsScope&) = delete;
  ProgramArgumentsScope& operator=(const ProgramArgumentsScope&) = delete;

private:
  std::vector<std::string> FSaved;
};

} // namespace qv::test
