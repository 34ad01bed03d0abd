// The stand-in publisher's launcher-information service (see launcherinfo.h).
#include "tools/publisher/launcherinfo.h"

#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/files.h"
#include "tools/publisher/pictures.h"
#include "tools/publisher/scenario.h"
#include "tools/publisher/sign_check.h"

namespace publisher {

namespace {

// One picture to draw: the arguments for DrawPicture, and the path that later serves as the key
// when Answer looks the picture up.
struct PictureSpec {
  PictureKind kind;
  int variant;
  const char* relativePath;
  const char* caption;
  bool upperMd5;  // the answer gives some MD5s in upper case, as publishers do
};

// The paths have to match the names Answer builds, such as "toolbar/" + "home" + "_hover.png"; a
// path missing here gives an empty URL and MD5 there. An icon and its hover picture share a
// variant, so both get the same disc colour. Pictures() keeps the order of this table.
const PictureSpec kPictureSpecs[] = {
    {PictureKind::Background, 0, "bg/background.png", "SABLETHORN", false},
    {PictureKind::Banner, 0, "banner/banner1.png", "Season of Thorns", false},
    {PictureKind::Banner, 1, "banner/banner2.png", "New map: Ashen Vale", true},
    {PictureKind::Banner, 2, "banner/banner3.png", "Weekend event", false},
    {PictureKind::Icon, 0, "toolbar/home.png", "Home", false},
    {PictureKind::IconHover, 0, "toolbar/home_hover.png", "Home", false},
    {PictureKind::Icon, 1, "toolbar/community.png", "Community", true},
    {PictureKind::IconHover, 1, "toolbar/community_hover.png", "Community", false},
    {PictureKind::Icon, 2, "toolbar/support.png", "Support", false},
    {PictureKind::IconHover, 2, "toolbar/support_hover.png", "Support", false},
    {PictureKind::Icon, 3, "toolbar/mobile.png", "Mobile", false},
    {PictureKind::IconHover, 3, "toolbar/mobile_hover.png", "Mobile", false},
    {PictureKind::Qr, 0, "toolbar/qr_community.png", "", false},
    {PictureKind::Qr, 1, "toolbar/qr_mobile.png", "", false},
    {PictureKind::Pay, 0, "pay/pay.png", "Top up", false},
};

// toupper is undefined for negative values other than EOF, hence the cast to unsigned char first.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

LauncherInfo::LauncherInfo(LauncherInfoOptions options) : m_options(std::move(options)) {}

// Fills m_pictures without taking m_mutex, so it has to finish before other threads call Answer or
// Pictures. It stops at the first failure, and the entries recorded up to then stay in the list.
bool LauncherInfo::DrawPictures(std::string& error) {
  m_pictures.clear();
  for (const PictureSpec& spec : kPictureSpecs) {
    const std::string path = m_options.pictureDir + "/" + spec.relativePath;
    // With an error code the call reports failure without throwing. The code is not looked at:
    // whether the picture could be written is decided by the draw and the read below.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string bytes;
    // The file is read back so that the MD5 covers the bytes on disk, which are the ones
    // MountPictures serves.
    if (!DrawPicture(spec.kind, spec.variant, spec.caption, path) || !platform::ReadFileBytes(path, bytes)) {
      error = "cannot draw " + path;
      return false;
    }
    const std::string md5 = Md5Hex(bytes);
    // The URL stays empty in the stored entry because the base URL may still change; Pictures()
    // fills it in on its copy.
    m_pictures.push_back({spec.relativePath, "", spec.upperMd5 ? Upper(md5) : md5});
  }
  return true;
}

std::vector<LauncherInfo::Picture> LauncherInfo::Pictures() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<Picture> pictures = m_pictures;
  for (Picture& p : pictures) p.url = m_options.pictureBaseUrl + "/" + p.relativePath;
  return pictures;
}

// Takes effect with the next Answer or Pictures call, since both build their URLs from the base at
// that moment and store none.
void LauncherInfo::SetPictureBaseUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_options.pictureBaseUrl = url;
}

// Both values change under one lock, so a request cannot pair a new status with the old body.
void LauncherInfo::SetAnswer(int status, const std::string& body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scriptStatus = status;
  m_scriptBody = body;
}

// Looks up with find, because operator[] would add an entry for each path asked about and is not
// available on a const map.
int LauncherInfo::PictureRequests(const std::string& relativePath) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_pictureRequests.find(relativePath);
  return it == m_pictureRequests.end() ? 0 : it->second;
}

