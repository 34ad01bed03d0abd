// Store of undelivered telemetry bodies: "log.db" in the settings folder's LOG
// folder, one table FailedLog(logvalue TEXT), one body per row, identical bodies
// allowed. The resend thread (CCountData::RetryFailedLogThread) is defined in
// failedlogstore.cpp.
//
// Threads: every statement runs under the store's one mutex, held for that
// statement only, never across a network call. Bodies and installer values
// are bound as parameters and never logged.
#pragma once

#include <mutex>
#include <string>

#include "foundation/sqlite_guard.h"

class CRegistry;

class FailedLogStore {
 public:
  FailedLogStore() = default;
  ~FailedLogStore();
  FailedLogStore(const FailedLogStore&) = delete;
  FailedLogStore& operator=(const FailedLogStore&) = delete;

  // Creates the missing folders (0700) and the file (0600), opens it with a 5 s
  // busy timeout (an old launcher may still be closing it) and makes the table
  // when missing. False, logged, when any step fails; the store is then closed.
  bool Open(const std::string& path);
  // Closes the connection; later statements fail. Safe to repeat.
  void Close();
  bool IsOpen() const;

  // One row holding body; false (logged without the body) on failure or when closed.
  bool Insert(const std::string& body);
  // Results of SelectFirst.
  enum SelectResult : int { kSelectFailed = -1, kSelectEmpty = 0, kSelectRow = 1 };
  // The first row of the table's scan: kSelectRow with body filled,
  // kSelectEmpty when the table is empty, kSelectFailed when the query failed
  // or the store is closed.
  int SelectFirst(std::string& body);
  // Deletes every row equal to body; false on failure.
  bool DeleteAll(const std::string& body);

  // <Documents>/varnelmtolvane/LOG/log.db
  static std::string DefaultPath();

 private:
  mutable std::mutex m_mutex;
  sqlite::Database m_db;  // guarded by m_mutex
};

// The installer's six event value names under HKEY_CURRENT_USER "SOFTWARE\varnelmtolvane", in their order.
extern const wchar_t* const kInstallerEventNames[6];

// Moves the installer's events into the store in table order: a missing value is
// skipped, an empty one deleted without a row, any other one deleted only after
// its row was inserted (a failed insert keeps it for the next start). Returns the rows added.
int MoveInstallerEvents(FailedLogStore& store, CRegistry& registry);
