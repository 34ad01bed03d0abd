// Advertising attribution: removal of the game's advertising registry values at
// start, the signed launcher action report (composed, not sent), the media
// click id and the internet-cafe flag.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The media click id: nothing in the launcher sets it, so always "".
std::string GetMediaClickId();

// Remove the value "6828" / "6828_ClickId" of HKEY_CURRENT_USER
// "SOFTWARE\Oversea_VarnelGameADInfo"; 0 or the Win32 code (2: key or value
// missing). Each logs its outcome; the key itself stays.
uint32_t DeleteAdGameParams();
uint32_t DeleteAdClickId();

// What the action report takes from its surroundings.
struct LauncherActionInputs {
  std::string udid2;              // GetDeviceId of "SOFTWARE\VARNELPELLORAN"
  std::string downloaderVersion;  // file version of the launcher
  int64_t timestamp = 0;          // seconds since 1970-01-01 UTC
  std::string signingValue;       // deploy.conf; never logged
  std::string sdkApiHost;         // deploy.conf [SERVICE] sdk_api_host
};
LauncherActionInputs CurrentLauncherActionInputs();

struct LauncherActionRequest {
  std::string url;   // https://<sdk host>/api/pcg/launcher/action
  std::string body;  // form body, ad_info percent-encoded, sign last
};
LauncherActionRequest ComposeLauncherActionRequest(const std::wstring& udid, const std::wstring& actionType,
                                                   const LauncherActionInputs& inputs);
// Composes the report from the current inputs and returns 0; the report is not sent.
int BuildLauncherActionRequest(const std::wstring& udid, const std::wstring& actionType);

// The start step (CGameLauncherWnd::ExecuteAdParam) for the given device digest.
void RunAdStartStep(const std::wstring& udid);

// Ad extension parameters: JSON parsed from a source text; anything that is not
// JSON gives the null value. The built-in source is a fixed text that is not
// JSON, so the parameters are empty and the flag false.
Json::Value ParseAdExtParams(const std::string& text);
// True only for an object whose member "pc_internet_channel" is exactly the text "1".
bool ReadInternetCafeFlag(const Json::Value& params);

// The flag, computed from the source on the first call (safe against
// concurrent first calls) and kept.
class AdExtParams {
 public:
  // source: the parameters' text; null: the built-in fixed text.
  explicit AdExtParams(std::function<std::string()> source = nullptr);
  bool IsInternetCafePackage();

 private:
  std::function<std::string()> m_source;
  std::once_flag m_once;
  bool m_flag = false;
};

// The process's flag (built-in source); the main window's automatic start reads it.
bool IsInternetCafePackage();
