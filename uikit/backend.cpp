// Backend choice: X11 when DISPLAY is set and opens, otherwise headless.
#include "uikit/backend.h"

#include <cstdlib>

#include "uikit/kitlog.h"

namespace DuiLib {
namespace {

// Stands in when no display can be used. GetBackend picks a backend on first call and keeps it in
// Slot until ShutdownBackend.
class HeadlessBackend : public Backend {
 public:
  bool IsHeadless() const override { return true; }
};

std::unique_ptr<Backend>& Slot() {
  static std::unique_ptr<Backend> backend;
  return backend;
}

}  // namespace

Backend& GetBackend() {
  std::unique_ptr<Backend>& slot = Slot();
  if (!slot) {
    const char* display = getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
      slot = MakeX11Backend();
      if (!slot) KITLOG(std::string("cannot open display ") + display + ", drawing off-screen only");
    }
    // Reached with DISPLAY unset, empty or unopenable, so a backend exists in each case.
    if (!slot) slot = std::make_unique<HeadlessBackend>();
  }
  return *slot;
}

// References from GetBackend dangle after this; a later call chooses afresh.
void ShutdownBackend() { Slot().reset(); }

}  // namespace DuiLib
