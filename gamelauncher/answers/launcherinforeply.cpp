// The launcher-information reader.
//
// Every member is type-checked before it is read, so no jsoncpp exception can
// leave the fetch thread: a member of the wrong kind makes the answer
// unreadable and the next host is asked.
#include "gamelauncher/answers/launcherinforeply.h"

#include <json/json.h>

#include <exception>

#include "platform/jsonread.h"

namespace {

constexpr size_t kMaxBanners = 5;
constexpr size_t kMaxNewsTypes = 10;
constexpr size_t kMaxNewsItems = 10;
constexpr size_t kMaxToolbarItems = 8;
constexpr size_t kMaxMenuTexts = 4;
constexpr size_t kMaxMenuPictures = 1;

// The string conversion of the JSON library: strings as they are, numbers as
// decimal text, booleans as "true"/"false", null as "". Arrays and objects
// cannot be read as text.
bool ReadText(const Json::Value& value, std::string& out) {
  if (value.isArray() || value.isObject()) return false;
  out = value.asString();
  return true;
}

bool ReadTextMember(const Json::Value& object, const char* name, std::string& out) {
  return ReadText(JsonMember(object, name), out);
}

// A list member: null, missing and any scalar give no elements; an empty
// object is an empty list; a non-empty object cannot be read.
bool ListElements(const Json::Value& value, const Json::Value*& array) {
  array = nullptr;
  if (value.isArray()) {
    array = &value;
    return true;
  }
  return !(value.isObject() && !value.empty());
}

// A list element must be an object (null reads as one without members).
bool IsRecord(const Json::Value& value) { return value.isObject() || value.isNull(); }

// A record member: missing or null is skipped; anything but an object cannot be read.
bool RecordMember(const Json::Value& object, const char* name, const Json::Value*& record) {
  const Json::Value& value = JsonMember(object, name);
  record = nullptr;
  if (value.isNull()) return true;
  if (!value.isObject()) return false;
  record = &value;
  return true;
}

bool ReadBanners(const Json::Value& data, std::vector<BannerInfo>& banners) {
  const Json::Value* array = nullptr;
  if (!ListElements(JsonMember(data, "banners"), array)) return false;
  if (array == nullptr) return true;
  for (Json::ArrayIndex i = 0; i < array->size() && banners.size() < kMaxBanners; ++i) {
    const Json::Value& item = (*array)[i];
    if (!IsRecord(item)) return false;
    BannerInfo banner;
    if (!ReadTextMember(item, "banner_id", banner.banner_id) || !ReadTextMember(item, "img_url", banner.img_url) ||
        !ReadTextMember(item, "href", banner.href) || !ReadTextMember(item, "md5", banner.md5)) {
      return false;
    }
    banners.push_back(banner);
  }
  return true;
}

bool ReadNews(const Json::Value& data, std::vector<NewsTypeInfo>& news) {
  const Json::Value* array = nullptr;
  if (!ListElements(JsonMember(data, "news"), array)) return false;
  if (array == nullptr) return true;
  for (Json::ArrayIndex i = 0; i < array->size() && news.size() < kMaxNewsTypes; ++i) {
    const Json::Value& tab = (*array)[i];
    if (!IsRecord(tab)) return false;
    NewsTypeInfo type;
    if (!ReadTextMember(tab, "title", type.title) || !ReadTextMember(tab, "title_id", type.title_id)) return false;
    const Json::Value* details = nullptr;
    if (!ListElements(JsonMember(tab, "details"), details)) return false;
    for (Json::ArrayIndex j = 0; details != nullptr && j < details->size() && type.items.size() < kMaxNewsItems; ++j) {
      const Json::Value& line = (*details)[j];
      if (!IsRecord(line)) return false;
      NewsItemInfo item;
      if (!ReadTextMember(line, "new_id", item.new_id) || !ReadTextMember(line, "href", item.href) ||
          !ReadTextMember(line, "text", item.text) || !ReadTextMember(line, "date", item.date)) {
        return false;
      }
      type.items.push_back(item);
    }
    news.push_back(type);
  }
  return true;
}

bool ReadMenus(const Json::Value& item, std::vector<ToolbarMenuInfo>& menus) {
  const Json::Value* array = nullptr;
  if (!ListElements(JsonMember(item, "menus"), array)) return false;
  if (array == nullptr) return true;
  size_t texts = 0, pictures = 0;
  for (Json::ArrayIndex j = 0; j < array->size(); ++j) {
    const Json::Value& entry = (*array)[j];
    if (!IsRecord(entry)) return false;
    ToolbarMenuInfo menu;
    std::string type;
    if (!ReadTextMember(entry, "type", type) || !ReadTextMember(entry, "menu_id", menu.menu_id) ||
        !ReadTextMember(entry, "text", menu.text) || !ReadTextMember(entry, "url", menu.url) ||
        !ReadTextMember(entry, "md5", menu.md5)) {
      return false;
    }
    menu.kind = type == "MENU_TEXT" ? 2 : 1;
    size_t& count = menu.kind == 2 ? texts : pictures;
    if (count >= (menu.kind == 2 ? kMaxMenuTexts : kMaxMenuPictures)) continue;
    ++count;
    menus.push_back(menu);
  }
  return true;
}

bool ReadToolbars(const Json::Value& data, std::vector<ToolbarItemInfo>& toolbars) {
  const Json::Value* array = nullptr;
  if (!ListElements(JsonMember(data, "tool_bars"), array)) return false;
  if (array == nullptr) return true;
  for (Json::ArrayIndex i = 0; i < array->size() && toolbars.size() < kMaxToolbarItems; ++i) {
    const Json::Value& entry = (*array)[i];
    if (!IsRecord(entry)) return false;
    ToolbarItemInfo item;
    if (!ReadTextMember(entry, "toolbar_id", item.toolbar_id) || !ReadTextMember(entry, "icon", item.icon) ||
        !ReadTextMember(entry, "icon_md5", item.icon_md5) || !ReadTextMember(entry, "icon_hover", item.icon_hover) ||
        !ReadTextMember(entry, "icon_hover_md5", item.icon_hover_md5) || !ReadTextMember(entry, "tips", item.tips) ||
        !ReadTextMember(entry, "href", item.href) || !ReadMenus(entry, item.menus)) {
      return false;
    }
    toolbars.push_back(item);
  }
  return true;
}

// "enable": boolean; null is false, numbers count as non-zero; text cannot be read.
bool ReadEnable(const Json::Value& value, bool& out) {
  if (value.isNull()) {
    out = false;
    return true;
  }
  if (value.isBool()) {
    out = value.asBool();
    return true;
  }
  if (value.isNumeric()) {
    out = value.asDouble() != 0;
    return true;
  }
  return false;
}

// "code": missing or null is 0; numbers and booleans read as integers.
bool ReadCode(const Json::Value& value, int64_t& code) {
  if (value.isNull()) {
    code = 0;
    return true;
  }
  if (value.isBool()) {
    code = value.asBool() ? 1 : 0;
    return true;
  }
  if (value.isIntegral()) {
    code = value.isInt64() ? value.asInt64() : 1;  // a code beyond 64 bits is simply not 0
    return true;
  }
  if (value.isDouble()) {
    code = value.asDouble() == 0 ? 0 : 1;
    return true;
  }
  return false;
}

bool ReadReply(const std::string& body, std::vector<BannerInfo>& banners, std::vector<NewsTypeInfo>& news,
               MoreNewsInfo& moreNews, DownloadAppInfo& downloadApp, std::vector<ToolbarItemInfo>& toolbars,
               std::string& backgroundUrl, WebPayInfo& webPay, std::string& backgroundMd5, std::string& message) {
  Json::Value root;
  if (!ReadJsonText(body, root)) return false;
  int64_t code = 0;
  if (!ReadCode(JsonMember(root, "code"), code)) return false;
  if (code != 0) {
    ReadTextMember(root, "message", message);
    return false;
  }
  const Json::Value& data = JsonMember(root, "data");
  if (!data.isObject() || data.empty()) return false;

  if (!ReadBanners(data, banners) || !ReadNews(data, news)) return false;
  const Json::Value* record = nullptr;
  if (!RecordMember(data, "more_news", record)) return false;
  if (record != nullptr &&
      (!ReadTextMember(*record, "href", moreNews.href) || !ReadTextMember(*record, "id", moreNews.id))) {
    return false;
  }
  if (!RecordMember(data, "download_app", record)) return false;
  if (record != nullptr) {
    DownloadAppInfo app;
    if (!ReadEnable(JsonMember(*record, "enable"), app.enable) || !ReadTextMember(*record, "href", app.href) ||
        !ReadTextMember(*record, "id", app.id)) {
      return false;
    }
    downloadApp = app;
  }
  if (!ReadToolbars(data, toolbars)) return false;
  if (!RecordMember(data, "launcher_background", record)) return false;
  if (record != nullptr) {
    std::string md5;
    if (!ReadTextMember(*record, "url", backgroundUrl) || !ReadTextMember(*record, "md5", md5)) return false;
    backgroundMd5 = md5;
  }
  if (!RecordMember(data, "webPay", record)) return false;
  if (record != nullptr &&
      (!ReadTextMember(*record, "imgUrl", webPay.imgUrl) || !ReadTextMember(*record, "href", webPay.href) ||
       !ReadTextMember(*record, "md5", webPay.md5) || !ReadTextMember(*record, "id", webPay.id))) {
    return false;
  }
  return true;
}

}  // namespace

bool ReadLauncherInfoReply(std::string body, std::vector<BannerInfo>& banners, std::vector<NewsTypeInfo>& news,
                           MoreNewsInfo& moreNews, DownloadAppInfo& downloadApp, std::vector<ToolbarItemInfo>& toolbars,
                           std::string& backgroundUrl, WebPayInfo& webPay, std::string& backgroundMd5,
                           std::string& message) {
  banners.clear();
  news.clear();
  toolbars.clear();
  moreNews = MoreNewsInfo();
  backgroundUrl.clear();
  webPay = WebPayInfo();
  try {
    return ReadReply(body, banners, news, moreNews, downloadApp, toolbars, backgroundUrl, webPay, backgroundMd5,
                     message);
  } catch (const std::exception&) {
    // The checks above should leave nothing to throw; an answer that still
    // manages to is unreadable like any other.
    return false;
  }
}
