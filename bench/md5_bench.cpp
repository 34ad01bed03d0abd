// MD5 throughput: our Md5::UpdateFromStream against `openssl md5` over the
// same 512 MiB file of random bytes, page cache warm, best of 3 each.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/md5.h"

extern char** environ;

namespace {

// 512 << 20 is 536,870,912 bytes, a whole number of the 1 MiB chunks written below, so the file
// comes out at exactly this size.
constexpr size_t kFileBytes = size_t{512} << 20;
constexpr int kRuns = 3;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The seed is fixed, so each invocation writes the same bytes and the printed digest can be
// compared between runs. The seed must not be zero, because xorshift would then produce only
// zeros.
bool WriteRandomFile(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> chunk((size_t{1} << 20) / sizeof(uint64_t));
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (size_t written = 0; written < kFileBytes && out; written += chunk.size() * sizeof(uint64_t)) {
    for (uint64_t& word : chunk) {  // xorshift64*
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      word = state * 0x2545f4914f6cdd1dull;
    }
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(chunk.size() * sizeof(uint64_t)));
  }
  return static_cast<bool>(out);
}

// Runs `openssl md5 <path>` with its output discarded; false when it fails.
bool RunOpensslMd5(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output is redirected; openssl's error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("openssl"), const_cast<char*>("md5"), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns the error number itself instead of setting errno.
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // Death by a signal counts as failure, as does a nonzero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  std::string base = (std::filesystem::temp_directory_path() / "md5-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so base names the real folder from here on.
  if (mkdtemp(base.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = base + "/random.bin";
  int result = 1;
  // Runs once; the loop exists so that break can leave early and still reach the cleanup below.
  do {
    if (!WriteRandomFile(path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      break;
    }
    // Warm the page cache so both sides read from memory.
    if (!RunOpensslMd5(path)) {
      std::fprintf(stderr, "openssl md5 failed\n");
      break;
    }
    double ours = 1e9;
    std::string digest;
    for (int run = 0; run < kRuns; ++run) {
      std::ifstream stream(path, std::ios::binary);
      // Each run needs a fresh stream and hash state. Both are set up before the clock starts, so
      // only reading, hashing and producing the digest are timed.
      Md5 md5;
      auto start = std::chrono::steady_clock::now();
      md5.UpdateFromStream(stream);
      digest = md5.HexDigest();
      ours = std::min(ours, Seconds(start));
    }
    double openssl = 1e9;
    for (int run = 0; run < kRuns; ++run) {
      // This time also covers starting the openssl process and waiting for its exit, which our
      // side does not pay.
      auto start = std::chrono::steady_clock::now();
      if (!RunOpensslMd5(path)) break;
      openssl = std::min(openssl, Seconds(start));
    }
    std::printf("ours: %.3f s (%s), openssl md5: %.3f s, 512 MiB, best of %d\n", ours, digest.c_str(), openssl, kRuns);
    // Below 1 means ours is faster: 0.9 s against 1.2 s prints 0.75.
    std::printf("md5 time ratio ours/openssl: %.2f\n", ours / openssl);
    result = 0;
  } while (false);
  std::error_code ec;
  // With the error_code overload, a failed cleanup neither throws nor changes the exit status.
  std::filesystem::remove_all(base, ec);
  return result;
}
