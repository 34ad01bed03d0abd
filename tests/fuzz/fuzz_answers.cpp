// Readers of what the services answer: the version answer, the repair list,
// the launcher-information answer and the network-check configuration after
// it was deciphered.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/utils.h"
#include "gamelauncher/answers/gameveroperator.h"
#include "gamelauncher/answers/launcherinforeply.h"
#include "gamelauncher/answers/nettryconfig.h"
#include "gamelauncher/answers/servergameinfo.h"
#include "platform/jsonread.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/repairlist_reference.h"

namespace fuzz {

namespace {

// The explicit size keeps zero bytes inside the input; building from the pointer alone would cut
// the text at the first one.
std::string Text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

}  // namespace

// A refused answer ends here with 0, as any bytes are allowed. For an accepted one the sizes are
// checked as well, and abort turns a bad value into a crash that the fuzzer reports and the replay
// test fails on.
int VersionAnswer(const uint8_t* data, size_t size) {
  ServerGameInfo info;
  bool codePresent = false, noData = false;
  std::string message;
  Json::Value root;
  if (!ReadPkgVerCheckReply(Text(data, size), info, codePresent, message, root, noData)) return 0;
  // What the package choice does with the sizes next.
  std::vector<std::string> sizes = {info.packageSize, info.packageUncompressSize, info.launcherSize};
  for (const DiffPackageInfo& diff : info.diffPackages) {
    sizes.push_back(diff.diffPackageSize);
    sizes.push_back(diff.diffPackageUncompressSize);
  }
  for (const std::string& text : sizes) {
    // Each size must survive a trip through double without turning negative. A double holds 53
    // bits exactly, so a value such as 9223372036854775807 would round up to 2^63, which int64_t
    // cannot hold.
    const double asDouble = static_cast<double>(ParseSizeText(text));
    if (static_cast<int64_t>(asDouble) < 0) std::abort();
  }
  return 0;
}

// Reads the same bytes twice, once through the file reader and once through the reference reader,
// and aborts on any difference. XDG_DATA_HOME must be set beforehand, since a std::string cannot
// be built from a null getenv result.
int RepairList(const uint8_t* data, size_t size) {
  const std::string folder = std::string(getenv("XDG_DATA_HOME")) + "/";
  const std::string path = folder + "version_files.json";
  {
    // The inner block closes the stream, so the bytes are flushed to disk before the reader opens
    // the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CGameVerOperator reader;
  // The reference read below gets the same folder and both addresses; otherwise the local paths
  // and URLs would differ for every entry.
  reader.SetConfig({folder + "game/", "https://cdn.test/files", "https://mirror.test/files"});
  std::vector<VersionFileInfo> files;
  int64_t total = 0;
  std::string version;
  const bool ok = reader.ReadVersionFiles(Utf8ToUnicode(path), files, total, version);
  // The streamed read takes and refuses what the whole-text read did.
  std::vector<VersionFileInfo> whole;
  int64_t wholeTotal = 0;
  std::string wholeVersion;
  const bool wholeOk =
      testsupport::ReferenceReadVersionFiles(Text(data, size), folder + "game/", "https://cdn.test/files",
                                             "https://mirror.test/files", whole, wholeTotal, wholeVersion);
  // Totals, versions and counts must agree even when both readers refuse, so what a failed read
  // leaves behind is compared too. Equal counts are also what lets the loop index both lists with
  // one i.
  if (ok != wholeOk || total != wholeTotal || version != wholeVersion || files.size() != whole.size()) std::abort();
  for (size_t i = 0; i < files.size(); ++i) {
    const VersionFileInfo& a = files[i];
    const VersionFileInfo& b = whole[i];
    if (a.localPath != b.localPath || a.size != b.size || a.md5 != b.md5 || a.file != b.file || a.url != b.url ||
        a.backupUrl != b.backupUrl || a.timestamp != b.timestamp) {
      std::abort();
    }
  }
  return 0;
}

int LauncherInfo(const uint8_t* data, size_t size) {
  std::vector<BannerInfo> banners;
  std::vector<NewsTypeInfo> news;
  MoreNewsInfo moreNews;
  DownloadAppInfo downloadApp;
  std::vector<ToolbarItemInfo> toolbars;
  std::string backgroundUrl, backgroundMd5, message;
  WebPayInfo webPay;
  ReadLauncherInfoReply(Text(data, size), banners, news, moreNews, downloadApp, toolbars, backgroundUrl, webPay,
                        backgroundMd5, message);
  return 0;
}

int NetTryConfig(const uint8_t* data, size_t size) {
  Json::Value configs;
  bool switchStatus = false;
  std::string error;
  // Only an accepted configuration goes on to the target lookup, so the lookup is tried on the
  // shapes the reader lets through.
  if (ReadNetTryConfig(Text(data, size), configs, switchStatus, error)) NetTryTargetsOf("6828", configs);
  return 0;
}

}  // namespace fuzz
