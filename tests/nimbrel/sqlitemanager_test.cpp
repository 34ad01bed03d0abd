// The dump queue on real SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Nimbrel/sqlitemanager.h"
#include "tests/support/temp_home.h"

namespace {

// Runs SqliteManager against databases on disk and checks its rows, its console messages and its
// statement texts. A test calls init on a path and then inserts, deletes and lists; before init
// those calls only report that there is no connection. Query opens a connection of its own, so it
// sees the file as another program would, and Ids cuts getAll down to the ids to make order easy
// to compare. Console output is captured around the calls whose messages matter.
std::string QueuePath() { return testsupport::MakeTempDir("queue") + "/PcNimbrel.db"; }

// Runs one statement on a connection of its own; returns the first column of the first row.
std::string Query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      // The text belongs to the statement, so it is copied before the statement is finalized. A
      // NULL column, like an error, leaves the result empty.
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    // Finalizing a null statement does nothing, so a failed prepare may come through here.
    sqlite3_finalize(statement);
  }
  // sqlite3_open usually hands out a handle even when it fails, so it is closed in either case,
  // and after the finalize, since an open statement would keep the connection alive.
  sqlite3_close(db);
  return result;
}

std::vector<int> Ids(SqliteManager& queue) {
  std::vector<int> ids;
  for (const auto& record : queue.getAll()) ids.push_back(record.id);
  return ids;
}

TEST(SqliteManager, StatementTextsAreByteExact) {
  const std::string create =
      "\n            CREATE TABLE IF NOT EXISTS Nimbrel (\n                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "                dump_path TEXT NOT NULL,\n                oss_path TEXT NOT NULL,\n"
      "                create_time DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
      "                update_time DATETIME DEFAULT CURRENT_TIMESTAMP,\n                status INTEGER DEFAULT 0\n"
      "            )\n        ";
  EXPECT_EQ(SqliteManager::kCreateTableSql, create);
  // One side is made a std::string so that the characters are compared; two char pointers would be
  // compared by address.
  EXPECT_EQ(
      SqliteManager::kInsertSql,
      std::string("\n            INSERT INTO Nimbrel (dump_path, oss_path, status)\n            VALUES (?, ?, ?)\n"
                  "        "));
  EXPECT_EQ(
      SqliteManager::kSelectAllSql,
      std::string("SELECT id, dump_path, oss_path, create_time, update_time, status FROM Nimbrel ORDER BY id DESC"));
  EXPECT_EQ(SqliteManager::kDeleteSql, std::string("DELETE FROM Nimbrel WHERE id = ?"));

  // SQLite keeps the create text from "CREATE" to the closing parenthesis,
  // less "IF NOT EXISTS".
  const std::string path = QueuePath();
  SqliteManager queue;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(queue.init(path));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Nimbrel表创建成功\n数据库初始化成功: " + path + "\n");
  // The match starts at the blank before the table name, so the text joins directly onto "CREATE
  // TABLE"; rfind then cuts off the line break and blanks after the last parenthesis.
  const auto from = create.find(" Nimbrel (");
  EXPECT_EQ(Query(path, "SELECT sql FROM sqlite_master WHERE name = 'Nimbrel'"),
            "CREATE TABLE" + create.substr(from, create.rfind(')') + 1 - from));
}

