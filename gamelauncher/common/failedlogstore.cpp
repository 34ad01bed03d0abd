// Undelivered telemetry: the store and the thread that sends it again (see
// failedlogstore.h).
#include "gamelauncher/common/failedlogstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/common/countdata.h"
#include "platform/files.h"

namespace {

using sqlite::Statement;

// A statement that fails to prepare comes back null after logging, so callers test it before
// binding. The SQL text can be logged because values reach it only as parameters.
Statement Prepare(sqlite3* db, const char* sql) {
  Statement statement = sqlite::Prepare(db, sql);
  if (!statement) VLOGA(std::string("[telemetry] log.db: cannot prepare \"") + sql + "\": " + sqlite3_errmsg(db));
  return statement;
}

// A statement with body bound to its one parameter, run to the end; false
// (logged without the body) when it fails.
bool RunWithBody(sqlite3* db, const char* sql, const std::string& body, const char* what) {
  Statement statement = Prepare(db, sql);
  if (!statement) return false;
  // The explicit length keeps a NUL inside the body from ending it early, and SQLITE_TRANSIENT
  // makes SQLite take its own copy.
  sqlite3_bind_text(statement.get(), 1, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
  // Insert and delete produce no rows, so SQLITE_DONE is the success result. A delete that matches
  // nothing also ends this way and counts as success.
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    VLOGA(std::string("[telemetry] log.db: ") + what + " failed: " + sqlite3_errmsg(db));
    return false;
  }
  return true;
}

// Every missing folder of the file's parent is made 0700 (the store holds machine ids).
bool MakeParentFolders(const std::string& path) {
  // "/a/b/log.db" needs the folder "/a/b"; "log.db" and "/log.db" name no folder that would have
  // to be made.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  if (platform::MakeFolderTree(folder, 0700)) return true;
  VLOGA("[telemetry] cannot create the folder " + folder + ": " + std::strerror(errno));
  return false;
}

// The file exists with mode 0600 before SQLite opens it (its journal copies the mode).
bool MakePrivateFile(const std::string& path) {
  // Without O_TRUNC an existing store keeps its rows, and O_NOFOLLOW makes the open fail when the
  // last path component is a symbolic link.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    VLOGA("[telemetry] cannot open " + path + ": " + std::strerror(errno));
    return false;
  }
  struct stat info {};
  // The mode given to open applies only to a file it creates, so an existing one with, say, 0644
  // is narrowed here.
  if (fstat(fd, &info) == 0 && (info.st_mode & 0777) != 0600) fchmod(fd, 0600);
  // This must happen before SQLite opens the file: closing any descriptor of a file drops all
  // POSIX locks the process holds on it, SQLite's included.
  close(fd);
  return true;
}

}  // namespace

// The array size is repeated in the header's declaration, so adding or removing a name means
// changing both.
const wchar_t* const kInstallerEventNames[6] = {
    L"downloader_install.home_page.show",       L"downloader_install.install_now.click",
    L"downloader_install.install_succeed.show", L"downloader_install.run_now.click",
    L"downloader_install.update.click",         L"downloader_install.agreement.click",
};

FailedLogStore::~FailedLogStore() { Close(); }

std::string FailedLogStore::DefaultPath() {
  // "LOG/log.db" is appended as it stands, so the folder text has to end in a separator already.
  return UnicodeToUtf8(GetDocumentsSubFolder(product::kDocumentsFolderW) + L"LOG/log.db");
}

bool FailedLogStore::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A second call on an open store succeeds without looking at path; Close has to come first to
  // switch files.
  if (m_db != nullptr) return true;
  if (!MakeParentFolders(path) || !MakePrivateFile(path)) return false;
  int rc = SQLITE_OK;
  sqlite::Database db =
      sqlite::Open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, rc);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails, and that connection has the more
    // detailed message; without one only the code can be translated.
    VLOGA("[telemetry] cannot open " + path + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    return false;
  }
  sqlite3_busy_timeout(db.get(), 5000);
  char* error = nullptr;
  if (sqlite3_exec(db.get(), "create table if not exists FailedLog( logvalue TEXT)", nullptr, nullptr, &error) !=
      SQLITE_OK) {
    VLOGA("[telemetry] cannot create the table FailedLog in " + path + ": " + (error != nullptr ? error : ""));
    sqlite3_free(error);
    return false;
  }
  // The connection becomes the store's only once the table exists. Until then it is local, so each
  // early return closes it and leaves the store closed.
  m_db = std::move(db);
  return true;
}

