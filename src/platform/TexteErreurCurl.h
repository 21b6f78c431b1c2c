#pragma once
// The French sentence for a transfer libcurl could not complete: what failed with which
// server (the name, the connection, the secure channel, the memory), then libcurl's text
// (noted as a library text: a box leaves it out).
#include <string>

namespace qv {

// ACode: the CURLcode; AServeur: the server as the user configured it ("https://host:443",
// "smtp.example.com:587"); ADetail: libcurl's error buffer, empty to take its text for the code.
std::string TexteErreurTransfert(int ACode, const std::string& AServeur, const std::string& ADetail);

} // namespace qv
