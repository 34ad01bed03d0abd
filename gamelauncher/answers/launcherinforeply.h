// The launcher-information answer: the home page's records and their reader.
// Texts are UTF-8.
#pragma once

#include <cstdint>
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
