#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/utils.h"

namespace {

// Per-test block names hold the pid so parallel runs never meet.
std::string BlockName(const char* hint) { return std::string("varnel-test-") + hint + "-" + std::to_string(getpid()); }

// The block's 256 bytes as another process would see them; "" when it does not exist.
std::string ReadBlock(const std::string& name) {
  const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::string();
  std::string bytes(256, '\0');
  void* view = mmap(nullptr, 256, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return std::string();
  memcpy(bytes.data(), view, 256);
  munmap(view, 256);
  return bytes;
}

std::string Header(uint32_t length) {
  std::string h;
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  }
  return h;
}

TEST(SharedMemoryText, WritesLengthTwiceThenTheBytes) {
  const std::string name = BlockName("lang");
  SharedMemoryHandle handle = WriteSharedMemoryString(L"en", Utf8ToUnicode(name));
  ASSERT_NE(handle, nullptr);
  const std::string block = ReadBlock(name);
  ASSERT_EQ(block.size(), 256u);
  EXPECT_EQ(block.substr(0, 10), std::string("\x02\x00\x00\x00\x02\x00\x00\x00\x65\x6E", 10));
  EXPECT_EQ(block.substr(10), std::string(246, '\0'));
  struct stat st;
  ASSERT_EQ(fstat(handle->fd(), &st), 0);
  EXPECT_EQ(st.st_size, 256);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A shorter second text keeps the older tail.
  SharedMemoryHandle again = WriteSharedMemoryString(L"abcdef", Utf8ToUnicode(name));
  ASSERT_NE(again, nullptr);
  SharedMemoryHandle shorter = WriteSharedMemoryString(L"xy", Utf8ToUnicode(name));
  ASSERT_NE(shorter, nullptr);
  EXPECT_EQ(ReadBlock(name).substr(0, 14), Header(2) + "xycdef");

  // L counts the UTF-8 bytes that are written.
  SharedMemoryHandle chinese = WriteSharedMemoryString(L"\u4E2D", Utf8ToUnicode(name));
  ASSERT_NE(chinese, nullptr);
  EXPECT_EQ(ReadBlock(name).substr(0, 11), Header(3) + "\xE4\xB8\xAD");

  // Handles on a block that already existed leave it; the creator's close removes the name.
  again.reset();
  shorter.reset();
  chinese.reset();
  EXPECT_EQ(ReadBlock(name).substr(0, 11), Header(3) + "\xE4\xB8\xAD");
  handle.reset();
  EXPECT_EQ(ReadBlock(name), "");
}

TEST(SharedMemoryText, TextsOver248BytesAreRefused) {
  const std::string name = BlockName("cap");
  const std::string full(248, 'a');
  SharedMemoryHandle handle = WriteSharedMemoryString(Utf8ToUnicode(full), Utf8ToUnicode(name));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ReadBlock(name), Header(248) + full);

  EXPECT_EQ(WriteSharedMemoryString(std::wstring(249, L'b'), Utf8ToUnicode(name)), nullptr);
  // 83 three-byte characters are 249 bytes though only 83 characters.
  EXPECT_EQ(WriteSharedMemoryString(std::wstring(83, L'\u4E2D'), Utf8ToUnicode(name)), nullptr);
  EXPECT_EQ(ReadBlock(name), Header(248) + full);  // untouched

  const std::string fresh = BlockName("cap-new");
  EXPECT_EQ(WriteSharedMemoryString(std::wstring(249, L'b'), Utf8ToUnicode(fresh)), nullptr);
  EXPECT_EQ(ReadBlock(fresh), "");  // nothing created either
  EXPECT_EQ(WriteSharedMemoryString(L"en", L""), nullptr);
}

TEST(SharedMemoryText, AnotherUsersBlockIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a block to another uid";
  const std::string name = BlockName("foreign");
  const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 256), 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  EXPECT_EQ(WriteSharedMemoryString(L"en", Utf8ToUnicode(name)), nullptr);
  EXPECT_EQ(ReadBlock(name), std::string(256, '\0'));
  shm_unlink(("/" + name).c_str());
}

TEST(SharedMemoryText, ExistingSmallBlockOfOursGrowsBeforeTheWrite) {
  const std::string name = BlockName("small");
  const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);  // size 0: a write through a 256-byte view would fault
  SharedMemoryHandle handle = WriteSharedMemoryString(L"en", Utf8ToUnicode(name));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ReadBlock(name).substr(0, 10), Header(2) + "en");
}

// As a launcher and a refused second launcher: the second opens the first's
// block, writes and closes it on its way out; the block stays until its
// creator closes it.
TEST(SharedMemoryText, OnlyTheCreatingProcessRemovesTheBlock) {
  const std::string name = BlockName("owner");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t owner = fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    SharedMemoryHandle handle = WriteSharedMemoryString(L"first", Utf8ToUnicode(name));
    const char created = handle && handle->created() ? 'c' : 'x';
    char go = 0;
    if (write(ready[1], &created, 1) != 1 || read(release[0], &go, 1) != 1) _exit(2);
    handle.reset();
    _exit(created == 'c' ? 0 : 1);
  }
  char created = 0;
  ASSERT_EQ(read(ready[0], &created, 1), 1);
  EXPECT_EQ(created, 'c');

  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    SharedMemoryHandle handle = WriteSharedMemoryString(L"second", Utf8ToUnicode(name));
    const bool opened = handle && !handle->created();
    handle.reset();
    _exit(opened ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadBlock(name).substr(0, 14), Header(6) + "second");  // still there

  ASSERT_EQ(write(release[1], "g", 1), 1);
  ASSERT_EQ(waitpid(owner, &status, 0), owner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadBlock(name), "");
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
