// Xvfb control for the screen tests.
#include "tests/support/xvfb_fixture.h"

#include <cairo.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

namespace testsupport {

// Does nothing when no server is running, so an explicit Stop() before destruction is fine.
XvfbServer::~XvfbServer() { Stop(); }

bool XvfbServer::Start() {
  // A display number of its own, picked at random from a wide range: with the
  // lowest free one (Xvfb's own choice), a server started while another
  // stops can take the number whose socket the old one is still removing.
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> numbers(100, 9999);
  // A taken number makes StartOn fail, and the next attempt draws another. When Xvfb is missing,
  // each attempt ends quickly, because the child exits at once.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (StartOn(numbers(random))) return true;
  }
  return false;
}

// Starts Xvfb as a child that holds the write end of a pipe, then reads the display number it
// reports there. On failure no child is left behind.
bool XvfbServer::StartOn(int displayNumber) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  const std::string display = ":" + std::to_string(displayNumber);
  m_pid = fork();
  if (m_pid == 0) {
    close(pipeFds[0]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // pipe() sets no close-on-exec flag, so this descriptor is still open in Xvfb under the same
    // number.
    const std::string fd = std::to_string(pipeFds[1]);
    // -noreset: by default the server starts afresh whenever its last client
    // leaves and resets connections that arrive meanwhile; a kit window opened
    // right after the previous one closed then fell back to drawing off-screen.
    execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit skips the exit handlers inherited from the test
    // program, such as the one in GetTestPki that removes the PKI folder the parent still uses.
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would never see end of file when
  // Xvfb dies.
  close(pipeFds[1]);
  if (m_pid < 0) {
    close(pipeFds[0]);
    return false;
  }
  // The server writes its number once it listens; it ends (EOF) when the
  // number is taken.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipeFds[0], POLLIN, 0};
    // Waits in steps of 100 ms so that the deadline is checked even while the server stays silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t got = read(pipeFds[0], &c, 1);
    if (got <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  close(pipeFds[0]);
  // Nothing was reported, by end of file or by timeout; Stop() ends the child if it still runs and
  // reaps it.
  if (number.empty()) {
    Stop();
    return false;
  }
  m_display = ":" + number;
  return true;
}

// Asks with SIGTERM, allows about 2 s (100 waits of 20 ms), then kills. The child is reaped on
// either path, and resetting m_pid makes a second call do nothing.
void XvfbServer::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // If the loop has already reaped the child, waitpid returns -1 here rather than 0, so SIGKILL
  // goes only to a server that is still running.
  if (waitpid(m_pid, &status, WNOHANG) == 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
  }
  m_pid = -1;
}

// The command goes to the shell as it stands, so the caller does the quoting. An empty result can
// mean no output or a failed start; the exit status is not passed on.
std::string RunWithDisplay(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}

std::vector<XWindowInfo> XvfbServer::Windows() const {
  // 0x200001 "Sablethorn": ("CGameLauncherWnd" "CGameLauncherWnd")  1280x720+0+40  +0+40
  std::vector<XWindowInfo> windows;
  std::istringstream in(RunWithDisplay(m_display, "xwininfo -root -tree"));
  for (std::string text; std::getline(in, text);) {
    // A search that starts from npos finds nothing, so one missing marker carries through to the
    // check below. Lines without a quoted title and class are skipped this way.
    const size_t idAt = text.find("0x");
    const size_t titleAt = text.find(" \"", idAt);
    const size_t titleEnd = text.find("\": (\"", titleAt);
    if (idAt == std::string::npos || titleAt == std::string::npos || titleEnd == std::string::npos) continue;
    // The marker before the parenthesised names is five characters long, so the search starts in
    // the first name; the class is the second quoted string.
    const size_t nameEnd = text.find("\" \"", titleEnd + 5);
    const size_t classEnd = nameEnd == std::string::npos ? nameEnd : text.find("\")", nameEnd + 3);
    if (classEnd == std::string::npos) continue;
    XWindowInfo info;
    info.id = std::stoul(text.substr(idAt, titleAt - idAt), nullptr, 16);
    info.title = text.substr(titleAt + 2, titleEnd - titleAt - 2);
    info.className = text.substr(nameEnd + 3, classEnd - nameEnd - 3);
    // Reads the size and the first pair of offsets, which are relative to the parent window: the
    // sample line gives 1280, 720, 0 and 40. A negative offset appears as "+-5", which %d accepts.
    if (sscanf(text.c_str() + classEnd + 2, " %dx%d+%d+%d", &info.width, &info.height, &info.x, &info.y) != 4) continue;
    windows.push_back(info);
  }
  return windows;
}

XWindowInfo XvfbServer::WaitForWindow(const std::string& className, int timeoutMs) const {
  // Looks before it sleeps, so a timeout of 0 still gives one look and 250 gives three, at 0, 100
  // and 200. Only the sleeps are counted, not the time xwininfo takes.
  for (int waited = 0; waited <= timeoutMs; waited += 100) {
    for (const XWindowInfo& info : Windows()) {
      if (info.className == className) return info;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return XWindowInfo{};
}

// Blocks until import has finished, so the PNG is complete on true. The path sits in single quotes
// and must not contain one.
bool XvfbServer::Capture(unsigned long window, const std::string& pngPath) const {
  char id[32];
  snprintf(id, sizeof(id), "0x%lx", window);
  const std::string command = "DISPLAY=" + m_display + " import -window " + id + " '" + pngPath + "' >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

bool XvfbServer::CaptureArea(int x, int y, int width, int height, const std::string& pngPath) const {
  // A 100x50 area at 10,20 becomes "100x50+10+20". +repage drops the offset that -crop would
  // otherwise keep in the image.
  const std::string command = "DISPLAY=" + m_display + " import -window root -crop " + std::to_string(width) + "x" +
                              std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                              " +repage '" + pngPath + "' >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// x and y are relative to the window's own origin, not to the screen. False also when the display
// cannot be opened.
bool XvfbServer::ShapeContains(unsigned long window, int x, int y) const {
  ::Display* display = XOpenDisplay(m_display.c_str());
  if (display == nullptr) return false;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  bool inside = false;
  for (int i = 0; i < count && !inside; ++i) {
    // The right and bottom edges are exclusive: a rectangle at 0 with width 10 holds 0 to 9.
    inside = x >= rects[i].x && y >= rects[i].y && x < rects[i].x + rects[i].width && y < rects[i].y + rects[i].height;
  }
  if (rects != nullptr) XFree(rects);
  XCloseDisplay(display);
  return inside;
}

bool XvfbServer::SendDeleteWindow(unsigned long window) const {
  ::Display* display = XOpenDisplay(m_display.c_str());
  if (display == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window. True means it
  // was sent, not that the window has closed.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  XCloseDisplay(display);
  return sent;
}

}  // namespace testsupport

namespace testsupport {

bool XvfbServer::AddKeys(const std::vector<unsigned long>& keysyms) const {
  ::Display* display = XOpenDisplay(m_display.c_str());
  if (display == nullptr) return false;
  int low = 0, high = 0, perCode = 0;
  XDisplayKeycodes(display, &low, &high);
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perCode);
  size_t next = 0;
  // Walks down from the highest keycode and gives each free key one keysym, in the order of the
  // list.
  for (int code = high; code >= low && next < keysyms.size(); --code) {
    bool unused = true;
    // The map holds perCode entries per keycode, starting at low: with low 8 and perCode 7, code
    // 10 starts at index 14. A key is spare only when its whole row is empty.
    for (int i = 0; i < perCode; ++i) unused = unused && map[(code - low) * perCode + i] == NoSymbol;
    if (!unused) continue;
    KeySym sym = keysyms[next++];
    XChangeKeyboardMapping(display, code, 1, &sym, 1);
  }
  XFree(map);
  // Makes the server process the new mappings before the connection closes, so a tool started next
  // finds them.
  XSync(display, False);
  XCloseDisplay(display);
  // False when the spare keys ran out; the keysyms placed by then stay on the map.
  return next == keysyms.size();
}

double PngMeanDifference(const std::string& a, const std::string& b) {
  // On failure cairo returns an error surface, not null, so the size getters, the status check and
  // the destroy calls below all work on it.
  cairo_surface_t* first = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* second = cairo_image_surface_create_from_png(b.c_str());
  double result = -1;
  const int width = cairo_image_surface_get_width(first), height = cairo_image_surface_get_height(first);
  if (cairo_surface_status(first) == CAIRO_STATUS_SUCCESS && cairo_surface_status(second) == CAIRO_STATUS_SUCCESS &&
      width == cairo_image_surface_get_width(second) && height == cairo_image_surface_get_height(second) && width > 0) {
    const unsigned char* p = cairo_image_surface_get_data(first);
    const unsigned char* q = cairo_image_surface_get_data(second);
    const int ps = cairo_image_surface_get_stride(first), qs = cairo_image_surface_get_stride(second);
    double total = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Pixels take 4 bytes; on a little-endian machine the first three are the colours and the
        // fourth, alpha or unused, is left out. Rows are found by stride, as they may be padded.
        for (int c = 0; c < 3; ++c) total += std::abs(p[y * ps + x * 4 + c] - q[y * qs + x * 4 + c]);
      }
    }
    // The average over all colour values: in a 2x1 image with one channel off by 60, 60 / (2 * 1 *
    // 3) = 10.
    result = total / (static_cast<double>(width) * height * 3);
  }
  cairo_surface_destroy(first);
  cairo_surface_destroy(second);
  return result;
}

}  // namespace testsupport
