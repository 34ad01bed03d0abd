// A private X server for screen tests: Xvfb on a free display picked at
// random, 1280x800x24, no TCP, kept as it is when its last client leaves;
// killed by pid. Helpers list windows (xwininfo), capture one (ImageMagick
// import) and close one the way a window manager does (WM_DELETE_WINDOW
// through Xlib).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  std::string className;
  int width = 0, height = 0, x = 0, y = 0;
};

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // False when Xvfb is missing or did not report its display within 10 s.
  bool Start();
  void Stop();
  // ":N".
  const std::string& Display() const { return m_display; }

  // Top-level windows with a class (xwininfo -root -tree).
  std::vector<XWindowInfo> Windows() const;
  // Waits up to timeoutMs for a window of the class; id 0 when none came.
  XWindowInfo WaitForWindow(const std::string& className, int timeoutMs) const;
  // import -window <id> into a PNG; false on failure.
  bool Capture(unsigned long window, const std::string& pngPath) const;
  // A part of the screen as the root window shows it (windows over windows,
  // pop-ups, cut corners) into a PNG; false on failure.
  bool CaptureArea(int x, int y, int width, int height, const std::string& pngPath) const;
  // Whether the window's outline (its Shape bounding region) holds the point.
  bool ShapeContains(unsigned long window, int x, int y) const;
  // Puts the keysyms on spare keys of the keyboard map, so a typing tool finds
  // them there instead of mapping keys around each press.
  bool AddKeys(const std::vector<unsigned long>& keysyms) const;
  // Sends the WM_PROTOCOLS/WM_DELETE_WINDOW client message.
  bool SendDeleteWindow(unsigned long window) const;

 private:
  bool StartOn(int displayNumber);

  pid_t m_pid = -1;
  std::string m_display;
};

// One server for a whole test suite: Base's fixture with an Xvfb started
// before the suite's first case and stopped after its last. Xvfb() is null when
// it did not start, and each case should fail then (ASSERT_NE in SetUp).
template <class Base>
class WithSuiteXvfb : public Base {
 protected:
  static void SetUpTestSuite() {
    s_xvfb = new XvfbServer();
    if (!s_xvfb->Start()) {
      delete s_xvfb;
      s_xvfb = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_xvfb;
    s_xvfb = nullptr;
  }
  inline static XvfbServer* s_xvfb = nullptr;
};

// Runs a command line through /bin/sh with DISPLAY set; returns its output.
std::string RunWithDisplay(const std::string& display, const std::string& command);

// Mean absolute channel difference of two same-sized PNGs (0-255); -1 when
// either cannot be read or their sizes differ.
double PngMeanDifference(const std::string& a, const std::string& b);

}  // namespace testsupport