TEST(SqliteManager, IdsGrowNeverReusedRowsComeNewestFirst) {
  const std::string path = QueuePath();
  SqliteManager queue;
  ASSERT_TRUE(queue.init(path));
  testing::internal::CaptureStdout();
  queue.insert("/d/1.dmp", "k1");
  queue.insert("/d/2.dmp", "k2");
  queue.insert("/d/3.dmp", "k3");
  queue.deleteById(2);
  // Row 2 is gone by now, yet this row gets id 4, which leaves 4, 3, 1 in newest-first order.
  queue.insert("/d/4.dmp", "k4");
  // No row has this id; that is reported on stdout as not found, not as an error.
  queue.deleteById(99);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Nimbrel记录插入成功\nNimbrel记录插入成功\nNimbrel记录插入成功\nNimbrel记录删除成功，ID: 2\n"
            "Nimbrel记录插入成功\n未找到ID为 99 的记录\n");
  EXPECT_EQ(Ids(queue), (std::vector<int>{4, 3, 1}));
  const auto rows = queue.getAll();
  EXPECT_EQ(rows[0].dumpPath, "/d/4.dmp");
  EXPECT_EQ(rows[0].ossPath, "k4");
  EXPECT_EQ(rows[0].status, 0);
  EXPECT_EQ(rows[0].createTime.size(), 19u);  // "YYYY-MM-DD HH:MM:SS", set by the database
  // Both defaults are filled in by one INSERT, and SQLite keeps CURRENT_TIMESTAMP constant within
  // a statement.
  EXPECT_EQ(rows[0].createTime, rows[0].updateTime);

  // A second run finds the table and its rows as they were.
  queue.close();
  SqliteManager again;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(again.init(path));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Ids(again), (std::vector<int>{4, 3, 1}));
}

TEST(SqliteManager, ValuesAreStoredLiterallyAndNullTextReadsEmpty) {
  const std::string path = QueuePath();
  SqliteManager queue;
  ASSERT_TRUE(queue.init(path));
  // Pasted into the SQL, the quote would end the literal and the rest would run as a statement; as
  // a bound value it is plain data.
  const std::string hostile = "/d/x'); DROP TABLE Nimbrel; --.dmp";
  const std::string key = "tool/\xE4\xB8\xAD \"k\"";
  queue.insert(hostile, key);
  ASSERT_EQ(queue.getAll().size(), 1u);
  EXPECT_EQ(queue.getAll()[0].dumpPath, hostile);
  EXPECT_EQ(queue.getAll()[0].ossPath, key);

  // The NULLs are written out because a column default applies only when the column is left out.
  // Query serves here just to run the INSERT, which returns no row.
  Query(path,
        "INSERT INTO Nimbrel (dump_path, oss_path, create_time, update_time) VALUES ('/d/n.dmp', 'k', NULL, NULL)");
  const auto rows = queue.getAll();
  ASSERT_EQ(rows.size(), 2u);
  // The row added last comes first. Its NULL times have to be turned into "" on reading, because a
  // std::string cannot be built from a null pointer.
  EXPECT_EQ(rows[0].createTime, "");
  EXPECT_EQ(rows[0].updateTime, "");
}

TEST(SqliteManager, ClosedManagerReportsNotConnected) {
  SqliteManager queue;
  testing::internal::CaptureStderr();
  queue.insert("/d/1.dmp", "k");
  EXPECT_TRUE(queue.getAll().empty());
  queue.deleteById(1);
  // One line for each of the three calls, and getAll gives an empty list instead of failing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "数据库未连接\n数据库未连接\n数据库未连接\n");
}

TEST(SqliteManager, FolderInPlaceOfTheFileFailsInit) {
  const std::string path = testsupport::MakeTempDir("PcNimbrel.db");
  SqliteManager queue;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(queue.init(path));
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Either stage may fail, the opening or the first statement, so both messages are accepted.
  EXPECT_TRUE(err.rfind("无法打开数据库: ", 0) == 0 || err.find("创建Nimbrel表失败\n") != std::string::npos) << err;
}

TEST(SqliteManager, InsertWaitsForAnotherUploadersWriteLock) {
  const std::string path = QueuePath();
  SqliteManager queue;
  ASSERT_TRUE(queue.init(path));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and without a COMMIT the lock stays held when
  // this call returns.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO Nimbrel (dump_path, oss_path) VALUES ('/o.dmp', 'o')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // From here until the join only this thread touches the connection; it is closed after that.
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  queue.insert("/d/mine.dmp", "mine");
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  holder.join();
  sqlite3_close(other);
  EXPECT_EQ(out, "Nimbrel记录插入成功\n");
  EXPECT_EQ(err, "");
  // The holder may have slept for a while before the clock was started, so the bound is half a
  // second, not the full one. An insert that gave up at once would fail here and on the messages
  // above.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  EXPECT_EQ(queue.getAll().size(), 2u);
}

}  // namespace
