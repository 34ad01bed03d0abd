// One run's plan of slices over its temp file (see slice_manager.h).
#include "slice_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "context.h"
#include "file_util.h"
#include "log.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "resume_index.h"
#include "slice.h"
#include "target_file.h"

namespace DOWNLOADER {

namespace {

// Only SLICE_AUTO uses these two. A file of exactly 15 MiB stays one slice because the test is a
// strict greater-than; a file of 25 MiB is cut into 10, 10 and 5 MiB.
const int64_t kAutoSliceSize = 10485760;    // 10 MiB
const int64_t kAutoSingleLimit = 15728640;  // 15 MiB
// 10 TiB in the automatic 10 MiB slices; the index then takes about 60 MiB.
const int64_t kMaxSlices = int64_t(1) << 20;

// Copy, fsync, unlink: the rename fallback across file systems.
bool CopyAcross(const std::string& from, const std::string& to) {
  // The source is only read here and is unlinked after the final rename has succeeded, so a failed
  // copy leaves the temp file in place for another try.
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  // The copy grows under a side name in the target's own directory, so the closing rename stays on
  // one file system and the target name never shows a half-written file.
  std::string partial = to + ".copy";
  int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write() may take fewer bytes than it was offered, so the rest is offered again from off. A
    // break in here leaves only the inner loop; the check of ok after it ends the copy.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out, buffer.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  // The data is forced to disk before the rename gives it the target's name. close() stands on the
  // left of its && so that it runs even after a failure, and its own error still counts.
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  ok = ::close(out) == 0 && ok;
  int savedErrno = errno;
  if (ok && ::rename(partial.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  ::unlink(partial.c_str());
  errno = savedErrno;
  return false;
}

}  // namespace

// The context is kept as a raw pointer and read by nearly every method, so it must outlive the
// manager. The index path is fixed here, from the target path as it stands now.
SliceManager::SliceManager(DownloaderContext* context, std::string redirectUrl)
    : m_redirectUrl(std::move(redirectUrl)), m_context(context) {
  m_indexFilePath = indexFilePath();
}

// The manager drops only its own references: a slice or temp file that someone still holds through
// slices() or targetFile() lives on. Nothing is flushed by this body; flush() or finish() has to
// come first.
SliceManager::~SliceManager() {
  std::lock_guard<std::mutex> lock(m_listMutex);
  m_slices.clear();
  m_tmpFile.reset();
}

int64_t SliceManager::nowSeconds() const {
  const platform::Clock& clock = m_context->clock != nullptr ? *m_context->clock : platform::Clock::System();
  return clock.UtcMillis() / 1000;
}

std::string SliceManager::indexFilePath() const { return m_context->targetFilePath + ".dlindex"; }

std::string SliceManager::tmpFilePath() const { return m_context->targetFilePath + ".tmp"; }

std::shared_ptr<TargetFile> SliceManager::targetFile() const { return m_tmpFile; }

// The copied pointers keep the slices alive after the lock is gone, even if the plan is replaced
// meanwhile. flush(), saveIndex(), finish() and dump() go through here, so none of them may be
// called with m_listMutex held: it is not recursive.
std::vector<std::shared_ptr<Slice>> SliceManager::slices() const {
  std::lock_guard<std::mutex> lock(m_listMutex);
  return m_slices;
}

bool SliceManager::allFinished() const {
  std::lock_guard<std::mutex> lock(m_listMutex);
  for (const auto& slice : m_slices) {
    if (!slice->isFinished()) return false;
  }
  return true;
}

// Closes the stream but keeps the object, so a late writeAt() on it stores nothing and returns 0.
// Repeated calls are harmless, since closing a closed TargetFile returns at once.
void SliceManager::closeTmp() {
  if (!m_tmpFile) return;
  std::lock_guard<std::recursive_mutex> lock(m_tmpFile->mutex());
  m_tmpFile->close();
}

// Reads the whole index into memory, decodes it and leaves the judgement to loadIndexBody(). An
// unreadable field or any other standard exception thrown there comes back as INVALID_INDEX_FORMAT
// instead of reaching the caller.
Result SliceManager::loadIndex(int64_t fileSize, const std::string& contentMd5) {
  FILE* file = OpenFileUtf8(m_indexFilePath, "rb");
  if (file == nullptr) return OPEN_INDEX_FILE_FAILED;
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  DecodedResumeIndex decoded;
  if (!DecodeResumeIndex(bytes, decoded)) return INVALID_INDEX_FORMAT;
  try {
    return loadIndexBody(decoded, fileSize, contentMd5);
  } catch (const std::exception& e) {
    DownloaderLog(m_context->errorOutput, "[downloader] Load exist slice exception: %s.",
                  e.what() != nullptr ? e.what() : "");
  }
  // The exception may come after the plan was published, for example from an allocation in dump(),
  // so the plan and the temp file are dropped together.
  std::lock_guard<std::mutex> lock(m_listMutex);
  m_slices.clear();
  m_tmpFile.reset();
  return INVALID_INDEX_FORMAT;
}

// The checks run from cheap to costly: recorded values first, then the plan, then the temp file
// itself. Members are set only after the last check, so a refused index leaves the manager's plan,
// size and md5 as they were.
Result SliceManager::loadIndexBody(const DecodedResumeIndex& decoded, int64_t fileSize, const std::string& contentMd5) {
  const LogOutput& errorOut = m_context->errorOutput;
  const ResumeIndex& index = decoded.index;
  // Each field is checked in turn; one that could not be read fails the load
  // when its turn comes, as a reader error.
  auto require = [&decoded](ResumeIndexField field) {
    if (!decoded.has(field)) throw std::runtime_error(decoded.error);
  };

  require(ResumeIndexField::kUpdateTime);
  const int64_t updateTime = index.updateTime;
  const int64_t now = nowSeconds();
  // A negative limit turns expiry off. An age equal to the limit still passes, and an update time
  // in the future gives a negative age, which passes too.
  if (m_context->tmpFileExpiredTime >= 0) {
    // An age too large for int64 is older than any limit.
    int64_t age = 0;
    if (__builtin_sub_overflow(now, updateTime, &age) || age > m_context->tmpFileExpiredTime) return TMP_FILE_EXPIRED;
  }
  require(ResumeIndexField::kFileSize);
  const int64_t indexSize = index.fileSize;
  if (indexSize != fileSize) {
    DownloaderLog(errorOut, "[downloader] File size has changed, tmp file expired: %lld -> %lld.",
                  static_cast<long long>(indexSize), static_cast<long long>(fileSize));
    return TMP_FILE_EXPIRED;
  }
  require(ResumeIndexField::kContentMd5);
  const std::string& indexMd5 = index.contentMd5;
  // Hex digits may differ in case between servers and runs, so both sides are lowered before the
  // comparison. Without contentMd5Check a changed md5 is accepted, and the new one is stored
  // below.
  if (m_context->contentMd5Check && platform::AsciiLower(indexMd5) != platform::AsciiLower(contentMd5)) {
    DownloaderLog(errorOut, "[downloader] Content md5 has changed, tmp file expired: %s -> %s.", indexMd5.c_str(),
                  contentMd5.c_str());
    return TMP_FILE_EXPIRED;
  }
  require(ResumeIndexField::kTmpFilePath);
  const std::string& tmpPath = index.tmpFilePath;
  if (tmpPath.empty()) return TMP_FILE_CANNOT_RW;
  // The index is only trusted to describe our own temp file, never another path.
  if (tmpPath != tmpFilePath()) {
    DownloaderLog(errorOut, "[downloader] Index names another temp file: %s.", tmpPath.c_str());
    return INVALID_INDEX_FORMAT;
  }
  if (::access(tmpPath.c_str(), R_OK | W_OK) != 0) return TMP_FILE_CANNOT_RW;

  // Check the recorded plan before trusting it: sorted, contiguous, covering
  // [0, size-1] exactly, with 0 <= capacity <= length for every slice.
  require(ResumeIndexField::kSlices);
  using Entry = ResumeIndexSlice;
  std::vector<Entry> sorted = index.slices;
  // Sorting by begin lets one pass find gaps, overlaps and duplicates: each slice has to start
  // where the previous one ended. Two entries with the same begin fail at the second.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.begin < b.begin; });
  bool planOk = !sorted.empty() && fileSize > 0;
  int64_t expectedBegin = 0;
  for (size_t i = 0; planOk && i < sorted.size(); ++i) {
    const Entry& e = sorted[i];
    const bool last = i + 1 == sorted.size();
    const int64_t end = e.end == -1 ? fileSize - 1 : e.end;
    // For 100 bytes, [0,49] and [50,-1] pass: the open end counts as 99, and expectedBegin moves
    // from 0 to 50. With [0,49] and [60,-1] the second begin is not 50 and the plan is refused.
    // The order matters: the capacity is compared with the length only once begin and end are
    // known to be sound.
    if (e.begin != expectedBegin || (e.end == -1 && !last) || end < e.begin || end > fileSize - 1 || e.capacity < 0 ||
        e.capacity > end - e.begin + 1 || (last && end != fileSize - 1)) {
      planOk = false;
    }
    expectedBegin = end + 1;
  }
  if (!planOk) {
    DownloaderLog(errorOut, "[downloader] Index slices do not cover the file of %lld bytes.",
                  static_cast<long long>(fileSize));
    return INVALID_INDEX_FORMAT;
  }

  // This object stays local until every check has passed; an early return or an exception destroys
  // it, and its destructor closes the file.
  auto tmp = std::make_shared<TargetFile>(tmpPath);
  if (!tmp->open()) return OPEN_TMP_FILE_FAILED;
  int64_t tmpSize;
  {
    std::lock_guard<std::recursive_mutex> lock(tmp->mutex());
    tmpSize = tmp->size();
  }
  // createSlices() makes the temp file at full size from the start, so its length says nothing
  // about progress, but a different length means it is not the file this plan was made for.
  if (tmpSize != fileSize) return TMP_FILE_SIZE_ERROR;
  require(ResumeIndexField::kRedirectUrl);
  const std::string& indexRedirect = index.redirectUrl;
  if (m_context->redirectedUrlCheck && indexRedirect != m_redirectUrl) return REDIRECT_URL_DIFFERENT;

  std::vector<std::shared_ptr<Slice>> rebuilt;
  // shared_from_this() works only when a shared_ptr already owns the manager. The slices store it
  // as a weak_ptr, so plan and manager do not keep each other alive.
  auto self = shared_from_this();
  int32_t number = 1;
  for (const Entry& e : sorted) rebuilt.push_back(std::make_shared<Slice>(number++, e.begin, e.end, e.capacity, self));
  {
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_slices = std::move(rebuilt);
    m_tmpFile = tmp;
  }
  m_contentMd5 = contentMd5;
  m_fileSize = fileSize;
  DownloaderLog(m_context->verboseOutput, "[downloader] Load exist slice success.");
  // Called after the lock's scope has closed, because dump() takes m_listMutex again through
  // slices().
  dump();
  return SUCCESSED;
}

// Starts from nothing: the old plan, index and temp file go, and a new file and plan take their
// place. The new plan is published only once the file exists, so after a failure the manager holds
// no slices and no temp file.
Result SliceManager::createSlices(bool rangesAccepted) {
  {
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_slices.clear();
    m_tmpFile.reset();
  }
  const std::string tmpPath = tmpFilePath();
  auto tmp = std::make_shared<TargetFile>(tmpPath);
  const int64_t size = m_fileSize.load();
  // Without a known size or range support the file cannot be split, and the plan becomes a single
  // open-ended slice.
  const bool sliced = size != -1 && rangesAccepted;
  const int64_t policyValue = m_context->slicePolicyValue;
  int64_t sliceSize = 0;
  if (sliced) {
    switch (m_context->slicePolicy) {
      case SLICE_AUTO:
        sliceSize = size > kAutoSingleLimit ? kAutoSliceSize : size;
        break;
      case SLICE_FIXED_SIZE:
        sliceSize = policyValue;
        break;
      case SLICE_FIXED_COUNT:
        // More slices than bytes gives one-byte slices rather than none.
        if (policyValue > 0) sliceSize = std::max<int64_t>(size / policyValue, 1);
        break;
      default:
        break;
    }
    // A size from a server can ask for more slices than a plan (and its
    // index, rewritten every two seconds) can hold: refused before any file
    // is touched.
    if (sliceSize > 0 && size > 0 && size / sliceSize >= kMaxSlices) {
      DownloaderLog(m_context->errorOutput, "[downloader] File size %lld needs too many slices of %lld bytes.",
                    static_cast<long long>(size), static_cast<long long>(sliceSize));
      return CREATE_TARGET_FILE_FAILED;
    }
  }
  // The old index goes before the temp file is cut: an index must never
  // outlive the bytes it describes. The next flush writes this plan's.
  if (!removeIndex()) {
    DownloaderLog(m_context->errorOutput, "[downloader] Remove index file failed.");
    return CREATE_TARGET_FILE_FAILED;
  }
  // The temp file is cut anyway: a link, a special file or a second name
  // planted there is removed, never followed or cut through.
  struct stat planted {};
  if (::lstat(tmpPath.c_str(), &planted) == 0 && !S_ISDIR(planted.st_mode) &&
      (!S_ISREG(planted.st_mode) || planted.st_nlink > 1)) {
    ::unlink(tmpPath.c_str());
  }
  FILE* file;
  // Cleared so that the code logged on failure does not come from an earlier call.
  errno = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(tmp->mutex());
    // With an unknown size (-1) or an empty file there is no length to set in advance.
    file = size > 0 ? CreateFileWithSize(tmpPath, size) : CreateEmptyFile(tmpPath);
    if (file != nullptr) tmp->attach(file);
  }
  if (file == nullptr) {
    DownloaderLog(m_context->errorOutput,
                  "[downloader] create temp file failed,code=%d, path=%s, origin_file_size_=%lld", errno,
                  tmpPath.c_str(), static_cast<long long>(size));
    return CREATE_TARGET_FILE_FAILED;
  }

  std::vector<std::shared_ptr<Slice>> plan;
  auto self = shared_from_this();
  if (!sliced) {
    plan.push_back(std::make_shared<Slice>(0, 0, -1, 0, self));
  } else {
    if (sliceSize > 0) {
      const int64_t last = size - 1;
      int64_t begin = 0;
      for (int32_t n = 0; begin <= last; ++n) {
        // begin + sliceSize - 1 can pass INT64_MAX near the end of a huge file.
        int64_t end = last - begin < sliceSize ? last : begin + sliceSize - 1;
        // The last slice takes whatever is left. With 11 bytes and a fixed count of 4, sliceSize
        // is 2: slices 0 to 3 cover bytes 0-7, and slice 4 starts at 8 and runs to the end with 3
        // bytes. The last slice is stored with end -1, which loadIndexBody() accepts only in that
        // place.
        bool isLast = end >= last || (m_context->slicePolicy == SLICE_FIXED_COUNT && n == policyValue);
        if (isLast) {
          plan.push_back(std::make_shared<Slice>(n, begin, -1, 0, self));
          break;
        }
        plan.push_back(std::make_shared<Slice>(n, begin, end, 0, self));
        begin = end + 1;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_slices = std::move(plan);
    m_tmpFile = tmp;
  }
  dump();
  return SUCCESSED;
}

// Hands out the first waiting slice, or null when none is left. Choosing it and marking it kTaken
// happen under one lock, so two callers cannot get the same slice.
std::shared_ptr<Slice> SliceManager::nextSlice(bool releaseFinished, CURLM* multi) {
  std::lock_guard<std::mutex> lock(m_listMutex);
  std::shared_ptr<Slice> chosen;
  const bool release = releaseFinished && multi != nullptr;
  for (const auto& slice : m_slices) {
    if (slice->isFinished()) {
      if (release) {
        // The order matters: the handle leaves the multi first so that its transfer delivers no
        // more data, then the cache is written out, and only then is its memory given up.
        slice->releaseHandle(multi);
        slice->flush();
        slice->releaseCache();
      }
      continue;
    }
    if (!chosen && slice->status() == Slice::kWaiting) {
      chosen = slice;
      slice->setStatus(Slice::kTaken);
      // In release mode the walk stops at the slice it hands out; finished slices further along
      // are dealt with by a later call.
      if (release) break;
    }
  }
  return chosen;
}

void SliceManager::releaseAllHandles(CURLM* multi) {
  std::lock_guard<std::mutex> lock(m_listMutex);
  for (const auto& slice : m_slices) slice->releaseHandle(multi);
}

int64_t SliceManager::downloadedSize() const {
  std::lock_guard<std::mutex> lock(m_listMutex);
  int64_t sum = 0;
  // doneBytes() reads capacity and cache together under the slice's lock, so bytes moving from
  // cache to file are not counted twice or missed. The slices are read one after another, so the
  // sum is not a single instant.
  for (const auto& slice : m_slices) sum += slice->doneBytes();
  return sum;
}

void SliceManager::flush() {
  DownloaderLog(m_context->verboseOutput, "[downloader] Start flushing cache to disk.");
  // Slices before index: the index records what has reached the file, so saving it first would
  // leave out the bytes written here.
  for (const auto& slice : slices()) slice->flush();
  if (!saveIndex()) DownloaderLog(m_context->errorOutput, "[downloader] Flush index file failed.");
}

bool SliceManager::saveIndex() {
  if (m_indexFilePath.empty()) return false;
  std::string bytes;
  try {
    ResumeIndex index;
    index.contentMd5 = m_contentMd5;
    index.fileSize = m_fileSize.load();
    index.redirectUrl = m_redirectUrl;
    // Only capacity() is recorded, not cached(): bytes still in memory are lost with the process
    // and must be fetched again on resume.
    for (const auto& slice : slices()) index.slices.push_back({slice->begin(), slice->end(), slice->capacity()});
    index.tmpFilePath = m_tmpFile ? m_tmpFile->path() : tmpFilePath();
    index.updateTime = nowSeconds();
    index.url = m_context->url;
    bytes = EncodeResumeIndex(index);
  } catch (const std::exception&) {
    return false;
  }
  // Written aside and renamed over the index, so a save cut short never
  // leaves a partial index. The URL may carry an access token: owner only.
  const std::string partPath = m_indexFilePath + ".part";
  ::unlink(partPath.c_str());  // a link planted there is removed, never followed
  FILE* file = CreatePrivateFileUtf8(partPath);
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fflush() and fclose() stand on the left so they run whatever happened before, and the stream
  // is always closed. The rename has ok on the left instead, so an incomplete part file never
  // replaces the index.
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  ok = ok && ::rename(partPath.c_str(), m_indexFilePath.c_str()) == 0;
  if (!ok) ::unlink(partPath.c_str());
  return ok;
}

// Turns the temp file into the target: flush, save the index, check if asked, close, rename, and
// drop the index last. Until the rename succeeds the index stays beside the temp file, except
// where a failed check discards both.
Result SliceManager::finish(bool verifyFirst) {
  DownloaderLog(m_context->verboseOutput, "[downloader] Start flushing cache to disk.");
  bool flushFailed = false;
  for (const auto& slice : slices()) {
    // One failed slice does not stop the others, and the index is saved before the failure is
    // returned, so a later run can resume from all that was written.
    if (!slice->flush()) flushFailed = true;
  }
  if (!saveIndex()) DownloaderLog(m_context->errorOutput, "[downloader] Flush index file failed.");
  if (flushFailed) {
    closeTmp();
    return FLUSH_TMP_FILE_FAILED;
  }
  if (verifyFirst) {
    Result verified = verify(false);
    if (verified != SUCCESSED) {
      closeTmp();
      // A complete file that fails its check is wrong on disk: resuming it
      // would only fail again. A stopped hash is not a verdict.
      bool cancelled = m_context->stopRequested();
      // A hash mismatch always discards the files. A hash that could not be calculated discards
      // them only when no stop was requested; a stopped run keeps both files for resuming.
      if (verified == HASH_VERIFY_NOT_PASS || (verified == CALCULATE_HASH_FAILED && !cancelled)) discardFiles();
      return verified;
    }
  }
  const std::string tmpPath = tmpFilePath();
  const std::string target = m_context->targetFilePath;
  int renameErrno = 0;
  bool renamed;
  if (m_tmpFile) {
    // Held across close and rename so that no slice can write in between. close() locks the same
    // mutex again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_tmpFile->mutex());
    m_tmpFile->close();
    renamed = ::rename(tmpPath.c_str(), target.c_str()) == 0;
    if (!renamed && errno == EXDEV) renamed = CopyAcross(tmpPath, target);
    if (!renamed) renameErrno = errno;
  } else {
    renamed = ::rename(tmpPath.c_str(), target.c_str()) == 0 || (errno == EXDEV && CopyAcross(tmpPath, target));
    if (!renamed) renameErrno = errno;
  }
  if (!renamed) {
    DownloaderLog(m_context->errorOutput, "[downloader] Rename file failed, GLE: %u, %s => %s.",
                  static_cast<unsigned>(renameErrno), tmpPath.c_str(), target.c_str());
    closeTmp();
    return RENAME_TMP_FILE_FAILED;
  }
  // The target is already in place, so a leftover index is logged but does not turn success into
  // failure. It cannot be resumed from while the temp file it names is gone.
  if (m_indexFilePath.empty() || ::unlink(m_indexFilePath.c_str()) != 0) {
    DownloaderLog(m_context->errorOutput, "[downloader] Remove index file failed.");
  }
  closeTmp();
  return SUCCESSED;
}

void SliceManager::discardFiles() {
  closeTmp();
  removeIndex();  // index first: never one without its bytes
  ::unlink(tmpFilePath().c_str());
}

// An index that was not there counts as removed, so a first run passes.
bool SliceManager::removeIndex() {
  if (m_indexFilePath.empty() || ::unlink(m_indexFilePath.c_str()) == 0 || errno == ENOENT) return true;
  // Something that is not a regular file is never loaded as an index.
  struct stat st {};
  return ::lstat(m_indexFilePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

void SliceManager::clearSlices() {
  std::lock_guard<std::mutex> lock(m_listMutex);
  m_tmpFile.reset();
  m_slices.clear();
}

void SliceManager::dump() {
  std::string text;
  // The place in the list, not the slice's own index(): loadIndexBody() numbers slices from 1,
  // createSlices() from 0.
  int position = 0;
  for (const auto& slice : slices()) {
    char line[256];
    if (slice->end() == -1) {
      std::snprintf(line, sizeof(line), "<%d> [%lld~%lld] (*), Disk: %lld, Buffer: %lld\r\n", position,
                    static_cast<long long>(slice->begin()), static_cast<long long>(slice->end()),
                    static_cast<long long>(slice->capacity()), static_cast<long long>(slice->cached()));
    } else {
      std::snprintf(line, sizeof(line), "<%d> [%lld~%lld] (%lld), Disk: %lld, Buffer: %lld\r\n", position,
                    static_cast<long long>(slice->begin()), static_cast<long long>(slice->end()),
                    static_cast<long long>(slice->end() - slice->begin()), static_cast<long long>(slice->capacity()),
                    static_cast<long long>(slice->cached()));
    }
    text += line;
    ++position;
  }
  DownloaderLog(m_context->verboseOutput, "%s", text.c_str());
}

}  // namespace DOWNLOADER
