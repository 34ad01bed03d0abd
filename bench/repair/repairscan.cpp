// Repair scan benchmark driver.
//
//   repairscan generate <game dir> <pak MiB> <small files>
//       writes Data/Paks/pak<i>.bin (random, 128 MiB each, <pak MiB> in all),
//       <small files> files of 1-16 KiB below Data/Small/, the repair list
//       <game dir>/../version_files.json (upper-case MD5s) and the same list in
//       md5sum's format <game dir>/../md5sum.txt (paths relative to the game dir).
//   repairscan scan <game dir> <result file>
//       opens the main window headless, serves the list on 127.0.0.1, posts
//       WM_START_REPAIR and writes the milliseconds until WM_REPAIR_SCAN_DONE
//       (the list download included) to the result file (standard output
//       carries the launcher's log); fails when anything was found to repair.
//       Fails with one line on standard error, never waits for ever: when the
//       window shows a message box (closed at once), the list cannot be read,
//       or the scan takes longer than 10 minutes.
//   repairscan make-list <list> <entries> <game dir>
//       writes a repair list of <entries> entries (file, md5, size) as a game
//       of that many files has it, and each listed file, empty, below <game dir>.
//   repairscan read-list <list> <game dir>
//       only reads the list (CGameVerOperator::ReadVersionFiles) and prints
//       "<entries> <milliseconds> <peak RSS growth in KiB>".
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/gamecilentruntime.h"
#include "foundation/md5.h"
#include "foundation/utils.h"
#include "gamelauncher/answers/gameveroperator.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "tests/support/download_server.h"
#include "tests/support/gamelauncherwnd_view.h"
#include "uikit/controls.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

namespace fs = std::filesystem;
using namespace DuiLib;

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

int Generate(const std::string& gameDir, int pakMib, int smallFiles) {
  std::mt19937_64 random(42);
  struct Entry {
    std::string file, md5;
    size_t size;
  };
  std::vector<Entry> entries;
  auto write = [&](const std::string& relative, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
      const uint64_t v = random();
      memcpy(&bytes[i], &v, 8);
    }
    const fs::path path = fs::path(gameDir) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::string md5;
    Md5Hex(bytes, md5);
    entries.push_back({relative, md5, size});
  };
  for (int i = 0; pakMib > 0; ++i, pakMib -= 128) {
    write("Data/Paks/pak" + std::to_string(i) + ".bin", static_cast<size_t>(std::min(pakMib, 128)) << 20);
  }
  for (int i = 0; i < smallFiles; ++i) {
    write("Data/Small/" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".bin",
          1024 + static_cast<size_t>(random() % (15 * 1024 + 1)));
  }
  const fs::path parent = fs::path(gameDir).parent_path();
  std::ofstream list(parent / "version_files.json");
  std::ofstream sums(parent / "md5sum.txt");
  list << "{\"game_version\":\"bench\",\"version_files\":[";
  for (size_t i = 0; i < entries.size(); ++i) {
    list << (i ? "," : "") << "{\"file\":\"" << entries[i].file << "\",\"md5\":\"" << Upper(entries[i].md5)
         << "\",\"size\":" << entries[i].size << ",\"timestamp\":0}";
    sums << entries[i].md5 << "  " << entries[i].file << "\n";
  }
  list << "]}\n";
  return 0;
}

// Paths as a large game has them: 2,000 folders of 100 files, about 150 bytes
// of list for each file.
int MakeList(const std::string& listPath, int entries, const std::string& gameDir) {
  std::mt19937_64 random(7);
  std::ofstream list(listPath, std::ios::binary);
  list << "{\n \"game_version\": \"1.4.2.30517\",\n \"version_files\": [\n";
  std::string folder;
  for (int i = 0; i < entries; ++i) {
    const std::string dir =
        "Content/Paks/Chunk" + std::to_string(i / 2000) + "/Maps/Region_" + std::to_string(i / 100 % 20) + "/Textures";
    const std::string file =
        dir + "/T_Asset_" + std::to_string(i) + "_" + std::to_string(random() % 100000) + "_D.uasset";
    if (dir != folder) {
      fs::create_directories(fs::path(gameDir) / dir);
      folder = dir;
    }
    std::ofstream(fs::path(gameDir) / file, std::ios::binary);
    char md5[33];
    snprintf(md5, sizeof md5, "%016llX%016llX", static_cast<unsigned long long>(random()),
             static_cast<unsigned long long>(random()));
    list << "  {\"file\": \"" << file << "\", \"md5\": \"" << md5 << "\", \"size\": " << random() % 50000000 << "}"
         << (i + 1 < entries ? ",\n" : "\n");
  }
  list << " ]\n}\n";
  return list ? 0 : 2;
}

