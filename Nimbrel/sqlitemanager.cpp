// SqliteManager over SQLite's C interface. Values are always bound, never
// spliced into the statement texts.
#include "Nimbrel/sqlitemanager.h"

#include <sqlite3.h>

#include <iostream>
#include <memory>

const char* const SqliteManager::kCreateTableSql =
    "\n"
    "            CREATE TABLE IF NOT EXISTS Nimbrel (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                dump_path TEXT NOT NULL,\n"
    "                oss_path TEXT NOT NULL,\n"
    "                create_time DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
    "                update_time DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
    "                status INTEGER DEFAULT 0\n"
    "            )\n"
    "        ";
const char* const SqliteManager::kInsertSql =
    "\n"
    "            INSERT INTO Nimbrel (dump_path, oss_path, status)\n"
    "            VALUES (?, ?, ?)\n"
    "        ";
const char* const SqliteManager::kSelectAllSql =
    "SELECT id, dump_path, oss_path, create_time, update_time, status FROM Nimbrel ORDER BY id DESC";
const char* const SqliteManager::kDeleteSql = "DELETE FROM Nimbrel WHERE id = ?";

namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares the whole text; reports the failure itself.
Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    std::cerr << "准备SQL语句失败: " << sqlite3_errmsg(db) << std::endl;
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

SqliteManager::~SqliteManager() { close(); }

bool SqliteManager::init(const std::string& path) {
  close();
  m_path = path;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::cerr << "无法打开数据库: " << (db != nullptr ? sqlite3_errmsg(db) : "out of memory") << std::endl;
    sqlite3_close(db);
    return false;
  }
  m_db = db;
  m_connected = true;
  // Uploaders of two launchers may share one queue: wait for the other's lock.
  sqlite3_busy_timeout(m_db, 5000);
  char* error = nullptr;
  if (sqlite3_exec(m_db, kCreateTableSql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::cerr << "SQL错误: " << (error != nullptr ? error : sqlite3_errmsg(m_db)) << std::endl;
    sqlite3_free(error);
    std::cerr << "创建Nimbrel表失败" << std::endl;
    return false;
  }
  std::cout << "Nimbrel表创建成功" << std::endl;
  std::cout << "数据库初始化成功: " << m_path << std::endl;
  return true;
}

void SqliteManager::insert(const std::string& dumpPath, const std::string& ossPath) {
  if (!m_connected) {
    std::cerr << "数据库未连接" << std::endl;
    return;
  }
  Statement statement = Prepare(m_db, kInsertSql);
  if (!statement) return;
  sqlite3_bind_text(statement.get(), 1, dumpPath.c_str(), static_cast<int>(dumpPath.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(statement.get(), 2, ossPath.c_str(), static_cast<int>(ossPath.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement.get(), 3, 0);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    std::cerr << "插入记录失败: " << sqlite3_errmsg(m_db) << std::endl;
    return;
  }
  std::cout << "Nimbrel记录插入成功" << std::endl;
}

std::vector<NimbrelRecord> SqliteManager::getAll() {
  std::vector<NimbrelRecord> records;
  if (!m_connected) {
    std::cerr << "数据库未连接" << std::endl;
    return records;
  }
  Statement statement = Prepare(m_db, kSelectAllSql);
  if (!statement) return records;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    NimbrelRecord record;
    record.id = sqlite3_column_int(statement.get(), 0);
    record.dumpPath = ColumnText(statement.get(), 1);
    record.ossPath = ColumnText(statement.get(), 2);
    record.createTime = ColumnText(statement.get(), 3);
    record.updateTime = ColumnText(statement.get(), 4);
    record.status = sqlite3_column_int(statement.get(), 5);
    records.push_back(record);
  }
  return records;
}

void SqliteManager::deleteById(int64_t id) {
  if (!m_connected) {
    std::cerr << "数据库未连接" << std::endl;
    return;
  }
  Statement statement = Prepare(m_db, kDeleteSql);
  if (!statement) return;
  sqlite3_bind_int64(statement.get(), 1, id);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    std::cerr << "删除记录失败: " << sqlite3_errmsg(m_db) << std::endl;
    return;
  }
  if (sqlite3_changes(m_db) < 1) {
    std::cout << "未找到ID为 " << id << " 的记录" << std::endl;
  } else {
    std::cout << "Nimbrel记录删除成功，ID: " << id << std::endl;
  }
}

void SqliteManager::close() {
  if (m_db != nullptr) {
    sqlite3_close(m_db);
    m_db = nullptr;
  }
  m_connected = false;
}