// The handler keeps a pointer to this object, which therefore has to outlive the server's use of
// the route. Files are read anew for each request, so a picture replaced on disk is served in its
// new form.
void LauncherInfo::MountPictures(httplib::Server& server) {
  // The group takes everything after "/img/": "/img/banner/banner1.png" is counted and read as
  // "banner/banner1.png", the form PictureRequests expects. An empty name does not match the
  // route.
  server.Get(R"(/img/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string relative = request.matches[1];
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_pictureRequests[relative];
    }
    std::string bytes;
    // Two dots anywhere refuse the name, even inside a file name such as "a..b.png". A NUL is
    // refused because C file calls would end the path there.
    const bool safe = relative.find("..") == std::string::npos && relative.find('\0') == std::string::npos;
    if (!safe || !platform::ReadFileBytes(m_options.pictureDir + "/" + relative, bytes)) {
      response.status = 404;
      return;
    }
    response.set_content(bytes, "image/png");
  });
}

// Builds the whole document anew on each call. It takes m_mutex itself, so the caller must not
// hold it: a std::mutex cannot be locked twice by one thread.
Json::Value LauncherInfo::Answer() const {
  std::string base;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    base = m_options.pictureBaseUrl;
  }
  // Gives the URL for the member "url" and the MD5 for any other name, or an empty string when the
  // path was not drawn. The URLs use the copied base, so those of one answer agree even if
  // SetPictureBaseUrl runs meanwhile.
  auto picture = [this, &base](const std::string& relativePath, const char* member) {
    for (const Picture& p : m_pictures) {
      if (p.relativePath == relativePath) return std::string(member) == "url" ? base + "/" + relativePath : p.md5;
    }
    return std::string();
  };
  const std::string& web = m_options.webBaseUrl;
  Json::Value data(Json::objectValue);

  data["banners"] = Json::Value(Json::arrayValue);
  for (int i = 1; i <= 3; ++i) {
    const std::string rel = "banner/banner" + std::to_string(i) + ".png";
    Json::Value b(Json::objectValue);
    b["banner_id"] = "b" + std::to_string(i);
    b["img_url"] = picture(rel, "url");
    b["md5"] = picture(rel, "md5");
    b["href"] = web + "/banner/" + std::to_string(i);
    data["banners"].append(b);
  }

  const char* tabs[][2] = {{"News", "n1"}, {"Events", "n2"}, {"Guides", "n3"}};
  const char* lines[] = {"Patch notes for 1.1.0", "Server maintenance on Thursday", "Ranked season begins",
                         "Community art contest winners", "Known issues and fixes"};
  data["news"] = Json::Value(Json::arrayValue);
  for (int t = 0; t < 3; ++t) {
    Json::Value tab(Json::objectValue);
    tab["title"] = tabs[t][0];
    tab["title_id"] = tabs[t][1];
    tab["details"] = Json::Value(Json::arrayValue);
    // The tabs get 5, 4 and 3 items, each starting again from the first line of text. The count
    // must not exceed the five entries of lines, and a one-digit number is also what the fixed "0"
    // in the date needs.
    for (int i = 0; i < 5 - t; ++i) {
      Json::Value item(Json::objectValue);
      item["new_id"] = std::string(tabs[t][1]) + "-" + std::to_string(i + 1);
      item["text"] = std::string(tabs[t][0]) + ": " + lines[i];
      item["href"] = web + "/news/" + tabs[t][1] + "/" + std::to_string(i + 1);
      item["date"] = "2024-01-0" + std::to_string(i + 1);
      tab["details"].append(item);
    }
    data["news"].append(tab);
  }
  data["more_news"]["href"] = web + "/news";
  data["more_news"]["id"] = "more";
  data["download_app"]["enable"] = true;
  data["download_app"]["href"] = web + "/mobile";
  data["download_app"]["id"] = "app1";

  struct Item {
    const char* id;
    const char* name;
    const char* tips;
    const char* qr;  // picture entry, or nullptr
    std::vector<std::pair<const char*, const char*>> links;
  };
  // The name does triple duty: "community" gives the icon "toolbar/community.png", the hover icon
  // "toolbar/community_hover.png" and the link "/community". A new item therefore needs both
  // pictures in kPictureSpecs.
  const Item items[] = {
      {"t1", "home", "Official site", nullptr, {}},
      {"t2", "community", "Community", "qr_community", {{"Forum", "/forum"}, {"Fan art", "/fan-art"}}},
      {"t3", "support", "Support", nullptr, {{"Help centre", "/help"}, {"Report a bug", "/bug"}}},
      {"t4", "mobile", "Sablethorn on your phone", "qr_mobile", {}},
  };
  data["tool_bars"] = Json::Value(Json::arrayValue);
  // Counts across all the items, so that menu ids are unique in the whole answer: the community
  // item takes m1 to m3, support m4 and m5, and mobile m6.
  int menuId = 0;
  for (const Item& item : items) {
    Json::Value t(Json::objectValue);
    const std::string icon = std::string("toolbar/") + item.name + ".png";
    const std::string hover = std::string("toolbar/") + item.name + "_hover.png";
    t["toolbar_id"] = item.id;
    t["icon"] = picture(icon, "url");
    t["icon_md5"] = picture(icon, "md5");
    t["icon_hover"] = picture(hover, "url");
    t["icon_hover_md5"] = picture(hover, "md5");
    t["tips"] = item.tips;
    t["href"] = web + "/" + item.name;
    t["menus"] = Json::Value(Json::arrayValue);
    // The QR picture comes before the text links in an item's menu; an item with neither, such as
    // home, keeps an empty array.
    if (item.qr != nullptr) {
      const std::string qr = std::string("toolbar/") + item.qr + ".png";
      Json::Value m(Json::objectValue);
      m["type"] = "MENU_PIC";
      m["menu_id"] = "m" + std::to_string(++menuId);
      m["text"] = "Scan to follow";
      m["url"] = picture(qr, "url");
      m["md5"] = picture(qr, "md5");
      t["menus"].append(m);
    }
    for (const auto& link : item.links) {
      Json::Value m(Json::objectValue);
      m["type"] = "MENU_TEXT";
      m["menu_id"] = "m" + std::to_string(++menuId);
      m["text"] = link.first;
      m["url"] = web + link.second;
      // A text link has no picture, but the member stays so that both menu types have the same set
      // of members.
      m["md5"] = "";
      t["menus"].append(m);
    }
    data["tool_bars"].append(t);
  }
  data["launcher_background"]["url"] = picture("bg/background.png", "url");
  data["launcher_background"]["md5"] = picture("bg/background.png", "md5");
  data["webPay"]["imgUrl"] = picture("pay/pay.png", "url");
  data["webPay"]["md5"] = picture("pay/pay.png", "md5");
  data["webPay"]["href"] = web + "/pay";
  data["webPay"]["id"] = "pay1";

  Json::Value answer(Json::objectValue);
  answer["code"] = 0;
  answer["message"] = "";
  answer["data"] = data;
  return answer;
}

