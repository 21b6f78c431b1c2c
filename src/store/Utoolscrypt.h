#pragma once
// The program's reversible text scrambler (terms proofs, the stored SMTP password).
// Its key is an installation setting that must never change once data is stored.
#include <string>

namespace qv {

std::u16string XorText(const std::u16string& AText);
std::string XorText(const std::string& AText); // UTF-8 in, UTF-8 out
std::string encrypt(const std::string& AText);
std::string Decrypt(const std::string& AText);

} // namespace qv
