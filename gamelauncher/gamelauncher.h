// Launcher start-up and shutdown: the fixed order in which the process's
// services come up and go down, the single-instance rule and the restart
// after a language change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/utils.h"
#include "gamelauncher/launcherwindowoptions.h"
#include "platform/instancebridge.h"
#include "uikit/uidefs.h"

class CGameLauncherWnd;

// Results of LauncherSteps::AcquireInstanceLock: Win32's error numbers, kept.
constexpr int kInstanceLockHeld = 0;
constexpr int kErrorAlreadyExists = 183;  // ERROR_ALREADY_EXISTS
constexpr int kErrorAccessDenied = 5;     // ERROR_ACCESS_DENIED

// Every step start-up and shutdown take, behind one interface: the real
// implementation here, a recording one in the tests. Telemetry goes through
// PostEvent/ShutdownTelemetry only.
class LauncherSteps {
 public:
  // The main window is made with windowOptions; its event sink takes the
  // steps' events too.
  explicit LauncherSteps(LauncherWindowOptions windowOptions = {});
  virtual ~LauncherSteps();

  virtual void InstallCrashFilter();
  virtual void InitLog();
  virtual bool AddFirewallRules(const std::wstring& ruleName, const std::wstring& path, bool& alreadyPresent);
  // Page "launcher_mainInterface"; ext is compact JSON ("" for none). The
  // window options' sink when there is one, else the reporter.
  virtual void PostEvent(bool async, const std::wstring& eventId, const std::string& ext);
  virtual std::string Udid();
  virtual std::wstring Udid2();
  virtual bool CurlGlobalInit();
  virtual void CurlGlobalCleanup();
  // kInstanceLockHeld when this process now holds the lock, kErrorAlreadyExists
  // when another does, kErrorAccessDenied when denied.
  virtual int AcquireInstanceLock();
  virtual void ReleaseInstanceLock();
  virtual platform::BridgeOutcome RaiseExistingWindow();
  virtual void ExecuteAdParam();
  virtual std::string MediaClickId();
  // Milliseconds since 1970 of the system clock.
  virtual int64_t NowMs();
  virtual int32_t CoInitialize();
  virtual void CoUninitialize();
  // Paint manager instance, OLE, and the bridge for later instances.
  virtual void InitKit(DuiLib::HINSTANCE instance);
  virtual void InitResource();
  virtual std::string GetCurrLanguageValue();
  virtual bool LoadTextTable(const std::string& text);
  virtual SharedMemoryHandle PublishLanguage();
  // The language block's name, "VARNEL_LAUNCHER_LANG_6828" unless a test
  // gives its run its own (as the trace id's name in CountDataOptions).
  void SetLanguageMappingName(const std::wstring& name);
  virtual CGameLauncherWnd* CreateMainWindow(int64_t startMs);
  virtual int RunMessageLoop();
  virtual void DeleteMainWindow();
  virtual void TermKit();
  // The cloud configuration's thread, before the end event.
  virtual void StopCloudConfiguration();
  // Stops the network diagnosis and waits up to 3 s for its configuration
  // and run threads; false while one still runs (libcurl then stays initialised).
  virtual bool StopNetTry();
  // Bounded wait for events still being sent, then the store is closed.
  virtual void ShutdownTelemetry();
  // Starts path with argv {path}; 0 or the errno.
  virtual int StartProcess(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Runs the launcher through the given steps; 0 on every path.
int RunLauncher(LauncherSteps& steps, DuiLib::HINSTANCE instance);

// The program entry (arguments ignored).
int wWinMain(DuiLib::HINSTANCE instance, DuiLib::HINSTANCE previous, wchar_t* commandLine, int showCommand);

// Log folder <exe dir>LauncherLog/ and the first log line.
void InitLog();
// Hands the skin ZIP resource (ZIPRES 132) to the kit and reads res.xml.
void InitResource();
// Chooses the UI language and returns its language file's bytes ("" when missing).
std::string GetCurrLanguageValue();
// Loads the English file as the texts of ids the chosen language lacks.
bool LoadFallbackTexts();
