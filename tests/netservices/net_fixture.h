// Shared set-up of the network suite: the test CA trusted by every handle and
// the telemetry ids the header builders send.
#pragma once

#include <gtest/gtest.h>

#include "gamelauncher/common/netsettings.h"
#include "tests/support/test_pki.h"

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    SetNetSettings({pki.caCert, "Q-TACXDU-QEXTR-CC", "pfwaqf-vgs-lxs-xuhsk-ktguy-rxm"});
  }
  void TearDown() override { SetNetSettings({testsupport::GetTestPki().caCert, "", ""}); }
  const testsupport::TestPki& pki() const { return testsupport::GetTestPki(); }
};
