// Machine identifiers against a fixture sysfs, the real CPU and kernel, and the registry stand-in.
#include "foundation/machineid.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>

#include "foundation/registry.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "tests/support/sysfs_fixture.h"
#include "tests/support/temp_home.h"

namespace {

using testsupport::NetInterface;
using testsupport::SysfsFixture;

// Points the machine identifier code at a made-up sysfs tree. The root and the caches belong to
// the whole process, so both are reset around each test; otherwise an address kept by one test
// could answer in the next.
class MachineIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachineIdCaches();
    platform::SetSysfsRoot(sysfs.root());
  }
  void TearDown() override {
    platform::SetSysfsRoot("/sys");
    ResetMachineIdCaches();
  }
  SysfsFixture sysfs;
};

// True for empty text as well, so callers that need digits check the length separately.
bool IsUpperHex(const std::wstring& text) {
  for (const wchar_t c : text) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
  }
  return true;
}

TEST_F(MachineIdTest, FirstEthernetAdapterWithANonZeroAddressWins) {
  // The values are name, hardware type, address and index, then flags. lo is not Ethernet (type
  // 1), eth0 has a zero address and wlan0 carries a further flag that rules it out, which leaves
  // eth1 in spite of its highest index.
  sysfs.AddInterface({"lo", 772, "00:00:00:00:00:00", 1})
      .AddInterface({"eth0", 1, "00:00:00:00:00:00", 2, true})
      .AddInterface({"wlan0", 1, "aa:aa:aa:aa:aa:aa", 3, true, true})
      .AddInterface({"eth1", 1, "0a:1b:2c:3d:4e:5f", 4, true});
  EXPECT_EQ(GetMacAddress(), L"0A1B2C3D4E5F");
}

TEST_F(MachineIdTest, OnlyZeroAddressesGiveTheZeros) {
  // An adapter was found, so the answer is twelve zeros; empty text means that there was none.
  sysfs.AddInterface({"eth0", 1, "00:00:00:00:00:00", 2, true});
  EXPECT_EQ(GetMacAddress(), L"000000000000");
}

TEST_F(MachineIdTest, DeviceBackedAdapterWinsOverAVirtualOneWithALowerIndex) {
  // The fifth value marks an adapter backed by a device. It outranks the index, so enp3s0 at 7
  // wins over docker0 at 2 and veth1 at 3.
  sysfs.AddInterface({"docker0", 1, "02:42:ac:11:00:01", 2})
      .AddInterface({"veth1", 1, "12:34:56:78:9a:bc", 3})
      .AddInterface({"enp3s0", 1, "d4:be:d9:01:02:03", 7, true});
  EXPECT_EQ(GetMacAddress(), L"D4BED9010203");
}

TEST_F(MachineIdTest, NoEthernetAdapterGivesThePreviousAnswer) {
  // Either of the last two flags is enough to keep an adapter out: wlan0 sets the first of them,
  // wlp2s0 the second.
  sysfs.AddInterface({"lo", 772, "00:00:00:00:00:00", 1})
      .AddInterface({"wlan0", 1, "aa:bb:cc:dd:ee:ff", 2, true, true})
      .AddInterface({"wlp2s0", 1, "ab:bb:cc:dd:ee:ff", 3, true, false, true});
  EXPECT_EQ(GetMacAddress(), L"") << "nothing kept before the first success";

  SysfsFixture wired;
  wired.AddInterface({"eth0", 1, "01:02:03:04:05:06", 2, true});
  platform::SetSysfsRoot(wired.root());
  EXPECT_EQ(GetMacAddress(), L"010203040506");

  // Back to the tree without a usable adapter: the address from the wired tree must be kept, not
  // replaced by empty text.
  platform::SetSysfsRoot(sysfs.root());
  EXPECT_EQ(GetMacAddress(), L"010203040506");
  platform::SetSysfsRoot(sysfs.root() + "/missing");
  EXPECT_EQ(GetMacAddress(), L"010203040506") << "an unreadable list keeps the answer too";
}

TEST_F(MachineIdTest, DmiValuesAreTrimmedAndTheUuidUpperCased) {
  sysfs.SetDmi("board_serial", "PF1ABCDE  \n").SetDmi("product_uuid", "4c4c4544-0042-3510-8051-b4c04f565931\n");
  EXPECT_EQ(GetBaseBoardSerial(), L"PF1ABCDE");
  EXPECT_EQ(GetSystemProductUuid(), L"4C4C4544-0042-3510-8051-B4C04F565931");

  // A tree with no DMI values set. Both answers turn empty although they were read a moment ago,
  // so unlike the network address they are not kept.
  SysfsFixture unreadable;
  platform::SetSysfsRoot(unreadable.root());
  EXPECT_EQ(GetBaseBoardSerial(), L"");
  EXPECT_EQ(GetSystemProductUuid(), L"");
}

