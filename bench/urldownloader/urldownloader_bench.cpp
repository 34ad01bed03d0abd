// Benchmark of the resumable single-file downloader: wall time against
// `curl -s -o` for the same 512 MiB file from nginx on loopback (plain and
// HTTPS, median of 5, target on tmpfs), accuracy of a 2048 KB/s limit on
// 20 MiB, and peak memory of one download (/usr/bin/time -v). Ratios last.
//
//   urldownloader_bench                       the whole run
//   urldownloader_bench --one <url> <path> [ca.pem]
//                                             one download (measured for memory,
//                                             or profiled against another server);
//                                             without ca.pem, the system CA store
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/curlbase.h"
#include "foundation/utils.h"
#include "gamelauncher/common/netsettings.h"
#include "gamelauncher/common/urldownloadercurl.h"
#include "tests/support/nginx_fixture.h"
#include "tests/support/test_pki.h"

// Times the in-process downloader and a spawned curl in turn on the same nginx file, first plain
// and then over HTTPS, and turns the medians into ratios. It then times a rate-limited download
// and starts this same program again in its --one mode to read the peak memory of a single
// transfer. All transfers of the whole run write to one target path, which is removed between
// them, and nginx has to stay up until the memory child has ended. The summary figures are printed
// last, after the servers and folders are gone.
extern char** environ;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program by its full path, since posix_spawn does not search PATH, and waits for it.
// Standard output is discarded; standard error goes to stderrFile when one is given. Returns the
// exit code, or -1 when the spawn fails or a signal ends the child, because the initial status of
// -1 does not count as a normal exit.
int Run(std::vector<std::string> args, const std::string& stderrFile = "") {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which is a by-value copy and outlives the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stderrFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sorts its own copy, so the caller's order is kept. The input must not be empty; five values give
// index 2, the true middle.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Removes what an earlier run left at the path first, so that the downloader does not find a
// finished file there. The timed runs pass 0 for kbps, the limit run 2048.
bool Ours(const std::string& url, const std::string& path, int64_t kbps) {
  fs::remove(path);
  UrlDownloaderCURL downloader;
  return downloader.Download(Utf8ToUnicode(url), Utf8ToUnicode(path), kbps);
}

}  // namespace

int main(int argc, char** argv) {
  // One download does no PKI work of its own, so it can be paired against curl from outside.
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--one") {
    SetNetSettings({argc == 5 ? argv[4] : "", "", ""});
    return Ours(argv[2], argv[3], 0) ? 0 : 1;
  }
  const testsupport::TestPki& pki = testsupport::GetTestPki();
  SetNetSettings({pki.caCert, "", ""});

  // The process id in both folder names keeps simultaneous runs apart.
  const std::string root = (fs::temp_directory_path() / ("varnel-bench-www-" + std::to_string(getpid()))).string();
  const std::string shm = "/dev/shm/varnel-bench-" + std::to_string(getpid());
  fs::create_directories(root);
  fs::create_directories(shm);
  const size_t bigSize = 512u << 20;
  {
    std::ofstream out(root + "/big.bin", std::ios::binary);
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::vector<char> block(1 << 20);
    // bigSize is an exact multiple of the 1 MiB block, so 512 rounds end precisely at the size
    // checked after each download.
    for (size_t done = 0; done < bigSize; done += block.size()) {
      random.read(block.data(), static_cast<std::streamsize>(block.size()));
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Closing flushes the stream's buffer, so the copy below sees the whole file.
    out.close();
    fs::copy_file(root + "/big.bin", root + "/limit.bin");
    // Cuts the copy to its first 20 MiB, which at 2048 KB/s takes about 10 seconds.
    fs::resize_file(root + "/limit.bin", 20u << 20);
  }
  testsupport::NginxFixture nginx(root);
  if (!nginx.Start()) {
    fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }
  const std::string curl = "/usr/bin/curl";
  const std::string target = shm + "/out.bin";
  double ratios[2] = {0, 0};
  const char* names[2] = {"plain", "https"};
  for (int scheme = 0; scheme < 2; ++scheme) {
    const std::string url = scheme == 0 ? nginx.PlainUrl("/big.bin") : nginx.Url("/big.bin");
    std::vector<double> oursTimes, curlTimes;
    for (int i = 0; i < 5; ++i) {
      auto start = std::chrono::steady_clock::now();
      // A download that reports success but leaves a file of another size also ends the run.
      if (!Ours(url, target, 0) || fs::file_size(target) != bigSize) {
        fprintf(stderr, "download failed: %s\n", url.c_str());
        return 1;
      }
      oursTimes.push_back(Seconds(start));
      fs::remove(target);
      start = std::chrono::steady_clock::now();
      // The CA option is passed for the plain URL too, where curl has no certificate to check.
      if (Run({curl, "-s", "--cacert", pki.caCert, "-o", target, url}) != 0) {
        fprintf(stderr, "curl failed: %s\n", url.c_str());
        return 1;
      }
      curlTimes.push_back(Seconds(start));
      fs::remove(target);
    }
    // Below 1 means that this downloader was faster: 0.60 s against 0.50 s gives 1.2.
    ratios[scheme] = Median(oursTimes) / Median(curlTimes);
    printf("%s: ours %.2f s, curl %.2f s (median of 5, 512 MiB)\n", names[scheme], Median(oursTimes),
           Median(curlTimes));
  }

  auto start = std::chrono::steady_clock::now();
  Ours(nginx.PlainUrl("/limit.bin"), target, 2048);
  // 20 MiB is 20480 KB, so a transfer of 10.5 s gives about 1950 KB/s and an accuracy of 0.952
  // below.
  const double achieved = (20.0 * 1024) / Seconds(start);
  fs::remove(target);
  printf("limit 2048 KB/s on 20 MiB: achieved %.0f KB/s\n", achieved);

  long peakKb = -1;
  char self[4096];
  // readlink writes no terminating null, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n > 0 && access("/usr/bin/time", X_OK) == 0) {
    self[n] = '\0';
    const std::string report = shm + "/time.txt";
    // A fresh process is measured because this one's peak would include the earlier downloads and
    // the setup. The time tool reports on standard error, hence the report file.
    Run({"/usr/bin/time", "-v", self, "--one", nginx.Url("/big.bin"), target, pki.caCert}, report);
    std::ifstream in(report);
    std::string line;
    while (std::getline(in, line)) {
      // The figure follows the last colon of the line, and stol skips the space before it.
      if (line.find("Maximum resident set size") != std::string::npos)
        peakKb = std::stol(line.substr(line.rfind(':') + 1));
    }
  }
  nginx.Stop();
  // With an error code, a failed removal does not throw and the results are still printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::remove_all(shm, ec);

  printf("peak RSS of one HTTPS download: %.1f MB (target < 30 MB)\n", peakKb / 1024.0);
  printf("limit accuracy achieved/limit: %.3f (target 0.85-1.05)\n", achieved / 2048);
  printf("wall ratio ours/curl plain: %.3f (target <= 1.3)\n", ratios[0]);
  printf("wall ratio ours/curl https: %.3f (target <= 1.3)\n", ratios[1]);
  return 0;
}
