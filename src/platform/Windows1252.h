#pragma once
// Windows-1252 ("ANSI") encoding of export files; a character it cannot hold becomes "?".
#include <filesystem>
#include <string>

namespace qv {

std::string ToWindows1252(const std::string& utf8);
std::string FromWindows1252(const std::string& bytes);

} // namespace qv
