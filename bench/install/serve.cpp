// Serves a folder through the test kit's nginx on 127.0.0.1 over TLS with a
// given server leaf on a given port (the stand-in publisher's PKI, so one CA
// serves every listener): prints "https://127.0.0.1:<port>" and keeps nginx
// up until standard input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/support/nginx_fixture.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: install_bench_server <folder> <cert.pem> <key.pem> <port>\n");
    return 2;
  }
  testsupport::NginxFixture nginx(argv[1], argv[2], argv[3], std::atoi(argv[4]));
  if (!nginx.Start()) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }
  std::printf("%s\n", nginx.Url("").c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
