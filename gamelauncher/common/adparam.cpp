// Advertising attribution (see adparam.h).
#include "gamelauncher/common/adparam.h"

#include <chrono>
#include <exception>
#include <memory>

#include "foundation/deployconfig.h"
#include "foundation/logger.h"
#include "foundation/machineid.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/common/sdksign.h"
#include "platform/jsonread.h"

namespace {

// Clears two advertising values from the registry, composes a signed form report from machine and
// deploy settings, and decides a flag from JSON text. The start step runs the two deletions first
// and then the composing; neither deletion result stops it. Collecting inputs is kept apart from
// composing, so the composed text depends on the arguments and on the fixed values in this code.
// The flag goes through parse, check and a one-time cache, and shares no state with the report.
std::wstring AdKey() { return FormatWString(L"SOFTWARE\\%ls", L"Oversea_VarnelGameADInfo"); }

// A missing value takes the failure branch too: code 2 is logged and returned, and callers can
// carry on.
uint32_t DeleteAdValue(const std::wstring& name) {
  CRegistry registry;
  const uint32_t status = registry.DeleteValue(AdKey(), name);
  if (status == 0) {
    VLOGF("CGameLauncherWnd::ExecuteAdParam", std::wstring(L"删除注册表广告参数 GameID:") + product::kGameIdW);
  } else {
    VLOGF("CGameLauncherWnd::ExecuteAdParam",
          FormatWString(L"非广告包删除注册表广告参数失败 ERRORCODE: %u GameID: %ls", status, product::kGameIdW));
  }
  return status;
}

}  // namespace

std::string GetMediaClickId() { return std::string(); }

uint32_t DeleteAdGameParams() { return DeleteAdValue(product::kGameIdW); }

uint32_t DeleteAdClickId() { return DeleteAdValue(std::wstring(product::kGameIdW) + L"_ClickId"); }

LauncherActionInputs CurrentLauncherActionInputs() {
  LauncherActionInputs inputs;
  inputs.udid2 = UnicodeToUtf8(GetDeviceId(L"SOFTWARE\\VARNELPELLORAN"));
  inputs.downloaderVersion = UnicodeToUtf8(GetFileVersionString(GetExePath()));
  inputs.timestamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  inputs.signingValue = GetSdkSigningValue();
  inputs.sdkApiHost = GetDeployValue("SERVICE", "sdk_api_host");
  return inputs;
}

LauncherActionRequest ComposeLauncherActionRequest(const std::wstring& udid, const std::wstring& actionType,
                                                   const LauncherActionInputs& inputs) {
  const std::string adInfo;  // always empty
  const std::string timestamp = std::to_string(inputs.timestamp);
  const SdkFields fields = {
      {"action_type", UnicodeToUtf8(actionType)},
      {"ad_info", adInfo},
      {"downloader_version", inputs.downloaderVersion},
      {"game_id", UnicodeToUtf8(product::kGameIdW)},
      {"media_click_id", GetMediaClickId()},
      {"timestamp", timestamp},
      {"udid", UnicodeToUtf8(udid)},
      {"udid2", inputs.udid2},
  };
  // The signature is computed over the raw field values, before the loop below percent-encodes
  // ad_info. Signing the encoded text instead would change the signature whenever ad_info held a
  // reserved character.
  const std::string sign = SdkSign(fields, inputs.signingValue, false);
  LauncherActionRequest request;
  request.url = "https://" + inputs.sdkApiHost + "/api/pcg/launcher/action";
  // The body keeps the order of the fields list and writes empty values as well, so it begins
  // "action_type=start&ad_info=&downloader_version=" for the start step.
  for (const auto& field : fields) {
    if (!request.body.empty()) request.body += '&';
    request.body += field.first + "=" + (field.first == "ad_info" ? CURLEncode().Encode(field.second) : field.second);
  }
  request.body += "&sign=" + sign;
  return request;
}

int BuildLauncherActionRequest(const std::wstring& udid, const std::wstring& actionType) {
  ComposeLauncherActionRequest(udid, actionType, CurrentLauncherActionInputs());
  return 0;
}

void RunAdStartStep(const std::wstring& udid) {
  DeleteAdGameParams();
  DeleteAdClickId();
  const int result = BuildLauncherActionRequest(udid, L"start");
  VLOGF("CGameLauncherWnd::ExecuteAdParam", L"[adparam] launcher action report composed, not sent");
  VLOGF("CGameLauncherWnd::ExecuteAdParam", FormatWString(L"启动器广告参数上报返回： %d Body:", result));
}

Json::Value ParseAdExtParams(const std::string& text) {
  Json::Value params;
  std::string error;
  if (!ReadJsonText(text, params, &error)) VLOGA("[adparam] ad extension parameters refused: " + error);
  return params;
}

// The object test comes first because isMember is only valid on an object or null. The number 1
// gives false, as does the text "01".
bool ReadInternetCafeFlag(const Json::Value& params) {
  if (!params.isObject() || !params.isMember("pc_internet_channel")) return false;
  const Json::Value& channel = params["pc_internet_channel"];
  return channel.isString() && channel.asString() == "1";
}

AdExtParams::AdExtParams(std::function<std::string()> source) : m_source(std::move(source)) {}

bool AdExtParams::IsInternetCafePackage() {
  // If the source throws, call_once leaves the flag unset and the next call tries again. Once it
  // has succeeded, every later caller sees the finished m_flag without a lock.
  std::call_once(m_once, [this] {
    m_flag = ReadInternetCafeFlag(ParseAdExtParams(m_source ? m_source() : std::string("adext_ad_params")));
  });
  return m_flag;
}

bool IsInternetCafePackage() {
  static AdExtParams params;
  return params.IsInternetCafePackage();
}
