// Probe workers of the network diagnosis: one libcurl easy handle per probe,
// one attempt, turned into an FNetTryResult and handed with an event name to
// the result callback (the CNetTryHelp running the probe).
//
// Kinds and what each may speak (after the shared baseline, a scheme-less
// target counts as http, never as a guessed protocol):
//   http       HEAD of the target, http/https, no redirects, no user agent
//   tcp        connect only (TLS too for https), http/https
//   udp        a datagram socket connected to the target (nothing is sent), http
//   websocket  the opening handshake, ws:// -> http://, wss:// -> https://
//   download   GET into "NetTry/" with the launcher's user agent, http/https
// A worker is used by the one thread that made it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gamelauncher/common/curleasy.h"

class CNetTryHelp;
struct NetTryTarget;

// The result of one probe. Costs in milliseconds, -1.0 when not measured; texts UTF-8.
struct FNetTryResult {
  int32_t result = 0;  // 1 succeeded, 0 failed or did not run
  int32_t kind = -1;   // NetTryProtocol
  std::string protocol_str;
  int32_t status_code = -1;  // response code after a success, the failure code after a failure
  std::string ip;
  std::string url;  // the target with part of its host masked
  double dns_cost = -1.0;
  double connect_cost = -1.0;
  double total_cost = -1.0;
  double ping_cost = -1.0;
  std::string error_msg = "Not Try";
};

// (event name, result, retry count): "<kind>" on success, "<kind>_Error" on failure; the count is -1.
using NetTryResultCallback = std::function<void(const std::string&, const FNetTryResult&, int32_t)>;

class CNetTryWorkerBase {
 public:
  CNetTryWorkerBase();
  virtual ~CNetTryWorkerBase();
  CNetTryWorkerBase(const CNetTryWorkerBase&) = delete;
  CNetTryWorkerBase& operator=(const CNetTryWorkerBase&) = delete;

  virtual std::string GetTryName() const = 0;
  virtual int32_t GetTryKind() const = 0;
  virtual FNetTryResult BuildTryResult();
  virtual void SetupCurlOptions() = 0;
  // libcurl's result of the transfer (2 without a handle).
  virtual int NetTryWork();
  // After a successful try, once the timings are read.
  virtual void OnTryResult() {}

  // Runs the probe, calls m_callback exactly once and returns the result.
  // A failure is reported after a 1-second wait (none once m_abort is set).
  FNetTryResult DoNetTry();
  // Time limits shared by every kind, then SetupCurlOptions.
  void InitCurl();
  void SetupTryResult(int code);

  CurlEasy m_curl;
  std::string m_target;
  std::string m_ip;
  double m_totalTime = -1.0;
  double m_connectTime = -1.0;
  double m_nameLookupTime = -1.0;
  int32_t m_responseCode = -1;
  int32_t m_lastCode = CURLE_FAILED_INIT;
  bool m_silent = false;
  NetTryResultCallback m_callback;
  // Folder of the download probe's files (ends with "/").
  std::string m_folder;
  // Set when the launcher closes: the download and WebSocket probes end at once.
  const std::atomic<bool>* m_abort = nullptr;
};

class CHttpNetTryWorker : public CNetTryWorkerBase {
 public:
  std::string GetTryName() const override { return "http"; }
  int32_t GetTryKind() const override { return 1; }
  void SetupCurlOptions() override;
};

class CTcpNetTryWorker : public CNetTryWorkerBase {
 public:
  std::string GetTryName() const override { return "tcp"; }
  int32_t GetTryKind() const override { return 2; }
  void SetupCurlOptions() override;
};

class CUdpNetTryWorker : public CNetTryWorkerBase {
 public:
  std::string GetTryName() const override { return "udp"; }
  int32_t GetTryKind() const override { return 3; }
  void SetupCurlOptions() override;
  // libcurl's open-socket callback: a UDP socket of the record's family.
  static curl_socket_t OpenUdpSocket(void* data, curlsocktype purpose, struct curl_sockaddr* address);
};

class CWebsocketNetTryWorker : public CNetTryWorkerBase {
 public:
  std::string GetTryName() const override { return "websocket"; }
  int32_t GetTryKind() const override { return 5; }
  void SetupCurlOptions() override;
  // Connects, then sends the opening handshake and reads the answer's head:
  // 0 for 101 with the right accept value, 22 for any other answer, 28 when
  // the exchange stays below 1024 bytes a second for 6 s (the other kinds'
  // low-speed abort), 52 when the peer closed before the head's end, 42 within
  // a tenth of a second of the close pass's stop (in the connect: libcurl's
  // progress callback).
  int NetTryWork() override;
  // The status read and the time until the end of the answer's head.
  void OnTryResult() override;

 private:
  int m_answerStatus = -1;
  double m_headMs = -1.0;
};

class CDownloadNetTryWorker : public CNetTryWorkerBase {
 public:
  std::string GetTryName() const override { return "download"; }
  int32_t GetTryKind() const override { return 6; }
  void SetupCurlOptions() override {}
  // Downloads the target into m_folder, replacing an older file of the same name.
  int NetTryWork() override;
};

// The file name of a download probe: the target's last path part (query and
// fragment dropped), characters outside [A-Za-z0-9._-] as "_", at most 200
// characters, "download" for "", "." or ".."; after the silent or normal prefix.
std::string NetTryDownloadFileName(const std::string& target, bool silent);

// Each makes a worker for the target that reports to help; the target's
// protocol only chose the factory.
std::unique_ptr<CNetTryWorkerBase> CreateHttpNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help);
std::unique_ptr<CNetTryWorkerBase> CreateTcpNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help);
std::unique_ptr<CNetTryWorkerBase> CreateUdpNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help);
std::unique_ptr<CNetTryWorkerBase> CreateWebsocketNetTryWorker(const NetTryTarget& target, bool silent,
                                                               CNetTryHelp& help);
std::unique_ptr<CNetTryWorkerBase> CreateDownloadNetTryWorker(const NetTryTarget& target, bool silent,
                                                              CNetTryHelp& help);
// The worker of the target's protocol, through the factories above; null for a
// protocol that is never probed.
std::unique_ptr<CNetTryWorkerBase> CreateNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help);
