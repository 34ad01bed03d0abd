// Serves a folder through the test kit's nginx fixture on 127.0.0.1: prints
// "http://127.0.0.1:<port>", then the HTTPS base and the CA file that signs its
// certificate, one a line, and keeps nginx up until standard input closes.
// With a second argument nginx logs each request's connection number there.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/nginx_fixture.h"
#include "tests/support/test_pki.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: download_bench_server <folder> [connection-log]\n");
    return 2;
  }
  testsupport::NginxFixture nginx(argv[1]);
  if (argc == 3) nginx.SetConnectionLog(argv[2]);
  if (!nginx.Start()) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }
  std::string base = nginx.PlainUrl("");
  std::printf("%s\n%s\n%s\n", base.c_str(), nginx.Url("").c_str(), testsupport::GetTestPki().caCert.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
