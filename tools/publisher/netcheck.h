// Network-check configuration service of the stand-in publisher: POST
// "/netcheck/config/safe" with "gameId=6828" answers {"code":0,"data":…}, the
// data being Base64 (one line) of the AES-128-ECB, PKCS#7 ciphertext of a
// JSON list of probe targets; key = the first 16 bytes of SHA-1 of the pass
// phrase. The targets are local: the web listener for http, tcp, websocket
// and download, and a closed UDP port.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

namespace publisher {

struct NetcheckOptions {
  std::string passPhrase;
  int webPort = 0;        // the web listener (HTTPS) on 127.0.0.1
  int closedUdpPort = 0;  // nothing bound there
  std::function<void(const std::string& reason)> onRefused;
};

// The plaintext configuration (compact JSON).
std::string NetcheckPlaintext(const NetcheckOptions& options);
// Base64 of the ciphertext, one line; "" when OpenSSL fails.
std::string NetcheckEncipher(const std::string& plaintext, const std::string& passPhrase);

// Adds the route.
void MountNetcheck(httplib::Server& server, const NetcheckOptions& options);

// Routes of the web listener the targets name: HEAD/GET any page, the
// WebSocket handshake at "/netcheck/ws" and "/netcheck/download.bin".
void MountWebPages(httplib::Server& server);

}  // namespace publisher
