// Runs a URL list through CMultiDownloader: dlmulti <url-list> <out-folder>
// [concurrency=4] [attempts=4] [ca-file]. Each URL's file is saved under its last path
// segment. Exit 0 when the batch reports OK.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/tasks/multi_downloader.h"

// Turns each non-empty line of the list into a download item, hands the batch to CMultiDownloader
// and blocks the main thread until there is a result. The callbacks and the wait share code under
// lock, with -1 meaning that nothing has been reported yet. The batch result ends the wait, and so
// does the first item with a non-zero code, which is also printed. The downloader and then its
// queue, if it has one, are stopped before the exit status is derived from code.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dlmulti <url-list> <out-folder> [concurrency] [attempts] [ca-file]\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  std::vector<DownloadItem> items;
  for (std::string url; std::getline(list, url);) {
    if (url.empty()) continue;
    DownloadItem item;
    item.url = url;
    // For a/b/c.zip this keeps c.zip; without a slash, npos + 1 wraps to 0 and the whole line
    // becomes the name.
    item.savePath = std::string(argv[2]) + "/" + url.substr(url.find_last_of('/') + 1);
    items.push_back(item);
  }
  auto multi = std::make_shared<CMultiDownloader>();
  multi->concurrency = argc > 3 ? std::stoi(argv[3]) : 4;
  multi->attempts = argc > 4 ? std::stoi(argv[4]) : 4;
  if (argc > 5) multi->setCAPath(argv[5]);
  multi->connectedPredicate = [] { return true; };
  std::mutex lock;
  std::condition_variable done;
  int code = -1;
  multi->Start(
      items, nullptr, nullptr,
      [&](int c, const std::string&) {
        std::lock_guard<std::mutex> g(lock);
        code = c;
        done.notify_all();
      },
      [&](const DownloadItem& item, const tagDownloadItemResult& r) {
        if (r.code != 0) {
          std::fprintf(stderr, "%s: %d\n", item.url.c_str(), r.code);
          std::lock_guard<std::mutex> g(lock);
          code = r.code;
          done.notify_all();
        }
      },
      0);
  {
    std::unique_lock<std::mutex> g(lock);
    // The predicate covers a callback that ran before this wait began, as well as spurious
    // wake-ups.
    done.wait(g, [&] { return code != -1; });
  }
  multi->Stop();
  if (auto q = multi->queue()) q->Stop();
  return code == 0 ? 0 : 1;
}
