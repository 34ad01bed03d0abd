// Builds a small sysfs tree (network interfaces, DMI ids) in a temporary
// folder for the machine-identifier tests. A file left out stands for one the
// user may not read.
#pragma once

#include <string>

namespace testsupport {

struct NetInterface {
  std::string name;
  int type = 1;         // ARPHRD_ETHER; 772 is loopback
  std::string address;  // "aa:bb:cc:dd:ee:ff"
  int ifindex = 1;
  bool device = false;    // a `device` link, as a real card has
  bool wireless = false;  // a wireless/ folder
  bool phy80211 = false;  // a phy80211 link
};

class SysfsFixture {
 public:
  // Creates an empty tree (with class/net/) in a new temporary folder.
  SysfsFixture();
  const std::string& root() const { return m_root; }

  SysfsFixture& AddInterface(const NetInterface& netInterface);
  // Writes class/dmi/id/<name> exactly as given.
  SysfsFixture& SetDmi(const std::string& name, const std::string& contents);

 private:
  std::string m_root;
};

}  // namespace testsupport
