// DNS-over-HTTPS stub (RFC 8484, POST application/dns-message) on the raw
// server core, over TLS with the test PKI. A queries for configured names get
// 127.0.0.1, AAAA queries an empty answer, other names NXDOMAIN. Every query
// is logged.
//
//   testsupport::DohStub doh;
//   doh.SetNames({"files.test"});        // or none: every name fails
//   ASSERT_TRUE(doh.Start());
//   downloader.setDohUrlList({doh.Url()});   // https://127.0.0.1:<port>/dns-query
//   auto queries = doh.Queries();
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/raw_http_server.h"

namespace testsupport {

class DohStub {
 public:
  struct Query {
    std::string name;
    int type = 0;  // 1 = A, 28 = AAAA
    long seq = 0;  // process-wide arrival order, to order queries across stubs
  };
  DohStub();
  void SetNames(const std::vector<std::string>& names);
  bool Start();  // TLS with GetTestPki()'s server leaf
  void Stop() { m_server.Stop(); }
  std::string Url() const { return m_server.Url("/dns-query"); }
  std::vector<Query> Queries() const;
  // Queries of type A so far.
  int CountA() const;

 private:
  void Handle(RawConnection& conn);
  mutable std::mutex m_mutex;
  std::set<std::string> m_names;
  std::vector<Query> m_queries;
  RawHttpServer m_server;
};

}  // namespace testsupport
