// The launcher's self-update dialog over the main window: the offer, the
// installer download over two passes of its URLs, the MD5 check, the start of
// the installer in a session of its own, and every way the dialog can end.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "foundation/curlbase.h"
#include "foundation/md5.h"
#include "foundation/utils.h"
#include "gamelauncher/common/adparam.h"
#include "gamelauncher/launcherupdatewnd.h"
#include "gamelauncher/textformat.h"
#include "tests/support/download_server.h"
#include "tests/support/listing.h"
#include "tests/support/test_pki.h"
#include "tests/windows/window_fixture.h"

using namespace DuiLib;
using namespace std::chrono_literals;

namespace {

// Each path serves twice: below the temporary root it names the file to write, and passed to
// cdn.Url it becomes the download address. Both end in the same file name, so only the content,
// and therefore the MD5, tells the two installers apart.
const char kInstaller[] = "/launcher/SablethornLauncherSetup_1.7.0.run";
const char kTampered[] = "/launcher/tampered/SablethornLauncherSetup_1.7.0.run";

std::string Md5Of(const std::string& bytes) {
  std::string hex;
  Md5Hex(bytes, hex);
  return hex;
}

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char can hold.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// What the dialog showed when it ended.
struct Seen {
  // The defaults stay in place when the dialog's window is gone before ConfirmAndWait can record
  // anything, so a page of -1 means nothing was recorded.
  std::wstring progress;
  bool cancelShown = false, updateShown = false;
  int page = -1;
};

// Each test plants an offer with OpenWith, registers what the dialog should do through WhenDialog
// or ConfirmAndWait, and only then posts WM_LAUNCHER_UPDATE_FOUND. That order is needed because
// Post comes back after the dialog has ended, so an action registered later would miss it. The
// results are then read from seen, versionText, the server's log and the marker file that the
// installer script writes.
class SelfUpdateTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    // The download server presents a certificate from the test PKI, so curl has to be given that
    // CA before any HTTPS request can succeed. TearDown sets the path back to empty.
    SetCurlCaFile(pki.caCert);
    root = testsupport::MakeTempDir("cdn");
    marker = testsupport::TempRoot() + "/installer.log";
    // The installer is a separate process and inherits this variable, which is how it learns where
    // to write its lines.
    setenv("SABLETHORN_INSTALLER_MARKER", marker.c_str(), 1);
    installer = testsupport::ReadFile(VARNEL_INSTALLER_SCRIPT);
    ASSERT_FALSE(installer.empty());
    ASSERT_TRUE(testsupport::WriteFile(root + kInstaller, installer));
    // The tampered copy would say so if it ever ran.
    ASSERT_TRUE(
        testsupport::WriteFile(root + kTampered, "#!/bin/sh\necho TAMPERED >> \"$SABLETHORN_INSTALLER_MARKER\"\n"));
    ASSERT_TRUE(cdn.UseTls(pki.serverCert, pki.serverKey));
    cdn.ServeFolder(root);
    ASSERT_TRUE(cdn.Start());
  }
  void TearDown() override {
    // Pending dialog actions hold a pointer to this fixture, so they are dropped before the window
    // is destroyed and the remaining messages are pumped.
    testhooks::ClearModalActions();
    // Several tests end with the launcher having closed its own main window, hence the check
    // before destroying it.
    if (wnd && IsWindow(wnd->GetHWND())) DestroyWindow(wnd->GetHWND());
    testhooks::PumpUntilIdle();
    // A quit still waiting in the queue would otherwise reach the message loop of the next test.
    DropQueuedQuit();
    unsetenv("SABLETHORN_INSTALLER_MARKER");
    cdn.Stop();
    SetCurlCaFile("");
    WindowTest::TearDown();
  }
  HWND OpenWith(const std::string& url, const std::string& backup, const std::string& md5) {
    HWND hwnd = Open();
    ServerGameInfo& info = View(wnd).EditGameInfo();
    info.launcherVersion = "1.7.0.0";
    info.launcherUrls = {url.empty() ? "" : cdn.Url(url), backup.empty() ? "" : cdn.Url(backup)};
    info.launcherMd5 = md5;
    View(wnd).SetLauncherVersion(L"1.6.0.0");
    return hwnd;
  }
  // The next dialog: runs action once shown, then records what it shows when it ends.
  void WhenDialog(std::function<void(HWND, CLauncherUpdateWnd*)> action) {
    // The action is captured by copy because it runs after this method has returned. Locals that
    // an action itself captures by reference must live until Post returns.
    testhooks::WhenModal(L"CLauncherUpdateWnd", [this, action](HWND hwnd) {
      auto* dialog = static_cast<CLauncherUpdateWnd*>(testhooks::SkinnedWindow(hwnd));
      // Read before the action runs, since the action may close the dialog and its controls with
      // it.
      versionText = dialog->lbUpdateVersion->GetText();
      action(hwnd, dialog);
    });
  }
  // Confirms, then waits (pumping) until done() and records the dialog's state.
  void ConfirmAndWait(std::function<bool(CLauncherUpdateWnd*)> done, bool closeAfter) {
    WhenDialog([this, done, closeAfter](HWND hwnd, CLauncherUpdateWnd* dialog) {
      EXPECT_TRUE(testhooks::Click(hwnd, L"btnUpdate"));
      // IsWindow is tested first so that done never touches a dialog that has already closed. The
      // wait therefore ends on either the expected state or the dialog's end, with 30 seconds as
      // the limit.
      EXPECT_TRUE(testhooks::PumpUntil([&] { return !IsWindow(hwnd) || done(dialog); }, 30000));
      if (!IsWindow(hwnd)) return;
      seen.progress = dialog->ibprogress->GetText();
      seen.cancelShown = dialog->btnCancel->IsVisible();
      seen.updateShown = dialog->btnUpdate->IsVisible();
      seen.page = dialog->tabdlg->GetCurSel();
      // Posted rather than sent, so the close is handled after this action has finished with the
      // dialog.
      if (closeAfter) PostMessage(hwnd, WM_CLOSE, 0, 0);
    });
  }
  // Counts HEAD requests only, taking one as one attempt at an address; the GET that may follow
  // does not raise the number.
  int Requests(const std::string& path) const {
    int n = 0;
    for (const auto& e : cdn.Log()) n += e.decodedPath == path && e.method == "HEAD" ? 1 : 0;
    return n;
  }
  // Counts a run as two lines, so Marker(1) waits for two newlines. After 10 seconds it returns
  // whatever is there, and the caller's own checks then fail with that text.
  std::string Marker(int runs) {
    // The installer runs on its own; wait for its lines.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = testsupport::ReadFile(marker);
      size_t lines = 0;
      for (char c : text) lines += c == '\n';
      if (lines >= static_cast<size_t>(runs) * 2) break;
      std::this_thread::sleep_for(20ms);
    }
    return text;
  }
  std::wstring T(const wchar_t* key) { return GetSkinResourceManager()->LookupText(key); }

  testsupport::DownloadServer cdn;
  std::string root, marker, installer;
  std::wstring versionText;
  Seen seen;
};

}  // namespace

