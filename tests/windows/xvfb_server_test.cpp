// The private X server itself: a program that connects just after the last
// one left must find the same server, not one starting afresh (which resets
// the connections that arrive meanwhile, so a kit window opened then went
// off-screen for the rest of its case).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/xvfb_fixture.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

TEST(XvfbServerTest, KeepsItsStateWhenItsLastClientLeaves) {
  testsupport::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start";
  ::Display* first = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(first, nullptr);
  const char mark[] = "kept";
  XChangeProperty(first, DefaultRootWindow(first), XInternAtom(first, "VARNEL_TEST_MARK", False), XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(mark), sizeof(mark) - 1);
  XCloseDisplay(first);
  // Each round: the only client leaves, and the next arrives once the server
  // has seen it go.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::Display* next = XOpenDisplay(xvfb.Display().c_str());
    ASSERT_NE(next, nullptr) << "the server turned a new client away";
    const Atom atom = XInternAtom(next, "VARNEL_TEST_MARK", True);
    std::string value;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (atom != 0 &&
        XGetWindowProperty(next, DefaultRootWindow(next), atom, 0, 16, False, XA_STRING, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      value.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    XCloseDisplay(next);
    EXPECT_EQ(value, mark) << "the server started afresh";
  }
}
