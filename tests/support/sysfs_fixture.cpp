/*
 * Writes the fake tree with plain files and symlinks under a folder from MakeTempDir, which the
 * per-test cleanup removes. Both setters return the fixture so calls can be chained.
 */
#include "tests/support/sysfs_fixture.h"

#include <filesystem>

#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace testsupport {

SysfsFixture::SysfsFixture() : m_root(MakeTempDir("sysfs")) { fs::create_directories(m_root + "/class/net"); }

SysfsFixture& SysfsFixture::AddInterface(const NetInterface& netInterface) {
  const std::string base = m_root + "/class/net/" + netInterface.name;
  fs::create_directories(base);
  WriteFile(base + "/type", std::to_string(netInterface.type) + "\n");
  WriteFile(base + "/address", netInterface.address + "\n");
  // Counts the address bytes from the text: 17 characters give (17 + 1) / 3 = 6, and an empty
  // address gives 0.
  WriteFile(base + "/addr_len", std::to_string((netInterface.address.size() + 1) / 3) + "\n");
  WriteFile(base + "/ifindex", std::to_string(netInterface.ifindex) + "\n");
  if (netInterface.device) {
    const std::string target = m_root + "/devices/pci0000:00/" + netInterface.name;
    fs::create_directories(target);
    // Throws if the link exists, so a name with a device can be added only once.
    fs::create_directory_symlink(target, base + "/device");
  }
  if (netInterface.wireless) fs::create_directories(base + "/wireless");
  if (netInterface.phy80211) {
    fs::create_directories(m_root + "/class/ieee80211/phy0");
    fs::create_directory_symlink(m_root + "/class/ieee80211/phy0", base + "/phy80211");
  }
  return *this;
}

SysfsFixture& SysfsFixture::SetDmi(const std::string& name, const std::string& contents) {
  // WriteFile creates the class/dmi/id folder on first use.
  WriteFile(m_root + "/class/dmi/id/" + name, contents);
  return *this;
}

}  // namespace testsupport