TEST_F(SelfUpdateTest, ConfirmedUpdateRunsTheCheckedInstallerInItsOwnSessionAndTheLauncherEnds) {
  // The expected MD5 is given in capitals, so the installer runs only if the comparison ignores
  // case.
  const HWND hwnd = OpenWith(kInstaller, kInstaller, Upper(Md5Of(installer)));
  // Left over by an earlier run: start-up removes it.
  const std::string stale = CLauncherUpdateWnd::UpdateRoot() + "/old123";
  ASSERT_TRUE(testsupport::WriteFile(stale + "/x.run", "old"));
  // Writing the stale file created the update folder as well, so its mode is set to owner-only
  // explicitly before the clean-up runs.
  chmod(CLauncherUpdateWnd::UpdateRoot().c_str(), 0700);
  CLauncherUpdateWnd::RemoveStaleUpdateFolders();
  EXPECT_FALSE(std::filesystem::exists(stale));

  WhenDialog([](HWND dialog, CLauncherUpdateWnd*) { EXPECT_TRUE(testhooks::Click(dialog, L"btnUpdate")); });
  Post(WM_LAUNCHER_UPDATE_FOUND);
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !IsWindow(hwnd); }, 30000));
  EXPECT_NE(versionText.find(L"1.7.0.0"), std::wstring::npos);

  const std::string log = Marker(1);
  EXPECT_NE(log.find("SablethornLauncherSetup_1.7.0.run /S=update\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("TAMPERED"), std::string::npos);
  // pid == sid: the installer leads a session of its own.
  const size_t at = log.find("pid=");
  ASSERT_NE(at, std::string::npos);
  // Takes the digits between "pid=" and the next space. With "pid=482 " at position 0 the space is
  // at 7, so the length is 7 - 0 - 4 = 3 and the result is "482".
  const std::string pid = log.substr(at + 4, log.find(' ', at) - at - 4);
  EXPECT_NE(log.find("sid=" + pid), std::string::npos) << log;
  // The installer lies in a private folder below the cache's update folder.
  const std::vector<std::string> folders = testsupport::ListFolder(CLauncherUpdateWnd::UpdateRoot());
  // Exactly one folder also shows that the stale one did not come back; folders[0] below relies on
  // this assertion.
  ASSERT_EQ(folders.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat((CLauncherUpdateWnd::UpdateRoot() + "/" + folders[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (const wchar_t* id : {L"launcher_update.update_pop.show", L"launcher_update.update_confirm.click",
                            L"launcher_update.update_succeed.show", L"launcher_update.run_now.click"}) {
    // Asserted because the next line dereferences the result. The ids are plain ASCII, so copying
    // them character by character into a narrow string keeps them readable in the message.
    ASSERT_NE(Find(id), nullptr) << std::string(id, id + wcslen(id));
    EXPECT_EQ(Find(id)->page, L"launcher_update");
  }
  EXPECT_NE(Find(L"launcher_update.update_confirm.click")->ext.find("\"auto_update\":false"), std::string::npos);
  EXPECT_NE(Find(L"launcher_update.update_pop.show")->ext.find("\"update_version\":\"1.7.0.0\""), std::string::npos);
  DropQueuedQuit();
}

TEST_F(SelfUpdateTest, ATamperedInstallerIsDeletedAndNeverRun) {
  // The first URL serves a changed copy: deleted, and the backup's checked file runs.
  HWND hwnd = OpenWith(kTampered, kInstaller, Md5Of(installer));
  WhenDialog([](HWND dialog, CLauncherUpdateWnd*) { EXPECT_TRUE(testhooks::Click(dialog, L"btnUpdate")); });
  Post(WM_LAUNCHER_UPDATE_FOUND);
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !IsWindow(hwnd); }, 30000));
  const std::string log = Marker(1);
  EXPECT_NE(log.find("/S=update"), std::string::npos);
  EXPECT_EQ(log.find("TAMPERED"), std::string::npos);
  // One attempt only: the backup's file matched within the first pass, so no second pass returned
  // to this address.
  EXPECT_EQ(Requests(kTampered), 1);
  DropQueuedQuit();
  Reset();

  // Both tampered: the failure text, nothing run, nothing left in the folder.
  unlink(marker.c_str());
  hwnd = OpenWith(kTampered, kTampered, Md5Of(installer));
  ConfirmAndWait(
      [](CLauncherUpdateWnd* d) {
        return d->ibprogress->GetText() == GetSkinResourceManager()->LookupText(L"COMMON_DOWNLOAD_ERROR");
      },
      true);
  Post(WM_LAUNCHER_UPDATE_FOUND);
  EXPECT_EQ(seen.progress, T(L"COMMON_DOWNLOAD_ERROR"));
  EXPECT_TRUE(seen.cancelShown);
  // The server's log runs on across Reset: one attempt from the first half, then two addresses
  // times two passes makes four more.
  EXPECT_EQ(Requests(kTampered), 1 + 4);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(testsupport::ReadFile(marker), "");
  // The private folders themselves may remain; what must be gone is the rejected file inside each.
  for (const std::string& folder : testsupport::ListFolder(CLauncherUpdateWnd::UpdateRoot())) {
    EXPECT_TRUE(testsupport::ListFolder(CLauncherUpdateWnd::UpdateRoot() + "/" + folder).empty());
  }
}

TEST_F(SelfUpdateTest, WithoutAnExpectedMd5NothingIsDownloaded) {
  HWND hwnd = OpenWith(kInstaller, kInstaller, "");
  ConfirmAndWait([](CLauncherUpdateWnd* d) { return !d->ibprogress->GetText().empty(); }, true);
  Post(WM_LAUNCHER_UPDATE_FOUND);
  EXPECT_EQ(seen.progress, T(L"COMMON_DOWNLOAD_ERROR"));
  // An empty log rules out even a HEAD request, so the missing MD5 is noticed before the network
  // is used.
  EXPECT_TRUE(cdn.Log().empty());
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(testsupport::ReadFile(marker), "");
}

TEST_F(SelfUpdateTest, UrlsThatFailAreTriedTwiceWithAWaitBetweenThePasses) {
  HWND hwnd = OpenWith("/launcher/missing1.run", "/launcher/missing2.run", Md5Of(installer));
  ConfirmAndWait(
      [](CLauncherUpdateWnd* d) {
        return !d->ibprogress->GetText().empty() && d->ibprogress->GetText().find(L"404") != std::wstring::npos;
      },
      true);
  const auto started = std::chrono::steady_clock::now();
  Post(WM_LAUNCHER_UPDATE_FOUND);
  // Post returns once the dialog is closed, so this measures the whole attempt. Six seconds is
  // about twice the gap checked below, so waiting outside that gap is expected too.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 6s);
  EXPECT_EQ(seen.progress, FormatText(L"CURL_DOWNLOAD_ERROR", {std::wstring(L"404")}));
  std::vector<std::string> order;
  std::vector<int64_t> starts;
  for (const auto& e : cdn.Log()) {
    if (e.method != "HEAD") continue;
    order.push_back(e.decodedPath);
    starts.push_back(e.startMs);
  }
  // Asserted, not just expected, because starts is indexed below and has one entry per element of
  // order.
  ASSERT_EQ(order, (std::vector<std::string>{"/launcher/missing1.run", "/launcher/missing2.run",
                                             "/launcher/missing1.run", "/launcher/missing2.run"}));
  // Index 1 is the last attempt of the first pass and index 2 the first of the second, so the
  // difference is the wait between the passes.
  EXPECT_GE(starts[2] - starts[1], 2900);
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(SelfUpdateTest, CancelEndsTheLauncherAtOnce) {
  // On the offer: no request at all.
  HWND hwnd = OpenWith(kInstaller, kInstaller, Md5Of(installer));
  WhenDialog([](HWND dialog, CLauncherUpdateWnd*) { EXPECT_TRUE(testhooks::Click(dialog, L"btnCancel")); });
  Post(WM_LAUNCHER_UPDATE_FOUND);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(cdn.Log().empty());
  DropQueuedQuit();
  Reset();

  // During a throttled transfer: it stops within a second, nothing further is asked for.
  const std::string big = testsupport::MakeTestBytes(4 << 20, 5);
  ASSERT_TRUE(testsupport::WriteFile(root + "/launcher/big.run", big));
  testsupport::DownloadServer::PathRule slow;
  slow.glob = "/launcher/big.run";
  // 4 MiB at 128 KiB per second takes about 32 seconds, so the cancel is sure to fall in the
  // middle of the transfer.
  slow.throttleBytesPerSec = 128 * 1024;
  cdn.SetPathRules({slow});
  hwnd = OpenWith("/launcher/big.run", "/launcher/big.run", Md5Of(big));
  std::chrono::steady_clock::time_point cancelled;
  WhenDialog([&](HWND dialog, CLauncherUpdateWnd* d) {
    EXPECT_TRUE(testhooks::Click(dialog, L"btnUpdate"));
    EXPECT_TRUE(testhooks::PumpUntil([&] { return d->client_down_progress->GetValue() > 0; }, 30000));
    // Taken just before the click and compared after Post returns, so the second allowed covers
    // stopping the transfer and closing both windows.
    cancelled = std::chrono::steady_clock::now();
    EXPECT_TRUE(testhooks::Click(dialog, L"btnCancel"));
  });
  Post(WM_LAUNCHER_UPDATE_FOUND);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  EXPECT_FALSE(IsWindow(hwnd));
  const auto log = cdn.Log();
  // A single GET means that neither the backup address nor a second pass was started after the
  // cancel.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.method == "GET"; }), 1);
  EXPECT_EQ(testsupport::ReadFile(marker), "");
  DropQueuedQuit();
}

TEST_F(SelfUpdateTest, ClosedFromOutsideTheMainWindowStays) {
  HWND hwnd = OpenWith(kInstaller, kInstaller, Md5Of(installer));
  // A WM_CLOSE from outside differs from btnCancel: it ends only the dialog, and the launcher goes
  // on without having requested anything.
  WhenDialog([](HWND dialog, CLauncherUpdateWnd*) { PostMessage(dialog, WM_CLOSE, 0, 0); });
  Post(WM_LAUNCHER_UPDATE_FOUND);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(View(wnd).LauncherUpdateDlg(), nullptr);
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());
  EXPECT_TRUE(cdn.Log().empty());
}

TEST_F(SelfUpdateTest, InstallerThatCannotStartKeepsTheDialogWithTheError) {
  // Checked, but not a program this system can run.
  const std::string junk = "\x01\x02 not a program\n";
  ASSERT_TRUE(testsupport::WriteFile(root + "/launcher/junk.run", junk));
  // The MD5 is that of the junk itself, so the check passes and the failure comes from starting
  // the file.
  HWND hwnd = OpenWith("/launcher/junk.run", "", Md5Of(junk));
  ConfirmAndWait(
      [](CLauncherUpdateWnd* d) {
        return !d->btnCancel->IsVisible() && !d->btnUpdate->IsVisible() &&
               d->ibprogress->GetText().find(L"junk.run") != std::wstring::npos;
      },
      true);
  Post(WM_LAUNCHER_UPDATE_FOUND);
  // rfind from position 0 can match only at the very start, so this is a prefix test. The second
  // value is left empty because the text that follows, which names the file, is not compared here.
  EXPECT_EQ(seen.progress.rfind(FormatText(L"START_ERROR_CODE", {ENOEXEC, L""}), 0), 0u)
      << UnicodeToUtf8(seen.progress);
  EXPECT_FALSE(seen.cancelShown);
  EXPECT_FALSE(seen.updateShown);
  EXPECT_TRUE(IsWindow(hwnd));
  // The event is expected even though the start failed.
  ASSERT_NE(Find(L"launcher_update.run_now.click"), nullptr);
}

TEST_F(SelfUpdateTest, NetBarPackageConfirmsByItself) {
  HWND hwnd = OpenWith(kInstaller, kInstaller, Md5Of(installer));
  wnd->SetAdExtParams(std::make_shared<AdExtParams>([] { return std::string(R"({"pc_internet_channel":"1"})"); }));
  // The action does nothing on purpose: no button is clicked, so the confirmation can only come
  // from the channel parameter set above.
  testhooks::WhenModal(L"CLauncherUpdateWnd", [](HWND) {});
  Post(WM_LAUNCHER_UPDATE_FOUND);
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !IsWindow(hwnd); }, 30000));
  ASSERT_NE(Find(L"launcher_update.update_confirm.click"), nullptr);
  // The counterpart of the clicked update in the first test, which reports false here.
  EXPECT_NE(Find(L"launcher_update.update_confirm.click")->ext.find("\"auto_update\":true"), std::string::npos);
  EXPECT_NE(Marker(1).find("/S=update"), std::string::npos);
  DropQueuedQuit();
}
