#pragma once
// Copies of the test program started together and released at one instant, so that they
// meet on the same files: each copy marks itself ready beside the release mark and waits for
// it; the test makes the mark once every copy is ready.
#include "support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// In a copy: says it is ready, then waits for the release (at most ALimit).
void WaitForRelease(const std::filesystem::path& AGo, std::chrono::seconds ALimit = std::chrono::seconds(30));

struct ReleasedCopies {
  bool allReady = false; // every copy was ready before the release
  std::vector<ChildResult> results;
};

// In the test: ACopies runs of this test program limited to AFilter, with AEnv and AGoVariable
// naming the release mark AGo; released once all are ready (at most a minute), then waited for.
ReleasedCopies RunReleasedTogether(int ACopies, const std::string& AFilter, const std::string& AGoVariable,
                                   const std::filesystem::path& AGo,
                                   const std::map<std::string, std::optional<std::string>>& AEnv);

} // namespace qv::test
