// The clipboard (Win32's CF_UNICODETEXT): the text the program last copied.
//
// With a display the kit owns the X11 CLIPBOARD selection on a hidden window
// of a connection of its own, served by one owned thread that answers TARGETS
// and UTF8_STRING (and STRING/TEXT with the same bytes) until another client
// takes the selection. Headless, the text stays in an in-process store, which
// is always kept too. The thread ends when the process exits (or
// ShutdownClipboard).
#pragma once

#include <string>

namespace DuiLib {

// Puts the text on the clipboard. False (nothing changed) when the display
// would not give the selection. UI thread.
bool SetClipboardText(const std::wstring& text);
// The text this process last put there ("" before any).
std::wstring GetClipboardText();
// Gives the selection up and joins the serving thread (tests; exit does it too).
void ShutdownClipboard();

}  // namespace DuiLib
