// The store of undelivered events and its resend thread, on real SQLite files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "foundation/registry.h"
#include "gamelauncher/common/countdata.h"
#include "gamelauncher/common/failedlogstore.h"
#include "tests/netservices/telemetry_fixture.h"
#include "tests/support/net_util.h"

namespace {

using namespace std::chrono_literals;

// Tests plant values under this key and expect MoveInstallerEvents, which is given no path, to
// find them there, so both must use the same key.
const wchar_t kInstallerKey[] = L"SOFTWARE\\varnelmtolvane";

class FailedLogStoreTest : public TelemetryTest {
 protected:
  // Inserts the bodies in the given order through a store of its own. An empty list is useful too:
  // opening alone creates the file and the FailedLog table, which tests rely on before they add a
  // trigger or a second connection. A failed ASSERT leaves only this helper, and the calling test
  // goes on.
  void StoreRows(const std::vector<std::string>& bodies) {
    FailedLogStore store;
    ASSERT_TRUE(store.Open(storePath));
    for (const auto& body : bodies) ASSERT_TRUE(store.Insert(body));
  }
  // Starts an instance and waits for its resend thread to end.
  void RunUntilResendEnds(CountDataOptions options, std::chrono::seconds limit = 15s) {
    // The resend thread ends by itself once the store is empty, so this wait succeeds only if the
    // collector takes each row within the limit. A test whose collector keeps refusing must call
    // Shutdown itself instead.
    CCountData data(std::move(options));
    data.Init();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !data.IsResendRunning(); }, limit));
  }
  bool HasValue(const wchar_t* name) {
    std::wstring text;
    uint32_t type = 0;
    // ReadString returns 0 on success; any other result counts as absent.
    return CRegistry().ReadString(kInstallerKey, name, text, type) == 0;
  }
};

TEST_F(FailedLogStoreTest, StoreLivesInTheSettingsFolderPrivately) {
  EXPECT_EQ(storePath, testsupport::TempHome() + "/Documents/varnelmtolvane/LOG/log.db");
  // Opening the store creates the file and its folder, so this has to come before the stat calls.
  StoreRows({"{}"});
  struct stat info {};
  ASSERT_EQ(stat(storePath.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((testsupport::TempHome() + "/Documents/varnelmtolvane/LOG").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second open keeps the table and its rows.
  StoreRows({"{\"b\":1}"});
  EXPECT_EQ(StoredRows(storePath), (std::vector<std::string>{"{}", "{\"b\":1}"}));
}

TEST_F(FailedLogStoreTest, StoredBodyIsResentByteForByteAndDeleted) {
  // Holds a single quote, backslashes, double quotes, a two-byte UTF-8 character, a line break and
  // SQL text. If the body were pasted into the insert statement, the quote would end the literal;
  // the test expects it back as plain data.
  const std::string awkward = "{\"t\":\"it's a \\\\ \\\"q\\\" \xC3\xA9\nline'); drop table FailedLog; --\"}";
  StoreRows({awkward});
  // Checking the stored row first separates a storage error from a sending error.
  ASSERT_EQ(StoredRows(storePath), std::vector<std::string>{awkward});
  RunUntilResendEnds(Options());
  ASSERT_EQ(collector.DeliveredBodies(), std::vector<std::string>{awkward});
  EXPECT_TRUE(StoredRows(storePath).empty());
}

TEST_F(FailedLogStoreTest, IdenticalRowsGoOnOneSuccess) {
  // Rows one and three are equal. The first success must delete both, so the collector sees two
  // bodies, not three, and the row between them keeps its place.
  StoreRows({"{\"same\":1}", "{\"other\":2}", "{\"same\":1}"});
  RunUntilResendEnds(Options());
  EXPECT_EQ(collector.DeliveredBodies(), (std::vector<std::string>{"{\"same\":1}", "{\"other\":2}"}));
  EXPECT_TRUE(StoredRows(storePath).empty());
}

TEST_F(FailedLogStoreTest, FirstRowIsRetriedUntilTheCollectorTakesIt) {
  StoreRows({"{\"n\":1}", "{\"n\":2}"});
  // Three refusals, then the collector's normal success: row one takes 3 + 1 requests and row two
  // takes one, which makes the 5 expected below.
  collector.ScriptStatuses({500, 500, 500});
  RunUntilResendEnds(Options());
  const auto requests = collector.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(requests[i].body, "{\"n\":1}");  // the rows behind it wait
  EXPECT_EQ(requests[4].body, "{\"n\":2}");
  EXPECT_TRUE(StoredRows(storePath).empty());
}

TEST_F(FailedLogStoreTest, EmptyStoreEndsTheThreadAtOnceAndLaterRowsWaitForTheNextStart) {
  {
    CCountData data(Options());
    data.Init();
    // The thread must have ended before the event is posted; a thread still running could pick up
    // the new row and spoil the request count.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !data.IsResendRunning(); }, 2s));
    EXPECT_EQ(collector.RequestCount(), 0);
    collector.SetDefaultStatus(500);
    // The call may return before the post has failed, so the test polls the store for the row.
    data.PostLogData_New(true, L"late.event.click", L"late", "");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return StoredRows(storePath).size() == 1; }, 10s));
    std::this_thread::sleep_for(300ms);  // several resend intervals: nobody picks the row up
    // The one request is the refused post itself; a resend would make it two.
    EXPECT_EQ(collector.RequestCount(), 1);
    data.Shutdown(true);
  }
  collector.SetDefaultStatus(200);
  RunUntilResendEnds(Options());
  // DeliveredBodies leaves out the refused attempt, so one body means the row was sent once, by
  // the new instance.
  EXPECT_EQ(collector.DeliveredBodies().size(), 1u);
  EXPECT_TRUE(StoredRows(storePath).empty());
}

