// Start at login: the XDG autostart entry that stands in for the Run value.
// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/<id>.desktop, mode 0644.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Where the entry of an application id lives ("" when no home is known).
std::string AutostartEntryPath(const std::string& appId);
// One Exec argument quoted as the Desktop Entry rules want it: in double
// quotes, with " ` $ \ escaped and % doubled; then the string escapes of the
// file (backslash doubled, line breaks and tabs as \n \t \r).
std::string QuoteExecArgument(const std::string& argument);
// The reverse: a whole Exec value (as stored in the file) split into its
// arguments; false when its quoting is broken. Field codes are left as they are.
bool ParseExecValue(const std::string& value, std::vector<std::string>& arguments);
// Writes the entry starting `program` (folders made as needed, the file replaced
// atomically); false with errno set on failure.
bool WriteAutostartEntry(const std::string& appId, const std::string& name, const std::string& program);
// Removes the entry; true when none is left (also when there was none).
bool RemoveAutostartEntry(const std::string& appId);

}  // namespace platform
