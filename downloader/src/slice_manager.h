// One run's plan of slices, its temp file and its resume index: lay out or
// resume a plan, hand slices out, flush, verify and finish the file.
// Never talks to the network; it only detaches finished slices' handles.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "downloader/downloader.h"
#include "resume_index.h"

struct DownloaderContext;

namespace DOWNLOADER {

class Slice;
class TargetFile;

class SliceManager : public std::enable_shared_from_this<SliceManager> {
 public:
  SliceManager(DownloaderContext* context, std::string redirectUrl);
  virtual ~SliceManager();

  std::string indexFilePath() const;
  std::string tmpFilePath() const;

  // 0 = plan and open temp file come from the index; otherwise why not.
  Result loadIndex(int64_t fileSize, const std::string& contentMd5);
  Result createSlices(bool rangesAccepted);
  std::shared_ptr<Slice> nextSlice(bool releaseFinished, CURLM* multi);
  int64_t downloadedSize() const;
  void flush();
  bool saveIndex();
  Result finish(bool verifyFirst);
  Result verify(bool quiet);
  void clearSlices();
  void dump();
  // Detaches every slice's handle from `multi` (a plan dropped mid-run).
  void releaseAllHandles(CURLM* multi);
  // Deletes the temp file and the index (a complete file that failed its check).
  void discardFiles();

  // A copy of the plan, taken under the list lock (reporter threads).
  std::vector<std::shared_ptr<Slice>> slices() const;
  bool allFinished() const;
  int64_t fileSize() const { return m_fileSize.load(); }
  void setFileSize(int64_t size) { m_fileSize = size; }
  const std::string& contentMd5() const { return m_contentMd5; }
  void setContentMd5(const std::string& md5) { m_contentMd5 = md5; }
  const std::string& redirectUrl() const { return m_redirectUrl; }
  DownloaderContext* context() const { return m_context; }
  std::shared_ptr<TargetFile> targetFile() const;

 private:
  Result loadIndexBody(const DecodedResumeIndex& decoded, int64_t fileSize, const std::string& contentMd5);
  void closeTmp();
  // Seconds since 1970 on the context's clock (the system clock when it has none).
  int64_t nowSeconds() const;
  // Deletes the index file; true when no loadable index is left.
  bool removeIndex();

  std::string m_redirectUrl;
  std::atomic<int64_t> m_fileSize{-1};
  std::string m_contentMd5;
  std::string m_indexFilePath;
  std::vector<std::shared_ptr<Slice>> m_slices;
  std::shared_ptr<TargetFile> m_tmpFile;
  DownloaderContext* m_context;
  mutable std::mutex m_listMutex;  // before any slice's lock, never after
};

}  // namespace DOWNLOADER
