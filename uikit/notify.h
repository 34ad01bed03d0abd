// Notifications from controls to their window, and message maps that route
// them by type.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "uikit/uidefs.h"

namespace DuiLib {

class CControlUI;

struct TNotifyUI {
  std::wstring sType;
  CControlUI* pSender = nullptr;
  uint64_t dwTimestamp = 0;
  POINT ptMouse;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// Asked first for each window message; handled stops the rest.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) = 0;
};

// A message map: notification type (empty: any) to handler; the first entry
// whose type matches runs.
class CNotifyPump {
 public:
  using Handler = std::function<void(TNotifyUI&)>;
  virtual ~CNotifyPump() = default;
  void AddNotifyHandler(const std::wstring& type, Handler handler) { m_map.emplace_back(type, std::move(handler)); }
  bool NotifyPump(TNotifyUI& msg) {
    for (auto& entry : m_map) {
      if (entry.first.empty() || entry.first == msg.sType) {
        entry.second(msg);
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::pair<std::wstring, Handler>> m_map;
};

}  // namespace DuiLib
