// Reads the X11 CLIPBOARD selection the way another program pastes: a window
// of a connection of its own asks the owner (XConvertSelection) and waits,
// bounded, for the answer.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The selection converted to target ("UTF8_STRING", "TARGETS"...). For
// TARGETS the atom names come back one per line. False when the display cannot
// be opened, nobody owns the selection, the owner refused or did not answer in
// timeoutMs.
bool ReadClipboard(const std::string& display, const std::string& target, std::string& out, int timeoutMs = 5000);

}  // namespace testsupport
