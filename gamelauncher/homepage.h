// Home-page records: what the launcher-information answer holds, its reader,
// the link record the clickable controls keep as JSON, and the two
// process-wide stores the panels read from.
//
// Texts are UTF-8. The stores copy in and out under their own lock: the
// fetch thread writes them while the UI thread reads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct BannerInfo {
  std::string banner_id;
  std::string localPath;  // cached picture; empty until the picture step, and when img_url is empty
  std::string href;
  std::string img_url;
  std::string md5;  // expected, any case, may be empty
};

struct NewsItemInfo {
  std::string new_id, text, href, date;
};

struct NewsTypeInfo {
  std::string title, title_id;
  std::vector<NewsItemInfo> items;  // at most 10
};

struct MoreNewsInfo {
  std::string href, id;
};

struct DownloadAppInfo {
  std::string href, id;
  bool enable = false;
};

// kind: 2 = text link ("type" exactly "MENU_TEXT"), 1 = picture entry.
struct ToolbarMenuInfo {
  std::string text;
  std::string url;        // link of a text entry, picture URL of a picture entry
  std::string localPath;  // picture entries only
  int32_t kind = 1;
  std::string menu_id;
  std::string md5;
};

struct ToolbarItemInfo {
  bool visible = true;
  std::string localIconPath, icon_md5, localHoverPath, icon_hover_md5;
  std::string icon, icon_hover, tips, href;
  int32_t menuEnabled = 1;
  std::string toolbar_id;
  std::vector<ToolbarMenuInfo> menus;  // at most 4 text links and 1 picture entry
};

struct WebPayInfo {
  std::string href, imgUrl, localPath, md5, id;
};

struct ImageFetchItem {
  std::string url, localPath, md5;
};

struct LinkInfo {
  std::string url, id;
  int32_t index = 0;
  int32_t title_index = 0;
};

// Reads the launcher-information answer. On entry it empties the banner, type
// and toolbar lists, the more-news record, the background URL and the pay
// record; downloadApp, backgroundMd5 and message keep what they held until
// the answer sets them. False when the answer is unreadable: not JSON, "code"
// not 0 (message = "message"), "data" not a non-empty object, or a member of
// the wrong kind. Never throws.
bool ReadLauncherInfoReply(std::string body, std::vector<BannerInfo>& banners, std::vector<NewsTypeInfo>& news,
                           MoreNewsInfo& moreNews, DownloadAppInfo& downloadApp, std::vector<ToolbarItemInfo>& toolbars,
                           std::string& backgroundUrl, WebPayInfo& webPay, std::string& backgroundMd5,
                           std::string& message);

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