void FailedLogStore::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_db.reset();
}

bool FailedLogStore::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_db != nullptr;
}

bool FailedLogStore::Insert(const std::string& body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_db != nullptr && RunWithBody(m_db.get(), "insert into FailedLog(logvalue) values(?)", body, "insert");
}

// body is written only for kSelectRow; the other results leave the caller's text as it was.
int FailedLogStore::SelectFirst(std::string& body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_db == nullptr) return kSelectFailed;
  Statement select = Prepare(m_db.get(), "select logvalue from FailedLog LIMIT 1");
  if (!select) return kSelectFailed;
  const int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return kSelectEmpty;
  if (rc != SQLITE_ROW) {
    VLOGA(std::string("[telemetry] log.db: select failed: ") + sqlite3_errmsg(m_db.get()));
    return kSelectFailed;
  }
  // The text is fetched before its length because the fetch may convert the value, and the length
  // then matches the converted form. The pointer dies with the statement, hence the copy.
  const unsigned char* text = sqlite3_column_text(select.get(), 0);
  const int length = sqlite3_column_bytes(select.get(), 0);
  body.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "", text != nullptr ? length : 0);
  return kSelectRow;
}

bool FailedLogStore::DeleteAll(const std::string& body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_db != nullptr && RunWithBody(m_db.get(), "delete from FailedLog where logvalue = ?", body, "delete");
}

int MoveInstallerEvents(FailedLogStore& store, CRegistry& registry) {
  const std::wstring key = product::kRegistryKeyW;
  int added = 0;
  for (const wchar_t* name : kInstallerEventNames) {
    std::wstring value;
    uint32_t type = 0;
    if (registry.ReadString(key, name, value, type) != 0) continue;
    // An empty value skips the insert but still reaches the delete below. For other values the
    // insert comes first, so a stop between the two steps can repeat an event but not lose it.
    if (!value.empty()) {
      if (!store.Insert(UnicodeToUtf8(value))) {
        VLOG(std::wstring(L"[telemetry] installer event kept for the next start: ") + name);
        continue;
      }
      ++added;
    }
    const uint32_t status = registry.DeleteValue(key, name);
    if (status != 0) VLOG(FormatWString(L"[telemetry] cannot delete the installer value %ls: %u", name, status));
  }
  return added;
}

void CCountData::RetryFailedLogThread() {
  // Clears m_resendRunning on every way out of the thread function, the early returns included.
  struct RunningFlag {
    std::atomic<bool>& flag;
    ~RunningFlag() { flag = false; }
  } running{m_resendRunning};
  if (!m_store.IsOpen()) return;
  CRegistry registry;
  MoveInstallerEvents(m_store, registry);
  while (!m_stopResend.load()) {
    std::string body;
    // Empty (or unreadable): later events wait for the next start.
    if (m_store.SelectFirst(body) != FailedLogStore::kSelectRow) return;
    // Identical bodies share one delivery, since DeleteAll removes all equal rows. After a failed
    // send the row stays and is a candidate again in the next round.
    if (SendToCollectors(body, m_options.resendTimeoutSeconds, &m_stopResend)) m_store.DeleteAll(body);
    std::unique_lock<std::mutex> lock(m_resendMutex);
    // The pause follows successful sends too, so three different bodies go out one interval apart.
    // The predicate ends the wait at once if the stop flag is already set, and keeps a spurious
    // wake-up from shortening it. The mutex is not held during the send.
    m_resendWake.wait_for(lock, m_options.resendInterval, [this] { return m_stopResend.load(); });
  }
}
