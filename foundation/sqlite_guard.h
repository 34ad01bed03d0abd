// Owners of SQLite handles: a database is closed and a statement finalized
// when its owner goes, on every path. Users link SQLite themselves.
#pragma once

#include <sqlite3.h>

#include <memory>

namespace sqlite {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
// Statements go first: sqlite3_close refuses a database with live statements.
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// sqlite3_open_v2 into an owner. The handle is kept even when the open failed
// (it carries the error message; rc says whether it is usable).
inline Database Open(const char* path, int flags, int& rc) {
  sqlite3* raw = nullptr;
  rc = sqlite3_open_v2(path, &raw, flags, nullptr);
  return Database(raw);
}

// The whole text prepared; null on failure, when sqlite3_errmsg(db) says why.
inline Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

}  // namespace sqlite
