// The stand-in publisher's network-check configuration service (see
// netcheck.h).
#include "tools/publisher/netcheck.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <memory>

#include "tools/publisher/scenario.h"

namespace publisher {

namespace {

// Each group of up to 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a NUL, hence the
// extra byte. A 20-byte digest needs 4 * 7 + 1 = 29 bytes, and the resize cuts the result to 28. A
// negative count gives an empty string.
std::string Base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Encodes the raw digest bytes, not their hex form, as the WebSocket handshake requires.
std::string Sha1Base64(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  return Base64(digest, length);
}

}  // namespace

// Ports go out as strings while protocol and gameSwitch are numbers. The same options give the
// same text each time.
std::string NetcheckPlaintext(const NetcheckOptions& o) {
  const std::string web = std::to_string(o.webPort);
  auto target = [](const std::string& host, const std::string& port, int protocol) {
    Json::Value t(Json::objectValue);
    t["gameId"] = "6828";
    t["gameSwitch"] = 1;
    t["host"] = host;
    t["port"] = port;
    t["protocol"] = protocol;
    return t;
  };
  Json::Value root(Json::objectValue);
  root["configs"] = Json::Value(Json::arrayValue);
  root["configs"].append(target("https://127.0.0.1", web, 1));
  root["configs"].append(target("127.0.0.1", web, 2));
  root["configs"].append(target("127.0.0.1", std::to_string(o.closedUdpPort), 3));
  root["configs"].append(target("wss://127.0.0.1:" + web + "/netcheck/ws", "0", 5));
  root["configs"].append(target("https://127.0.0.1:" + web + "/netcheck/download.bin", "0", 6));
  root["checkInfo"]["switchStatus"] = "1";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, root);
}

// SHA-1 gives 20 bytes, of which AES-128 reads the first 16 as its key. ECB uses no initialisation
// vector, so that argument is null and equal input gives equal output.
std::string NetcheckEncipher(const std::string& plaintext, const std::string& passPhrase) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(passPhrase.data(), passPhrase.size(), digest, &length, EVP_sha1(), nullptr) != 1) return "";
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes, so 32 spare bytes are enough for any length.
  std::string out(plaintext.size() + 32, '\0');
  int written = 0, tail = 0;
  unsigned char* buffer = reinterpret_cast<unsigned char*>(&out[0]);
  // The context is tested first, so a failed allocation never reaches the calls after it. The
  // final call writes the padded block behind what the update wrote: 40 bytes of text give 32,
  // then 16, so 48 bytes go into the Base64.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, digest, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx.get(), buffer, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), buffer + written, &tail) != 1) {
    return "";
  }
  return Base64(buffer, static_cast<size_t>(written + tail));
}

// The handler keeps its own copy of the options, so the caller's may go away, and changes made to
// them later have no effect.
void MountNetcheck(httplib::Server& server, const NetcheckOptions& options) {
  server.Post("/netcheck/config/safe", [options](const httplib::Request& request, httplib::Response& response) {
    // The header has to match exactly, so a content type with a charset added is refused too.
    if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
        request.body.rfind("gameId=", 0) != 0) {
      response.status = 400;
      response.set_content("{\"code\":400,\"message\":\"bad form\"}", "application/json");
      LogLine("netcheck refused: not a gameId form");
      if (options.onRefused) options.onRefused("bad form");
      return;
    }
    // The whole body is compared, so "gameId=6828&x=1" also counts as an unknown game. This is an
    // ordinary answer with code 1: the HTTP status is not set to an error and onRefused is not
    // called.
    if (request.body != "gameId=6828") {
      response.set_content("{\"code\":1,\"message\":\"unknown game\"}", "application/json");
      return;
    }
    const std::string data = NetcheckEncipher(NetcheckPlaintext(options), options.passPhrase);
    Json::Value answer(Json::objectValue);
    answer["code"] = 0;
    answer["data"] = data;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    response.set_content(Json::writeString(writer, answer), "application/json");
  });
}

// httplib takes the first matching route, so the catch-all has to be added last or it would answer
// for the two routes above it. Routes added to the same server after this call are hidden for GET.
void MountWebPages(httplib::Server& server) {
  // Static, so the handler can use it without a capture after this function has returned.
  static const std::string download(64 * 1024, 'd');
  server.Get("/netcheck/download.bin", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(download, "application/octet-stream");
  });
  server.Get("/netcheck/ws", [](const httplib::Request& request, httplib::Response& response) {
    const std::string key = request.get_header_value("Sec-WebSocket-Key");
    if (key.empty() || request.get_header_value("Upgrade") != "websocket") {
      response.status = 400;
      response.set_content("not a websocket handshake", "text/plain");
      return;
    }
    response.status = 101;
    response.set_header("Upgrade", "websocket");
    response.set_header("Connection", "Upgrade");
    // The accept value is the Base64 of the SHA-1 of the client's key followed by the fixed string
    // of the WebSocket protocol; a client drops the connection if it does not match.
    response.set_header("Sec-WebSocket-Accept", Sha1Base64(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  });
  // Every other page: a small HTML page naming its path (links of the home page).
  server.Get(R"(/.*)", [](const httplib::Request& request, httplib::Response& response) {
    std::string path;
    for (char c : request.path) {
      // These characters are left out so that the path cannot add markup to the page: "/a<b>" is
      // shown as "/ab".
      if (c == '<' || c == '>' || c == '&' || c == '"') continue;
      path.push_back(c);
    }
    response.set_content("<!doctype html><title>Sablethorn</title><h1>Sablethorn</h1><p>" + path + "</p>\n",
                         "text/html; charset=utf-8");
  });
}

}  // namespace publisher
