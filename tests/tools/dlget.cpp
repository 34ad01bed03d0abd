// dlget: downloads one URL into one file through libdownloader.so.
//
//   dlget [--threads N] [--slice auto|size:BYTES|count:N|direct] [--md5 HEX]
//         [--cache BYTES] [--speed BYTES_PER_S] [--ca FILE] [--retries N]
//         [--expire SECONDS] [--verbose] URL TARGET
//
// Prints the result code and its text; exits 0 only on SUCCESSED.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "downloader/downloader.h"

namespace {

// Status 2 keeps a wrong command line apart from a failed download, which exits with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: dlget [--threads N] [--slice auto|size:B|count:N|direct] [--md5 HEX] [--cache B]\n"
               "             [--speed B/s] [--ca FILE] [--retries N] [--expire S] [--verbose] URL TARGET\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  DOWNLOADER::Downloader d;
  std::string url, target;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the value of the current option and moves i past it, so the loop does not read the
    // value as an argument of its own. An option at the very end has no value and ends the program
    // with the usage text.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::exit(Usage());
      }
      return argv[++i];
    };
    if (arg == "--threads") {
      // atoi turns text that is not a number into 0, and the setter's result decides whether the
      // value stands.
      if (d.setThreadNum(std::atoi(next().c_str())) != DOWNLOADER::SUCCESSED) return Usage();
    } else if (arg == "--slice") {
      std::string v = next();
      // Starts as a failure, so a policy word that matches no branch ends in the usage text
      // without a setter call. The prefixes are cut off by length: "size:1048576" passes 1048576
      // and "count:8" passes 8.
      DOWNLOADER::Result r = DOWNLOADER::INVALID_SLICE_POLICY;
      if (v == "auto")
        r = d.setSlicePolicy(DOWNLOADER::SLICE_AUTO, 0);
      else if (v == "direct")
        r = d.setSlicePolicy(DOWNLOADER::SLICE_DIRECT, 0);
      else if (v.rfind("size:", 0) == 0)
        r = d.setSlicePolicy(DOWNLOADER::SLICE_FIXED_SIZE, std::atoll(v.c_str() + 5));
      else if (v.rfind("count:", 0) == 0)
        r = d.setSlicePolicy(DOWNLOADER::SLICE_FIXED_COUNT, std::atoll(v.c_str() + 6));
      if (r != DOWNLOADER::SUCCESSED) return Usage();
    } else if (arg == "--md5") {
      d.setHashVerifyPolicy(DOWNLOADER::VERIFY_ALWAYS, DOWNLOADER::HASH_MD5, next());
    } else if (arg == "--cache") {
      d.setDiskCacheSize(std::atoi(next().c_str()));
    } else if (arg == "--speed") {
      d.setMaxDownloadSpeed(std::atoi(next().c_str()));
    } else if (arg == "--ca") {
      d.setCAPath(next());
    } else if (arg == "--retries") {
      d.setFetchFileInfoRetryTimes(std::atoi(next().c_str()));
    } else if (arg == "--expire") {
      d.setTmpFileExpiredTime(std::atoi(next().c_str()));
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // Comes after the known options, so only an unknown one gets here; it also means that
      // neither URL nor TARGET can start with a dash.
      return Usage();
    } else if (url.empty()) {
      // The first bare word is the URL, the second the target, and a third is an error. Options
      // may stand before, between or after them.
      url = arg;
    } else if (target.empty()) {
      target = arg;
    } else {
      return Usage();
    }
  }
  if (url.empty() || target.empty()) return Usage();
  // Messages go to stderr, which leaves stdout to the single result line.
  auto print = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  if (verbose) d.setVerboseOutput(print);
  d.setErrorOutput(print);
  // get() delivers the final result code, which sets both the printed line and the exit status.
  DOWNLOADER::Result r = d.start(url, target, nullptr, nullptr, nullptr).get();
  std::printf("%d %s\n", static_cast<int>(r), DOWNLOADER::GetResultString(r));
  return r == DOWNLOADER::SUCCESSED ? 0 : 1;
}
