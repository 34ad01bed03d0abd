// Shared main of every test suite: UTF-8 locale, then a fresh temporary home per test.
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>

#include "tests/support/temp_home.h"

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  testsupport::InstallTempHomeListener();
  return RUN_ALL_TESTS();
}
