// The launcher's main window: for now what start-up and shutdown need of it
// (class name, skin, final message, saving the settings) and its start step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "uikit/windowimplbase.h"

class CGameLauncherWnd : public DuiLib::WindowImplBase {
 public:
  // The process's main window object, made on the first call (UI thread).
  static CGameLauncherWnd* GetInstance();
  // Deletes the object made by GetInstance (its destructor saves the settings).
  static void DestroyInstance();

  // Removes the game's advertising registry values and composes the launcher
  // action report "start". Runs once on the main thread before the window exists.
  static void ExecuteAdParam();

  CGameLauncherWnd() = default;
  ~CGameLauncherWnd() override;

  const wchar_t* GetWindowClassName() const override { return L"CGameLauncherWnd"; }
  std::wstring GetSkinFile() override { return L"XML_LAUNCHER"; }
  // Ends the message loop once the window is gone.
  void OnFinalMessage(DuiLib::HWND hwnd) override;

  // Milliseconds since 1970 when start-up passed the single-instance check;
  // the base of the window's "cost" values.
  int64_t m_startMs = 0;
  // Set when a confirmed language change asks for a new process after close.
  bool m_restartAfterClose = false;
};
