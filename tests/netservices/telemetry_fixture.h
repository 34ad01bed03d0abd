// Shared set-up of the telemetry tests: a mock collector trusted through the
// test CA, fixed identifiers, a fixed clock and scripted GUIDs, and helpers
// that read log.db directly with SQLite.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gamelauncher/common/countdata.h"
#include "tests/netservices/net_fixture.h"
#include "tests/support/mock_collector.h"
#include "tests/support/temp_home.h"

// Hands out the scripted texts in order, then numbered fallbacks.
class GuidScript {
 public:
  void Script(std::vector<std::string> texts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts = std::move(texts);
    m_next = 0;
  }
  std::string Next() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_next < m_texts.size()) return m_texts[m_next++];
    char text[33];
    std::snprintf(text, sizeof text, "%032X", static_cast<unsigned>(++m_counter));
    return text;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_texts;
  size_t m_next = 0;
  unsigned m_counter = 0;
};

inline MachineIdentity GoldenIdentity() {
  MachineIdentity id;
  id.boardSerial = L"B1";
  id.cpuId = L"C2";
  id.mac = L"M3";
  id.systemUuid = L"U4";
  id.udid2 = L"0123456789ABCDEF0123456789ABCDEF";
  id.pfVer = L"10.0.19041.1";
  id.launcherVersion = L"1.6.0.0";
  return id;
}

// Every row of FailedLog in table order, read with a connection of the test's own.
inline std::vector<std::string> StoredRows(const std::string& path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "select logvalue from FailedLog", -1, &select, nullptr) == SQLITE_OK) {
    while (sqlite3_step(select) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        static_cast<size_t>(sqlite3_column_bytes(select, 0)));
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

// Runs one statement on the file (fixtures: rows stored by an earlier run, triggers).
inline bool ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

class TelemetryTest : public NetTest {
 protected:
  static constexpr const char* kAppId = "Q-TACXDU-QEXTR-CC";  // as NetTest sets them
  static constexpr const char* kTopicId = "pfwaqf-vgs-lxs-xuhsk-ktguy-rxm";

  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(collector.Start());
    storePath = FailedLogStore::DefaultPath();
  }
  void TearDown() override {
    EXPECT_EQ(collector.SignFailures(), 0);
    NetTest::TearDown();
  }

  // Options for an instance of the test's own: fixed ids, the mock collector, a short resend interval.
  CountDataOptions Options() {
    CountDataOptions options;
    options.identity = [] { return GoldenIdentity(); };
    options.guid = [this] { return guids.Next(); };
    options.collectors = {collector.BaseUrl()};
    options.storePath = storePath;
    options.traceIdMappingName.clear();
    options.resendInterval = std::chrono::milliseconds(50);
    return options;
  }

  testsupport::MockCollector collector{kAppId, kTopicId};
  GuidScript guids;
  std::string storePath;
};
