// Shared set-up of the diagnosis tests: telemetry at the mock collector, a
// runtime object and a NetTry folder of the test's own, fixed header values,
// the configuration enciphered here with OpenSSL EVP (never the product's
// code), and the events read back from the collector by id.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/gamecilentruntime.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "platform/clock.h"
#include "tests/netservices/telemetry_fixture.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"

inline const char kPassPhrase[] = "fixture-pass-phrase-of-37-characters!";

// Base64 of AES-128-ECB of the bytes under SHA-1(pass phrase)[0..16]; with
// padding off the bytes must be whole blocks.
inline std::string FixtureEncipher(const std::string& bytes, const std::string& passPhrase = kPassPhrase,
                                   bool pad = true) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(passPhrase.data(), passPhrase.size(), digest, &length, EVP_sha1(), nullptr);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(bytes.size() + 32, '\0');
  int written = 0, tail = 0;
  auto* buffer = reinterpret_cast<unsigned char*>(&out[0]);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, digest, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  EVP_EncryptUpdate(ctx.get(), buffer, &written, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
  EVP_EncryptFinal_ex(ctx.get(), buffer + written, &tail);
  out.resize(static_cast<size_t>(written + tail));
  std::string text(4 * ((out.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

struct SeenEvent {
  std::string id, page, extensions;
};

class NetTryTest : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    CountDataOptions options = Options();
    options.storePath = testsupport::MakeTempDir("store") + "/log.db";
    telemetry = std::make_unique<CCountData>(options);
    telemetry->Init();
    runtime = std::make_unique<CGameCilentRuntime>();
    folder = testsupport::MakeTempDir("exe") + "/NetTry/";
  }
  void TearDown() override {
    help.reset();  // waits for its own threads
    telemetry->Shutdown(true);
    TelemetryTest::TearDown();
  }

  NetTryOptions HelpOptions() {
    NetTryOptions options;
    options.telemetry = telemetry.get();
    options.runtime = runtime.get();
    options.passPhrase = std::string(kPassPhrase);
    options.netTryFolder = folder;
    options.clock = &clock;
    options.systemVersion = [] { return L"6.1.0.18"; };
    options.productUuid = [] { return L"4C4C4544-0042-3510-8052-B4C04F383432"; };
    options.deviceId = [] { return L"0123456789ABCDEF0123456789ABCDEF"; };
    return options;
  }
  CNetTryHelp& MakeHelp() {
    help = std::make_unique<CNetTryHelp>(HelpOptions());
    return *help;
  }

  // Every event the collector took so far, in arrival order.
  std::vector<SeenEvent> Events() const {
    std::vector<SeenEvent> events;
    for (const std::string& body : collector.DeliveredBodies()) {
      Json::Value root;
      if (!Json::Reader().parse(body, root) || !root["logs"].isArray()) continue;
      for (const Json::Value& log : root["logs"]) {
        const Json::Value& kvs = log["kvs"];
        events.push_back({kvs["event_id"].asString(), kvs["page_name"].asString(), kvs["extensions"].asString()});
      }
    }
    return events;
  }
  std::vector<SeenEvent> EventsWithId(const std::string& id) const {
    std::vector<SeenEvent> found;
    for (const SeenEvent& e : Events()) {
      if (e.id == id) found.push_back(e);
    }
    return found;
  }
  bool WaitForEvent(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return testsupport::WaitUntil([&] { return !EventsWithId(id).empty(); }, timeout);
  }
  // Lets every queued event reach the collector (the pool drains on shutdown).
  void DrainEvents() { telemetry->Shutdown(true); }

  std::unique_ptr<CCountData> telemetry;
  std::unique_ptr<CGameCilentRuntime> runtime;
  std::string folder;
  platform::FixedClock clock{{2026, 3, 4, 5, 6, 7, 890}, 1772600767890};
  std::unique_ptr<CNetTryHelp> help;
};
