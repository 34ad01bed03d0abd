// Home-page records: the launcher-information answer's records (and their
// reader, in answers/), the link record the clickable controls keep as JSON,
// and the two process-wide stores the panels read from.
//
// Texts are UTF-8. The stores copy in and out under their own lock: the
// fetch thread writes them while the UI thread reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gamelauncher/answers/launcherinforeply.h"

struct ImageFetchItem {
  std::string url, localPath, md5;
};

struct LinkInfo {
  std::string url, id;
  int32_t index = 0;
  int32_t title_index = 0;
};

// {"id":..,"index":..,"title_index":..,"url":..}, compact.
std::string LinkInfoToJson(int32_t index, int32_t title_index, const std::string& url, const std::string& id);
// Empties url and id first; false (integers untouched) when the text is not
// JSON. Missing members give "" or 0.
bool LinkInfoFromJson(const std::string& json, std::string& url, std::string& id, int32_t& index, int32_t& title_index);

class CAnnInfoMgr {
 public:
  static CAnnInfoMgr* GetInstance();
  void SetBanners(const std::vector<BannerInfo>& banners);
  void SetNews(const std::vector<NewsTypeInfo>& news);
  void SetMoreNews(const MoreNewsInfo& moreNews);
  void SetStartTime(int64_t startMs);
  std::vector<BannerInfo> GetBanners() const;
  std::vector<NewsTypeInfo> GetNews() const;
  MoreNewsInfo GetMoreNews() const;
  int64_t GetStartTime() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<BannerInfo> m_banners;
  std::vector<NewsTypeInfo> m_news;
  MoreNewsInfo m_moreNews;
  int64_t m_startMs = 0;
};

class CToolbarMgr {
 public:
  static CToolbarMgr* GetInstance();
  void SetItems(const std::vector<ToolbarItemInfo>& items);
  void SetStartTime(int64_t startMs);
  std::vector<ToolbarItemInfo> GetItems() const;
  int64_t GetStartTime() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<ToolbarItemInfo> m_items;
  int64_t m_startMs = 0;
};

// True for "http://" and "https://" links (any case): the only links the home
// page opens. Anything else is logged and refused by the caller.
bool IsWebLink(const std::string& url);
