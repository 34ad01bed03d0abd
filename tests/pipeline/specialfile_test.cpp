// A FIFO where the launcher reads or writes a game file: at the package path
// before the local check hashes it, at the package path before the download
// opens it, and among the listed files of a repair. None of them may hold a
// worker (and so the close), and each road still ends installed or repaired.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "foundation/utils.h"
#include "tests/pipeline/pipeline_files.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

const char kFullName[] = "Sablethorn_1.0.0_full.7z";
const std::set<std::string> kVersionFile = {"varnelmtolvane_config.ini"};
// The close of a window whose workers all end at their next block.
constexpr auto kCloseBound = std::chrono::seconds(5);

bool IsFifo(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class SpecialFileTest : public pipelinetest::PipelineTest {
 protected:
  void TearDown() override {
    PipelineTest::TearDown();
    StopRescue();
  }

  std::string Folder() const { return UnicodeToUtf8(GameFolder()); }

  // Makes a FIFO at path. Should a reader still hang on it late in the case
  // (a regression), a writer opens and closes it once, so the case fails on
  // its expectations instead of hanging its process.
  void PlantFifo(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    m_fifos.push_back(path);
    if (m_rescue.joinable()) return;
    m_rescue = std::thread([this] {
      std::unique_lock<std::mutex> lock(m_rescueLock);
      if (m_rescueCv.wait_for(lock, std::chrono::seconds(75), [this] { return m_rescueStop; })) return;
      for (const std::string& fifo : m_fifos) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) close(fd);
      }
    });
  }

  void StopRescue() {
    {
      std::lock_guard<std::mutex> lock(m_rescueLock);
      m_rescueStop = true;
    }
    m_rescueCv.notify_all();
    if (m_rescue.joinable()) m_rescue.join();
  }

  // Closes the window and tells how long the close took.
  std::chrono::steady_clock::duration TimedClose() {
    const auto started = std::chrono::steady_clock::now();
    CloseWindow();
    return std::chrono::steady_clock::now() - started;
  }

  void ExpectInstalled() {
    EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kVersionFile), std::vector<std::string>{});
    EXPECT_FALSE(IsFifo(Folder() + kFullName));
    EXPECT_EQ(Requests("", "GET", kFullName).size(), 1u);
  }

  std::vector<std::string> m_fifos;
  std::thread m_rescue;
  std::mutex m_rescueLock;
  std::condition_variable m_rescueCv;
  bool m_rescueStop = false;
};

// The local check reads the FIFO as an unreadable package: the download
// button, and the download replaces it.
TEST_F(SpecialFileTest, AFifoAtThePackagePathBeforeTheLocalCheckIsDownloadedOver) {
  StartPublisher();
  InstallEarlier("");
  PlantFifo(Folder() + kFullName);
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  EXPECT_TRUE(View(Wnd()).LocalPackageMd5().empty());
  ASSERT_TRUE(Click(L"btn_download"));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  ExpectInstalled();
  EXPECT_LT(TimedClose(), kCloseBound);
}

// Planted after the check, in the folder the player then chooses: the
// download removes it and installs.
TEST_F(SpecialFileTest, AFifoAtThePackagePathBeforeTheDownloadIsReplaced) {
  StartPublisher();
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  PlantFifo(Folder() + kFullName);
  AnswerBoxes(L"btnOk");
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_TRUE(Boxes().empty());
  ExpectInstalled();
  EXPECT_LT(TimedClose(), kCloseBound);
}

// A listed game file replaced by a FIFO counts as damaged and is downloaded in its place.
TEST_F(SpecialFileTest, AFifoAmongTheListedFilesOfARepairIsRepaired) {
  StartPublisher();
  InstallEarlier("1.0.0");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true));
  const std::string config = Folder() + "Data/config.txt";
  const std::string bytes = testsupport::ReadFile(VersionTree("1.0.0") + "/Data/config.txt");
  ASSERT_FALSE(bytes.empty());
  PlantFifo(config);
  AnswerBoxes(L"btnOk");
  PostMessage(Hwnd(), WM_START_REPAIR, 0, 0);
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const pipelinetest::Box& box : Boxes()) {
          if (box.text == Text(L"ASSET_REPAIR_DONE")) return true;
        }
        return false;
      },
      60000));
  ASSERT_EQ(View(Wnd()).RepairFiles().size(), 1u);
  EXPECT_EQ(View(Wnd()).RepairFiles()[0].file, "Data/config.txt");
  EXPECT_FALSE(IsFifo(config));
  EXPECT_TRUE(testsupport::ReadFile(config) == bytes);
  EXPECT_TRUE(WaitForButton(L"btn_startgame", true));
  EXPECT_LT(TimedClose(), kCloseBound);
}

}  // namespace
