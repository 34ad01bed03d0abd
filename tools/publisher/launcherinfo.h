// Launcher-information service of the stand-in publisher: POST
// "/sdk/pc/launcher/info" with the signed form (key, game id, lang, timestamp)
// answers the home page: banners, news tabs, the more link, the mobile guide,
// toolbar items with icons, hover icons, a QR picture and links, the
// background and the pay-centre picture. The pictures are drawn at start.
//
//   publisher::LauncherInfo info({signingValue, cdnRoot + "/img", cdnUrl + "/img", webUrl});
//   info.DrawPictures(error);
//   info.Mount(server);          // any httplib server (HTTPS in practice)
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace publisher {

struct LauncherInfoOptions {
  std::string signingValue;
  std::string pictureDir;      // folder the pictures are drawn into
  std::string pictureBaseUrl;  // URL of that folder, no trailing "/"
  std::string webBaseUrl;      // origin of the linked pages, no trailing "/"
  // Called for each refused request (after the 403 is set).
  std::function<void(const std::string& reason)> onRefused;
};

class LauncherInfo {
 public:
  struct Picture {
    std::string relativePath;  // below pictureDir
    std::string url;
    std::string md5;  // as the answer gives it (some in upper case)
  };

  explicit LauncherInfo(LauncherInfoOptions options);
  // Draws every picture and records its MD5; false with a reason on failure.
  bool DrawPictures(std::string& error);
  // Adds the route. gate, when given, runs first and may answer instead
  // (returns true when it did).
  void Mount(httplib::Server& server, std::function<bool(const httplib::Request&, httplib::Response&)> gate = {});
  // The answer (after DrawPictures, with the MD5s).
  Json::Value Answer() const;
  std::vector<Picture> Pictures() const { return m_pictures; }
  int refusedCount() const { return m_refused.load(); }

 private:
  LauncherInfoOptions m_options;
  std::vector<Picture> m_pictures;
  std::atomic<int> m_refused{0};
};

}  // namespace publisher