// A request passes the gate, then the signature check, then the scripted answer if one is set, and
// only then gets the default content. The handler holds a pointer to this object and its own copy
// of the gate.
void LauncherInfo::Mount(httplib::Server& server,
                         std::function<bool(const httplib::Request&, httplib::Response&)> gate) {
  server.Post("/sdk/pc/launcher/info", [this, gate](const httplib::Request& request, httplib::Response& response) {
    // A request the gate has answered moves neither counter and is not checked for its signature.
    if (gate && gate(request, response)) return;
    const SignedForm form =
        CheckSignedForm(request, {"downloader_key", "game_id", "lang", "timestamp"}, m_options.signingValue);
    if (!form.ok) {
      ++m_refused;
      response.status = 403;
      response.set_content("{\"code\":403,\"message\":\"refused\"}", "application/json");
      LogLine("launcher/info refused: " + form.reason);
      // Runs on the thread serving the request, with m_mutex not held, so the callback may call
      // methods such as SetAnswer.
      if (m_options.onRefused) m_options.onRefused(form.reason);
      return;
    }
    ++m_answered;
    {
      // The lock ends with this block, before Answer() below takes the same mutex; holding it
      // longer would deadlock. A script set with status 0 falls through to the default content.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_scriptStatus != 0) {
        response.status = m_scriptStatus;
        response.set_content(m_scriptBody, "application/json");
        return;
      }
    }
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put the JSON on one line without extra spaces.
    writer["indentation"] = "";
    response.set_content(Json::writeString(writer, Answer()), "application/json");
  });
}

}  // namespace publisher