TEST(MachineId, SystemVersionTakesTheFirstFourNumbersOfTheRelease) {
  // Runs of digits count, whatever stands between them: "6.8.0-rc3+" gives 6, 8, 0 and 3. Missing
  // numbers become 0, as in "5.15.0", but a release without any gives empty text.
  const struct {
    const char* release;
    const wchar_t* expected;
  } cases[] = {
      {"6.1.0-18-amd64", L"6.1.0.18"},
      {"5.15.0", L"5.15.0.0"},
      {"6.8.0-rc3+", L"6.8.0.3"},
      {"", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(SystemVersionFromRelease(c.release), c.expected);
  }
  EXPECT_FALSE(GetSystemVersion().empty()) << "uname works here";
}

TEST(MachineId, GuidsAreRandomVersion4InTheWindowsTextForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string guid = CreateGuidString();
    ASSERT_EQ(guid.size(), 32u) << guid;
    ASSERT_TRUE(IsUpperHex(std::wstring(guid.begin(), guid.end()))) << guid;
    // Without hyphens, index 12 is the version digit and index 16 the variant digit, which is 8,
    // 9, A or B in a random GUID.
    ASSERT_EQ(guid[12], '4') << guid;
    ASSERT_NE(std::string("89AB").find(guid[16]), std::string::npos) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(MachineId, CpuIdIsSixteenUpperCaseHexDigits) {
  const std::wstring cpu = GetCpuIdString();
  EXPECT_EQ(cpu.size(), 16u);
  EXPECT_TRUE(IsUpperHex(cpu));
  // Sixteen zeros would pass both checks above.
  EXPECT_NE(cpu, L"0000000000000000");
}

TEST(MachineId, RealSystemCallsDoNotFail) {
  // This test has no fixture, so it reads the real machine. Clearing the caches before and after
  // keeps fixture addresses out of it and the real address out of later tests.
  ResetMachineIdCaches();
  // Whatever this machine allows; only that the calls come back with text shapes.
  const std::wstring mac = GetMacAddress();
  EXPECT_TRUE(mac.empty() || IsUpperHex(mac));
  GetBaseBoardSerial();
  GetSystemProductUuid();
  ResetMachineIdCaches();
}

const std::wstring kDeviceKey = L"SOFTWARE\\VARNELPELLORAN";

TEST_F(MachineIdTest, DeviceIdIsCreatedOnceAndThenRead) {
  const std::wstring first = GetDeviceId(kDeviceKey);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(GetDeviceId(kDeviceKey), first);

  // Reads the store directly, since a repeated GetDeviceId could be answered from memory and would
  // not prove that the id was saved as text.
  CRegistry registry;
  std::wstring stored;
  uint32_t type = 0;
  EXPECT_EQ(registry.ReadString(kDeviceKey, L"UDID2", stored, type), 0u);
  EXPECT_EQ(stored, first);
  EXPECT_EQ(type, platform::REG_SZ);
}

TEST_F(MachineIdTest, NonTextDeviceIdGivesEmptyAndIsKept) {
  platform::HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyExW(platform::HKEY_CURRENT_USER, kDeviceKey.c_str(), 0, nullptr, 0,
                                      platform::KEY_WRITE, nullptr, &key, nullptr),
            0);
  // A number under the very name that holds the device id, so the value exists but is not text.
  const uint8_t number[4] = {1, 2, 3, 4};
  ASSERT_EQ(platform::RegSetValueExW(key, L"UDID2", 0, platform::REG_DWORD, number, 4), 0);
  platform::RegCloseKey(key);
  const std::string before = testsupport::ReadFile(platform::RegistryRootFile(platform::HKEY_CURRENT_USER));

  EXPECT_EQ(GetDeviceId(kDeviceKey), L"");
  EXPECT_EQ(GetDeviceId(kDeviceKey), L"");
  // Comparing the whole file shows that neither call replaced the number with a new id.
  EXPECT_EQ(testsupport::ReadFile(platform::RegistryRootFile(platform::HKEY_CURRENT_USER)), before);
}

TEST_F(MachineIdTest, BlockedStoreGivesOneIdPerRunAndWritesNothing) {
  const std::string folder = platform::RegistryFolder();
  // A regular file stands where the store's folder should be, so nothing can be saved.
  ASSERT_TRUE(testsupport::WriteFile(folder, "blocked"));
  const std::wstring first = GetDeviceId(kDeviceKey);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(GetDeviceId(kDeviceKey), first);
  EXPECT_EQ(testsupport::ReadFile(folder), "blocked");

  // Clearing the caches forgets the id held in memory. With nothing stored, the next call has to
  // make a new random one.
  ResetMachineIdCaches();  // a new run
  EXPECT_NE(GetDeviceId(kDeviceKey), first);
}

}  // namespace
