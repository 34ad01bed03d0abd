// Control tooltips: the pop-up that shows a control's tooltip text once the
// pointer has rested on it for the hover delay. A tool window (override-
// redirect on X11) below the cursor that never takes the focus or the
// pointer; its owner's paint manager shows, moves and hides it. UI thread.
#pragma once

#include <cairo.h>

#include <string>

#include "uikit/window.h"

namespace DuiLib {

// The hover delay before a tooltip shows (Windows' default initial delay).
constexpr UINT kToolTipDelayMs = 500;
// The window timer of the delay, below the ids of control timers.
constexpr uintptr_t kToolTipTimerId = 0x7EFFFFF0;

class CToolTipWnd : public CWindowWnd {
 public:
  const wchar_t* GetWindowClassName() const override { return L"tooltips_class32"; }
  void OnFinalMessage(HWND) override { delete this; }
  void Paint(cairo_t* cr, int width, int height) override;
  // The text shown (already looked up) and the size it needs.
  void SetText(const std::wstring& text);
  std::wstring GetText() const;
  static SIZE Measure(const std::wstring& text);

 private:
  std::wstring m_text;
};

// Places and shows the pop-up for the text near the cursor's screen point,
// inside the screen; creates it (owned by owner) when tip is null or gone.
// Returns the pop-up's handle.
HWND ShowToolTipAt(HWND tip, HWND owner, const std::wstring& text, POINT cursor);

}  // namespace DuiLib
