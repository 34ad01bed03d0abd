// The uploader's queue of dumps whose upload failed: table Nimbrel in one
// SQLite file. Every outcome is also reported on the console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sqlite_guard.h"

struct NimbrelRecord {
  int32_t id = 0;
  std::string dumpPath;  // UTF-8
  std::string ossPath;   // object key
  std::string createTime;
  std::string updateTime;
  int32_t status = 0;
};

class SqliteManager {
 public:
  // The statement texts, byte for byte as the queue has always stored them.
  static const char* const kCreateTableSql;
  static const char* const kInsertSql;
  static const char* const kSelectAllSql;
  static const char* const kDeleteSql;

  SqliteManager() = default;
  ~SqliteManager();
  SqliteManager(const SqliteManager&) = delete;
  SqliteManager& operator=(const SqliteManager&) = delete;

  // Opens (creating) the file and the table. After a failed create the
  // connection stays open and connected.
  bool init(const std::string& path);
  void insert(const std::string& dumpPath, const std::string& ossPath);
  // Highest id first.
  std::vector<NimbrelRecord> getAll();
  void deleteById(int64_t id);
  void close();

  bool connected() const { return m_connected; }

 private:
  sqlite::Database m_db;
  std::string m_path;
  bool m_connected = false;
};
