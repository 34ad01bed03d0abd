// Launcher-information service of the stand-in publisher: POST
// "/sdk/pc/launcher/info" with the signed form (key, game id, lang, timestamp)
// answers the home page: banners, news tabs, the more link, the mobile guide,
// toolbar items with icons, hover icons, a QR picture and links, the
// background and the pay-centre picture. The pictures are drawn at start.
//
//   publisher::LauncherInfo info({signingValue, cdnRoot + "/img", cdnUrl + "/img", webUrl});
//   info.DrawPictures(error);
//   info.Mount(server);          // any httplib server (HTTPS in practice)
//
// Tests mount it on their own server: SetAnswer scripts what the route says
// instead of the default content, and MountPictures serves pictureDir under
// "/img/" with a request counter per path (to see cache hits).
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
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
  std::vector<Picture> Pictures() const;
  int refusedCount() const { return m_refused.load(); }

  // Answers signed requests with this status and body from now on (status 0:
  // the default content again).
  void SetAnswer(int status, const std::string& body);
  // Signed requests answered (scripted or default).
  int answeredCount() const { return m_answered.load(); }
  // GET "/img/<path below pictureDir>": the file, or 404. Names with ".." or
  // a NUL are refused.
  void MountPictures(httplib::Server& server);
  // Requests that named "/img/<relativePath>", answered or not.
  int PictureRequests(const std::string& relativePath) const;
  // Where the answer's picture URLs point (tests learn their port late).
  void SetPictureBaseUrl(const std::string& url);

 private:
  LauncherInfoOptions m_options;
  std::vector<Picture> m_pictures;
  std::atomic<int> m_refused{0};
  std::atomic<int> m_answered{0};
  mutable std::mutex m_mutex;  // the script, the counters and the picture base URL
  int m_scriptStatus = 0;
  std::string m_scriptBody;
  std::map<std::string, int> m_pictureRequests;
};

}  // namespace publisher
