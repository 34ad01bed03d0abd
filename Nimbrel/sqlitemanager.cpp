// SqliteManager over SQLite's C interface. Values are always bound, never
// spliced into the statement texts.
#include "Nimbrel/sqlitemanager.h"

#include <sqlite3.h>

#include <iostream>
#include <memory>
#include <utility>

// Failed uploads are kept as rows of one table, so that a later run can read them back and delete
// those it has dealt with. init opens the file and creates the table, and has to succeed before
// the other calls; without a connection they print an error and do nothing. Each operation
// prepares its own statement, binds, steps and lets it go, so no statement outlives its method.
// Failures after init are printed, not returned.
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
// The id and both times are left to the table's defaults. The placeholders are bound as 1, 2 and 3
// in insert, so a new column needs a new bind there.
const char* const SqliteManager::kInsertSql =
    "\n"
    "            INSERT INTO Nimbrel (dump_path, oss_path, status)\n"
    "            VALUES (?, ?, ?)\n"
    "        ";
// getAll reads these columns by position, 0 to 5, so the list and its indexes must change
// together. AUTOINCREMENT ids grow, which makes descending id newest first.
const char* const SqliteManager::kSelectAllSql =
    "SELECT id, dump_path, oss_path, create_time, update_time, status FROM Nimbrel ORDER BY id DESC";
const char* const SqliteManager::kDeleteSql = "DELETE FROM Nimbrel WHERE id = ?";

namespace {

using sqlite::Statement;

// Prepares the whole text; reports the failure itself.
Statement Prepare(sqlite3* db, const char* sql) {
  Statement statement = sqlite::Prepare(db, sql);
  // sqlite3_errmsg describes the latest call on the connection, so it is read before anything else
  // uses db.
  if (!statement) std::cerr << "准备SQL语句失败: " << sqlite3_errmsg(db) << std::endl;
  return statement;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  // A NULL column becomes an empty text. The pointer is valid only until the next step or the
  // statement's end, hence the copy into a string.
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

SqliteManager::~SqliteManager() { close(); }

bool SqliteManager::init(const std::string& path) {
  // Makes a repeated init start from a closed state, even when the new path then fails to open.
  close();
  m_path = path;
  int rc = SQLITE_OK;
  sqlite::Database db = sqlite::Open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, rc);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it carries the error text;
    // without one, memory ran out.
    std::cerr << "无法打开数据库: " << (db ? sqlite3_errmsg(db.get()) : "out of memory") << std::endl;
    return false;
  }
  m_db = std::move(db);
  m_connected = true;
  // Uploaders of two launchers may share one queue: wait for the other's lock.
  sqlite3_busy_timeout(m_db.get(), 5000);
  char* error = nullptr;
  // An existing table is left as it is, so a column added to the statement text does not reach
  // older queue files.
  if (sqlite3_exec(m_db.get(), kCreateTableSql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::cerr << "SQL错误: " << (error != nullptr ? error : sqlite3_errmsg(m_db.get())) << std::endl;
    // The message was allocated by SQLite and must be released with its own function; null is
    // accepted.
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
  Statement statement = Prepare(m_db.get(), kInsertSql);
  if (!statement) return;
  // Bind indexes start at 1, unlike the column indexes in getAll. SQLITE_TRANSIENT makes SQLite
  // take its own copy of the text.
  sqlite3_bind_text(statement.get(), 1, dumpPath.c_str(), static_cast<int>(dumpPath.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(statement.get(), 2, ossPath.c_str(), static_cast<int>(ossPath.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(statement.get(), 3, 0);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    std::cerr << "插入记录失败: " << sqlite3_errmsg(m_db.get()) << std::endl;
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
  Statement statement = Prepare(m_db.get(), kSelectAllSql);
  if (!statement) return records;
  // Rows are gathered before returning, so the caller can delete queue entries while looping
  // without a SELECT still open on the table.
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
  Statement statement = Prepare(m_db.get(), kDeleteSql);
  if (!statement) return;
  sqlite3_bind_int64(statement.get(), 1, id);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    std::cerr << "删除记录失败: " << sqlite3_errmsg(m_db.get()) << std::endl;
    return;
  }
  // A DELETE that matches nothing still ends in SQLITE_DONE, so the change count tells the cases
  // apart. Another uploader sharing the queue may have removed the row first.
  if (sqlite3_changes(m_db.get()) < 1) {
    std::cout << "未找到ID为 " << id << " 的记录" << std::endl;
  } else {
    std::cout << "Nimbrel记录删除成功，ID: " << id << std::endl;
  }
}

void SqliteManager::close() {
  // Resetting an empty handle does nothing, so an explicit close followed by the destructor's is
  // harmless.
  m_db.reset();
  m_connected = false;
}
