// Serves a folder through the test kit's nginx fixture on 127.0.0.1: prints
// "http://127.0.0.1:<port>" and keeps nginx up until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/nginx_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: download_bench_server <folder>\n");
    return 2;
  }
  testsupport::NginxFixture nginx(argv[1]);
  if (!nginx.Start()) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }
  std::string base = nginx.PlainUrl("");
  std::printf("%s\n", base.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
