// Link records and the home-page stores.
#include "gamelauncher/homepage.h"

#include <json/json.h>

#include <cctype>
#include <memory>
#include <sstream>

#include "gamelauncher/common/compactjson.h"
#include "platform/jsonread.h"
#include "platform/lifetime.h"

namespace {

// Converts link records to and from JSON, tests whether a link is a web address, and holds the
// home page's data in two process-wide stores. Readers get copies made under the store's mutex, so
// they can use them without a lock while a writer replaces the contents. Each call locks for
// itself, so two getters called in turn may return data from different updates.
bool ReadTextMember(const Json::Value& object, const char* name, std::string& out) {
  const Json::Value& value = JsonMember(object, name);
  if (value.isArray() || value.isObject()) return false;
  out = value.asString();
  return true;
}

}  // namespace

std::string LinkInfoToJson(int32_t index, int32_t title_index, const std::string& url, const std::string& id) {
  CompactJsonObject object;
  object.AddString("id", id);
  object.AddInt("index", index);
  object.AddInt("title_index", title_index);
  object.AddString("url", url);
  return object.Text();
}

bool LinkInfoFromJson(const std::string& json, std::string& url, std::string& id, int32_t& index,
                      int32_t& title_index) {
  url.clear();
  id.clear();
  Json::Value root;
  if (!ReadJsonText(json, root)) return false;
  // Strings are not parsed: 5 gives 5, true gives 1, but "5", 3.5 and a number beyond 32 bits give
  // 0.
  auto integer = [&root](const char* name) {
    const Json::Value& value = JsonMember(root, name);
    if (value.isInt()) return value.asInt();
    if (value.isBool()) return value.asBool() ? 1 : 0;
    return 0;
  };
  // The results can be ignored: an array or object under either name leaves the text empty, as
  // cleared above.
  ReadTextMember(root, "url", url);
  ReadTextMember(root, "id", id);
  index = integer("index");
  title_index = integer("title_index");
  return true;
}

bool IsWebLink(const std::string& url) {
  auto startsWith = [&url](const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
      // Only the link's letters are lowered, so the prefixes must be given in lower case. The cast
      // matters because tolower is undefined for negative values, which UTF-8 bytes become where
      // char is signed.
      if (i >= url.size() || std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return url.size() > i;
  };
  return startsWith("http://") || startsWith("https://");
}

CAnnInfoMgr* CAnnInfoMgr::GetInstance() {
  // Kept to the very end: threads may still read it while the process ends.
  static CAnnInfoMgr& instance = platform::KeepUntilExit(std::make_unique<CAnnInfoMgr>());
  return &instance;
}

void CAnnInfoMgr::SetBanners(const std::vector<BannerInfo>& banners) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_banners = banners;
}

void CAnnInfoMgr::SetNews(const std::vector<NewsTypeInfo>& news) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_news = news;
}

void CAnnInfoMgr::SetMoreNews(const MoreNewsInfo& moreNews) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_moreNews = moreNews;
}

void CAnnInfoMgr::SetStartTime(int64_t startMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_startMs = startMs;
}

std::vector<BannerInfo> CAnnInfoMgr::GetBanners() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_banners;
}

std::vector<NewsTypeInfo> CAnnInfoMgr::GetNews() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_news;
}

MoreNewsInfo CAnnInfoMgr::GetMoreNews() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_moreNews;
}

int64_t CAnnInfoMgr::GetStartTime() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_startMs;
}

// Kept until exit for the same reason as the other store; the two have separate mutexes, so
// neither blocks the other.
CToolbarMgr* CToolbarMgr::GetInstance() {
  static CToolbarMgr& instance = platform::KeepUntilExit(std::make_unique<CToolbarMgr>());
  return &instance;
}

void CToolbarMgr::SetItems(const std::vector<ToolbarItemInfo>& items) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_items = items;
}

void CToolbarMgr::SetStartTime(int64_t startMs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_startMs = startMs;
}

std::vector<ToolbarItemInfo> CToolbarMgr::GetItems() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_items;
}

int64_t CToolbarMgr::GetStartTime() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_startMs;
}