int ReadList(const std::string& listPath, const std::string& gameDir) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  CGameVerOperator reader;
  reader.SetConfig({gameDir, "https://cdn.example.com/game/1.4.2", "https://cdn-backup.example.com/game/1.4.2"});
  std::vector<VersionFileInfo> files;
  int64_t total = 0;
  std::string version;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = reader.ReadVersionFiles(Utf8ToUnicode(listPath), files, total, version);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (!ok) {
    fprintf(stderr, "repairscan: the list could not be read\n");
    return 3;
  }
  printf("%zu %.1f %ld\n", files.size(), ms, after.ru_maxrss - before.ru_maxrss);
  return 0;
}

class ScanWnd : public CGameLauncherWnd {
 public:
  using CGameLauncherWnd::CGameLauncherWnd;
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (msg == WM_REPAIR_SCAN_DONE) {
      done = std::chrono::steady_clock::now();
      finished = true;
      handled = false;
      return 0;  // the timing ends here; nothing is downloaded
    }
    if (msg == WM_REPAIR_CONFIG_FAILED) {
      fprintf(stderr, "repairscan: the window could not read the repair list\n");
      failed = true;
    }
    return CGameLauncherWnd::HandleCustomMessage(msg, wParam, lParam, handled);
  }
  std::chrono::steady_clock::time_point done;
  bool finished = false, failed = false;
};

int Scan(const std::string& gameDir, const std::string& resultFile) {
  ClaimUiThread();
  std::string zip;
  {
    std::ifstream in(VARNEL_SKIN_ZIP, std::ios::binary);
    zip.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (zip.empty() || !SetSkinZip(zip.data(), zip.size())) return 2;
  GetSkinResourceManager()->LoadResourceIndex(L"res.xml", nullptr);
  LauncherWindowOptions options;
  options.backgroundServices = false;
  // No version check: it would find no service (a modal box nothing closes)
  // and, while it ran, the repair would be refused.
  options.pipelineThreads = false;
  options.eventSink = [](const std::wstring&, const std::wstring&, const std::string&) {};

  testsupport::DownloadServer server;
  std::ifstream in(fs::path(gameDir).parent_path() / "version_files.json", std::ios::binary);
  server.AddFile("version_files.json", std::string(std::istreambuf_iterator<char>(in), {}));
  if (!server.Start()) return 2;

  CGameCilentRuntime::GetInstance()->SetGameSavePath(Utf8ToUnicode(gameDir + "/"));
  ScanWnd wnd(options);
  wnd.Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  testhooks::PumpUntilIdle();
  View(wnd).EditGameInfo().configUrl = server.FileUrl("version_files.json");
  View(wnd).EditGameInfo().configUrlBackup = server.FileUrl("version_files.json");
  View(wnd).SetAllowUpdate(1);

  // A box would hold the loop in its own modal loop: say what it said and end.
  std::function<void(HWND)> onBox = [&](HWND box) {
    CControlUI* title = testhooks::FindControl(box, L"lbTitle");
    CControlUI* text = testhooks::FindControl(box, L"lbMsg");
    fprintf(stderr, "repairscan: the window showed a message box: %s | %s\n",
            title ? UnicodeToUtf8(title->GetText()).c_str() : "", text ? UnicodeToUtf8(text->GetText()).c_str() : "");
    wnd.failed = true;
    PostMessage(box, WM_CLOSE, 0, 0);
    testhooks::WhenModal(L"CErrorMsgWnd", onBox);
  };
  testhooks::WhenModal(L"CErrorMsgWnd", onBox);

  const auto start = std::chrono::steady_clock::now();
  PostMessage(wnd.GetHWND(), WM_START_REPAIR, 0, 0);
  if (!testhooks::PumpUntil([&] { return wnd.finished || wnd.failed; }, 600000)) {
    fprintf(stderr, "repairscan: the scan did not end within 600 s\n");
  }
  if (!wnd.finished) {
    testhooks::ClearModalActions();
    return 3;
  }
  testhooks::ClearModalActions();
  const double ms = std::chrono::duration<double, std::milli>(wnd.done - start).count();
  if (View(wnd).Threads().Running(PipelineThreads::kRepairScan))
    testhooks::PumpUntil([&] { return !View(wnd).Threads().Running(PipelineThreads::kRepairScan); }, 5000);
  const size_t damaged = View(wnd).RepairScanFiles().size();
  DestroyWindow(wnd.GetHWND());
  testhooks::PumpUntilIdle();
  server.Stop();
  if (damaged != 0) {
    fprintf(stderr, "%zu files to repair\n", damaged);
    return 4;
  }
  std::ofstream(resultFile) << FormatString("%.1f", ms) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "generate") return Generate(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (argc == 4 && std::string(argv[1]) == "scan") return Scan(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "make-list") return MakeList(argv[2], atoi(argv[3]), argv[4]);
  if (argc == 4 && std::string(argv[1]) == "read-list") return ReadList(argv[2], argv[3]);
  fprintf(stderr,
          "usage: repairscan generate <game dir> <pak MiB> <files> | scan <game dir> <result file> |\n"
          "       make-list <list> <entries> <game dir> | read-list <list> <game dir>\n");
  return 1;
}