TEST_F(FailedLogStoreTest, ShutdownStopsAResendThreadThatCannotDeliver) {
  StoreRows({"{\"n\":1}"});
  collector.SetDefaultStatus(500);
  CCountData data(Options());
  data.Init();
  // A second request proves the thread is in its retry loop, as the store holds a single row. With
  // status 500 throughout, it would not end without Shutdown.
  ASSERT_TRUE(collector.WaitForRequests(2, 10s));
  EXPECT_TRUE(data.IsResendRunning());
  const auto start = std::chrono::steady_clock::now();
  data.Shutdown(true);
  EXPECT_LT(testsupport::MsSince(start), 5500);
  EXPECT_FALSE(data.IsResendRunning());
  // Stopping must not lose the event: a row goes only after a success.
  EXPECT_EQ(StoredRows(storePath).size(), 1u);
}

TEST_F(FailedLogStoreTest, InsertWaitsForAnotherLauncherHoldingTheDatabase) {
  StoreRows({});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(storePath.c_str(), &other), SQLITE_OK);
  // "begin immediate" takes SQLite's write lock at once and keeps it until the commit, so the
  // insert below meets a locked database for about 300 ms.
  ASSERT_EQ(
      sqlite3_exec(other, "begin immediate; insert into FailedLog values('{\"old\":1}')", nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(300ms);
    sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
  });
  FailedLogStore store;
  ASSERT_TRUE(store.Open(storePath));
  EXPECT_TRUE(store.Insert("{\"new\":1}"));
  // The thread uses the other connection, so it must be joined before that connection is closed.
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(StoredRows(storePath), (std::vector<std::string>{"{\"old\":1}", "{\"new\":1}"}));
}

TEST_F(FailedLogStoreTest, InstallerValuesMoveIntoTheStoreInTheirOrder) {
  CRegistry registry;
  // Written out of order; value 2 empty; values 4 and 5 missing.
  ASSERT_EQ(registry.WriteString(kInstallerKey, kInstallerEventNames[5], L"{\"ev\":6}"), 0u);
  // The wide character U+00E9 must arrive in the store as the UTF-8 bytes C3 A9.
  ASSERT_EQ(registry.WriteString(kInstallerKey, kInstallerEventNames[0], L"{\"ev\":\"\u00e9\"}"), 0u);
  ASSERT_EQ(registry.WriteString(kInstallerKey, kInstallerEventNames[1], L""), 0u);
  ASSERT_EQ(registry.WriteString(kInstallerKey, kInstallerEventNames[2], L"{\"ev\":3}"), 0u);
  // Not one of kInstallerEventNames, so the move must leave it alone.
  ASSERT_EQ(registry.WriteString(kInstallerKey, L"downloader_key", L"KEY"), 0u);
  FailedLogStore store;
  ASSERT_TRUE(store.Open(storePath));
  // Four event values were written, but the empty one is removed without being stored or counted,
  // which leaves 3.
  EXPECT_EQ(MoveInstallerEvents(store, registry), 3);
  EXPECT_EQ(StoredRows(storePath), (std::vector<std::string>{"{\"ev\":\"\xC3\xA9\"}", "{\"ev\":3}", "{\"ev\":6}"}));
  for (const wchar_t* name : kInstallerEventNames) EXPECT_FALSE(HasValue(name)) << UnicodeToUtf8(name);
  EXPECT_TRUE(HasValue(L"downloader_key"));
}

TEST_F(FailedLogStoreTest, InstallerValueStaysWhenItsInsertFails) {
  CRegistry registry;
  ASSERT_EQ(registry.WriteString(kInstallerKey, kInstallerEventNames[0], L"{\"ev\":1}"), 0u);
  ASSERT_EQ(registry.WriteString(kInstallerKey, kInstallerEventNames[1], L""), 0u);
  StoreRows({});
  // The trigger makes each insert fail while opening still works. It needs the table, hence the
  // empty StoreRows before it.
  ASSERT_TRUE(
      ExecSql(storePath, "create trigger refuse before insert on FailedLog begin select raise(abort, 'full'); end"));
  FailedLogStore store;
  ASSERT_TRUE(store.Open(storePath));
  EXPECT_EQ(MoveInstallerEvents(store, registry), 0);
  EXPECT_TRUE(HasValue(kInstallerEventNames[0]));  // moved at the next start
  // An empty value needs no insert, so it is removed even while inserts fail.
  EXPECT_FALSE(HasValue(kInstallerEventNames[1]));
  EXPECT_TRUE(StoredRows(storePath).empty());
}

TEST_F(FailedLogStoreTest, ResendThreadDeliversInstallerEventsAtStart) {
  // Written before the instance starts, because the move belongs to the start of the resend
  // thread. Only the fourth name is set, so gaps before it must not stop the search.
  ASSERT_EQ(CRegistry().WriteString(kInstallerKey, kInstallerEventNames[3], L"{\"installer\":1}"), 0u);
  RunUntilResendEnds(Options());
  EXPECT_EQ(collector.DeliveredBodies(), std::vector<std::string>{"{\"installer\":1}"});
  EXPECT_FALSE(HasValue(kInstallerEventNames[3]));
  EXPECT_TRUE(StoredRows(storePath).empty());
}

}  // namespace
