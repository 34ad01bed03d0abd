// MDMP writer. Layout (all little-endian, Microsoft's packed structures):
// header, stream directory, then each stream's data appended at increasing
// offsets. The file is written with pwrite at computed offsets so no stream
// needs to be held whole in memory; process memory (the stack, ELF headers)
// is written straight from where it lives.
#include "platform/minidump.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

constexpr size_t kMapsBufferBytes = 1u << 20;
constexpr size_t kStatusBufferBytes = 16u << 10;
constexpr size_t kMaxModules = 512;
constexpr size_t kMaxStackBytes = 64u << 10;
// The x86-64 System V ABI lets a function use 128 bytes below RSP without moving it, so live
// locals may lie there.
constexpr size_t kRedZoneBytes = 128;
constexpr uint32_t kContextAmd64Full = 0x0010000B;  // CONTEXT_AMD64 | CONTROL | INTEGER | FLOATING_POINT
constexpr size_t kContextBytes = 1232;
constexpr uint32_t kCvSignatureElf = 0x4270454c;  // "LEpB" in memory: breakpad's ELF CodeView record

#pragma pack(push, 4)
// rva is an offset from the start of the file, not a memory address; dataSize is the length
// without the padding that Reserve adds.
struct Location {
  uint32_t dataSize;
  uint32_t rva;
};
struct MemoryDescriptor {
  uint64_t start;
  Location memory;
};
struct Header {
  uint32_t signature;
  uint32_t version;
  uint32_t streamCount;
  uint32_t directoryRva;
  uint32_t checksum;
  uint32_t timeDateStamp;
  uint64_t flags;
};
struct Directory {
  uint32_t streamType;
  Location location;
};
struct Thread {
  uint32_t threadId;
  uint32_t suspendCount;
  uint32_t priorityClass;
  uint32_t priority;
  uint64_t teb;
  MemoryDescriptor stack;
  Location context;
};
struct ExceptionStream {
  uint32_t threadId;
  uint32_t alignment;
  uint32_t code;
  uint32_t flags;
  uint64_t record;
  uint64_t address;
  uint32_t parameterCount;
  uint32_t unusedAlignment;
  uint64_t information[15];
  Location context;
};
struct SystemInfo {
  uint16_t architecture;
  uint16_t level;
  uint16_t revision;
  uint8_t processors;
  uint8_t productType;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t platformId;
  uint32_t csdVersionRva;
  uint16_t suiteMask;
  uint16_t reserved;
  uint32_t cpuInfo[6];
};
struct Module {
  uint64_t base;
  uint32_t size;
  uint32_t checksum;
  uint32_t timeDateStamp;
  uint32_t nameRva;
  uint32_t versionInfo[13];
  Location cvRecord;
  Location miscRecord;
  uint64_t reserved0;
  uint64_t reserved1;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 32, "MDMP header");
static_assert(sizeof(Thread) == 48, "MINIDUMP_THREAD");
static_assert(sizeof(ExceptionStream) == 168, "MINIDUMP_EXCEPTION_STREAM");
static_assert(sizeof(SystemInfo) == 56, "MINIDUMP_SYSTEM_INFO");
// Shows why the packing matters: with natural alignment reserved0 would move from offset 92 to 96
// and the struct would grow to 112 bytes, shifting every module after the first.
static_assert(sizeof(Module) == 108, "MINIDUMP_MODULE");

// One line of the maps text. path points into that text, so a Mapping is good only until the
// buffer is filled again.
struct Mapping {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  bool readable;
  const char* path;  // into the maps buffer (NUL-terminated in place); "" for anonymous
  size_t pathLength;
};

// Everything the writer needs that would otherwise be allocated while dumping. After a crash the
// heap may be damaged or its lock held, so WriteMinidump works from these buffers and its own
// stack.
struct Prepared {
  bool ready = false;
  char* maps = nullptr;         // kMapsBufferBytes
  char* status = nullptr;       // kStatusBufferBytes
  Mapping* mappings = nullptr;  // kMaxModules * 8
  size_t mappingCapacity = 0;
  char csd[512] = {};
  uint32_t processors = 1;
};

Prepared g_prepared;

// Reads a whole /proc file into buf; returns its length.
size_t ReadProcFile(const char* path, char* buf, size_t capacity) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  // /proc hands its text out in pieces, so reading goes on until nothing more comes. One byte is
  // kept back for the NUL; a text longer than that is cut, not refused.
  while (total + 1 < capacity) {
    const ssize_t got = read(fd, buf + total, capacity - 1 - total);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  close(fd);
  buf[total] = '\0';
  return total;
}

// Leaves p on the first character that is no lower-case hex digit, which is how ParseMaps walks
// along a line: "7f00-" gives 0x7f00 with p on the '-'.
uint64_t ParseHex(const char*& p) {
  uint64_t value = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9')
      value = value * 16 + static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value = value * 16 + static_cast<uint64_t>(c - 'a' + 10);
    else
      break;
  }
  return value;
}

// Parses a copy of the maps text (the copy gets NULs after each path).
size_t ParseMaps(char* text, size_t length, Mapping* out, size_t capacity) {
  // For "00400000-0040b000 r-xp 00001000 08:01 1234 /bin/x" this yields start 0x400000, end
  // 0x40b000, readable, offset 0x1000 and path "/bin/x". Lines beyond the capacity are dropped.
  size_t count = 0;
  char* line = text;
  char* end = text + length;
  while (line < end && count < capacity) {
    char* next = static_cast<char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    // A last line without a line feed gets its NUL at text + length, so the buffer must have that
    // one byte to spare; ReadProcFile leaves it.
    if (next == nullptr) next = end;
    *next = '\0';
    const char* p = line;
    Mapping m{};
    m.start = ParseHex(p);
    if (*p == '-') ++p;
    m.end = ParseHex(p);
    while (*p == ' ') ++p;
    m.readable = *p == 'r';
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
    m.offset = ParseHex(p);
    // Skip device and inode.
    for (int field = 0; field < 2; ++field) {
      while (*p == ' ') ++p;
      while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;
    // The path is the whole rest of the line, so names with spaces stay in one piece, and an
    // anonymous mapping gets "".
    m.path = p;
    m.pathLength = strlen(p);
    out[count++] = m;
    line = next + 1;
  }
  return count;
}

class Writer {
 public:
  explicit Writer(int fd) : m_fd(fd) {}
  // Reserves bytes and returns their offset.
  uint32_t Reserve(size_t bytes) {
    const uint32_t at = m_next;
    // Rounded up to 8 so that the next block starts aligned: 108 bytes advance the offset by 112.
    // Nothing is written here; the caller fills the space with WriteAt, at once or later.
    m_next += static_cast<uint32_t>((bytes + 7) & ~size_t(7));
    return at;
  }
  // Repeats after short writes. A failure is remembered in m_ok, so callers may ignore the result
  // here and ask ok() once at the end.
  bool WriteAt(uint32_t offset, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
      // The raw call: the stack we copy holds sanitizer red zones that a
      // checked pwrite would refuse to read.
      const ssize_t done = syscall(SYS_pwrite64, m_fd, p, bytes, static_cast<off_t>(offset));
      if (done <= 0) {
        m_ok = false;
        return false;
      }
      p += done;
      bytes -= static_cast<size_t>(done);
      offset += static_cast<uint32_t>(done);
    }
    return true;
  }
  // Appends and returns the location.
  Location Append(const void* data, size_t bytes) {
    const uint32_t at = Reserve(bytes);
    WriteAt(at, data, bytes);
    return {static_cast<uint32_t>(bytes), at};
  }
  // MINIDUMP_STRING: byte length, UTF-16 units, NUL (paths are taken byte-wise).
  uint32_t AppendString(const char* text, size_t length) {
    // The cut keeps the text and its NUL inside the 1025 units below.
    if (length > 1024) length = 1024;
    uint16_t units[1025];
    // The cast through unsigned char prevents sign extension: byte 0xC3 becomes unit 0x00C3, not
    // 0xFFC3.
    for (size_t i = 0; i < length; ++i) units[i] = static_cast<unsigned char>(text[i]);
    units[length] = 0;
    // The stored length leaves out the NUL: "abc" stores 6, and 4 + 6 + 2 = 12 bytes are reserved.
    const uint32_t byteLength = static_cast<uint32_t>(length * 2);
    const uint32_t at = Reserve(4 + byteLength + 2);
    WriteAt(at, &byteLength, 4);
    WriteAt(at + 4, units, byteLength + 2);
    return at;
  }
  bool ok() const { return m_ok; }

 private:
  int m_fd;
  uint32_t m_next = 0;
  bool m_ok = true;
};

// Writes an AMD64 CONTEXT by byte offset, since the Windows struct does not exist here. Fields not
// set stay zero; without a ucontext only the flags are set.
void FillContext(unsigned char* out, const ucontext_t* uc) {
  memset(out, 0, kContextBytes);
  auto put16 = [&](size_t at, uint16_t v) { memcpy(out + at, &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { memcpy(out + at, &v, 4); };
  auto put64 = [&](size_t at, uint64_t v) { memcpy(out + at, &v, 8); };
  put32(48, kContextAmd64Full);
  if (uc == nullptr) return;
  const greg_t* g = uc->uc_mcontext.gregs;
  // The kernel packs the selectors into one value, 16 bits each from the bottom: cs, gs, fs. That
  // is why gs is shifted by 16 and fs by 32, although CONTEXT has fs first.
  const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
  put16(56, static_cast<uint16_t>(csgsfs & 0xFFFF));          // cs
  put16(62, static_cast<uint16_t>((csgsfs >> 32) & 0xFFFF));  // fs
  put16(64, static_cast<uint16_t>((csgsfs >> 16) & 0xFFFF));  // gs
  put32(68, static_cast<uint32_t>(g[REG_EFL]));
  // CONTEXT's register order, which differs from the order in gregs. RSP is entry 4 and lands at
  // 120 + 4 * 8 = 152; R15 ends at 248, where RIP follows.
  const int order[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (int i = 0; i < 16; ++i) put64(120 + static_cast<size_t>(i) * 8, static_cast<uint64_t>(g[order[i]]));
  put64(248, static_cast<uint64_t>(g[REG_RIP]));
  if (uc->uc_mcontext.fpregs != nullptr) {
    memcpy(out + 256, uc->uc_mcontext.fpregs, 512);  // FXSAVE area
    // mxcsr appears twice in CONTEXT: here and inside the FXSAVE area just copied.
    put32(52, uc->uc_mcontext.fpregs->mxcsr);
  }
}

// ELF build id of the module mapped at base (its header and notes are mapped).
size_t ReadBuildId(uint64_t base, const Mapping* maps, size_t count, uint8_t* out, size_t capacity) {
  // Checks an address range against the parsed maps before it is dereferenced. The range must lie
  // within a single readable mapping; one that runs across two neighbouring mappings is refused.
  auto readable = [&](uint64_t address, size_t bytes) {
    for (size_t i = 0; i < count; ++i) {
      if (maps[i].readable && address >= maps[i].start && address + bytes <= maps[i].end) return true;
    }
    return false;
  };
  if (!readable(base, sizeof(Elf64_Ehdr))) return 0;
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return 0;
  const uint64_t table = base + header->e_phoff;
  if (!readable(table, static_cast<size_t>(header->e_phnum) * sizeof(Elf64_Phdr))) return 0;
  // Program headers give addresses relative to the lowest PT_LOAD.
  const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(table);
  uint64_t firstLoad = UINT64_MAX;
  for (int i = 0; i < header->e_phnum; ++i) {
    // Rounded down to a page because segments are mapped in whole pages, so base corresponds to
    // the page start and not to p_vaddr itself.
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_vaddr < firstLoad) firstLoad = phdrs[i].p_vaddr & ~uint64_t(0xFFF);
  }
  if (firstLoad == UINT64_MAX) firstLoad = 0;
  for (int i = 0; i < header->e_phnum; ++i) {
    if (phdrs[i].p_type != PT_NOTE) continue;
    // For a program linked at 0x400000 and mapped there, a note at p_vaddr 0x4002c4 gives 0x400000
    // + 0x4002c4 - 0x400000 = 0x4002c4. For a shared library firstLoad is usually 0, and the
    // address is simply base + p_vaddr.
    uint64_t note = base + phdrs[i].p_vaddr - firstLoad;
    const uint64_t end = note + phdrs[i].p_memsz;
    if (!readable(note, phdrs[i].p_memsz)) continue;
    while (note + sizeof(Elf64_Nhdr) <= end) {
      const auto* nhdr = reinterpret_cast<const Elf64_Nhdr*>(note);
      const uint64_t name = note + sizeof(Elf64_Nhdr);
      // Name and descriptor are each padded to 4 bytes: a name of 5 bytes puts the descriptor 8
      // bytes after the name's start.
      const uint64_t desc = name + ((nhdr->n_namesz + 3) & ~3u);
      if (nhdr->n_type == NT_GNU_BUILD_ID && nhdr->n_namesz == 4 &&
          memcmp(reinterpret_cast<const void*>(name), "GNU", 4) == 0 && desc + nhdr->n_descsz <= end) {
        // A build id longer than the caller's buffer is cut to fit.
        const size_t bytes = nhdr->n_descsz < capacity ? nhdr->n_descsz : capacity;
        memcpy(out, reinterpret_cast<const void*>(desc), bytes);
        return bytes;
      }
      note = desc + ((nhdr->n_descsz + 3) & ~3u);
    }
  }
  return 0;
}

}  // namespace

bool PrepareMinidumpWriter() {
  // Repeated calls cost nothing and keep the first buffers. One call must succeed beforehand, or
  // WriteMinidump refuses to run.
  if (g_prepared.ready) return true;
  const size_t mappingBytes = kMaxModules * 8 * sizeof(Mapping);
  // One mapping holds the three buffers back to back. The first two sizes are multiples of 16 KiB,
  // so the Mapping array after them is suitably aligned.
  void* block = mmap(nullptr, kMapsBufferBytes + kStatusBufferBytes + mappingBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  g_prepared.maps = static_cast<char*>(block);
  g_prepared.status = g_prepared.maps + kMapsBufferBytes;
  g_prepared.mappings = reinterpret_cast<Mapping*>(g_prepared.status + kStatusBufferBytes);
  g_prepared.mappingCapacity = kMaxModules * 8;
  struct utsname name {};
  if (uname(&name) == 0) {
    char* p = g_prepared.csd;
    const char* parts[] = {name.sysname, " ", name.release, " ", name.version, " ", name.machine};
    // One byte is held back for the NUL; strnlen cuts each part to the space left, so a long
    // kernel version is shortened rather than overrunning csd.
    size_t left = sizeof(g_prepared.csd) - 1;
    for (const char* part : parts) {
      const size_t n = strnlen(part, left);
      memcpy(p, part, n);
      p += n;
      left -= n;
    }
    *p = '\0';
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // Limited to 255 because SystemInfo stores the count in one byte; an unknown or larger count is
  // recorded as 1.
  g_prepared.processors = cpus > 0 && cpus < 256 ? static_cast<uint32_t>(cpus) : 1;
  g_prepared.ready = true;
  return true;
}

bool WriteMinidump(int fd, int signalNumber, const siginfo_t* info, const ucontext_t* context, pid_t threadId) {
  if (!g_prepared.ready) return false;
  Writer w(fd);
  constexpr uint32_t kStreams = 7;
  // Must be the first reservation, as the header belongs at offset 0. Header and directory are
  // reserved now and written last, when the location of each stream is known.
  const uint32_t headerAt = w.Reserve(sizeof(Header));
  const uint32_t directoryAt = w.Reserve(kStreams * sizeof(Directory));
  Directory directory[kStreams] = {};

  // Raw texts first: the maps text is parsed in place afterwards.
  const size_t mapsLength = ReadProcFile("/proc/self/maps", g_prepared.maps, kMapsBufferBytes);
  directory[0] = {kStreamLinuxMaps, w.Append(g_prepared.maps, mapsLength)};
  const size_t statusLength = ReadProcFile("/proc/self/status", g_prepared.status, kStatusBufferBytes);
  directory[1] = {kStreamLinuxProcStatus, w.Append(g_prepared.status, statusLength)};
  const size_t mapCount = ParseMaps(g_prepared.maps, mapsLength, g_prepared.mappings, g_prepared.mappingCapacity);
  const Mapping* maps = g_prepared.mappings;

  // System info.
  SystemInfo system{};
  system.architecture = 9;  // AMD64
  system.processors = static_cast<uint8_t>(g_prepared.processors);
  system.platformId = 0x8201;  // Linux
  system.csdVersionRva = w.AppendString(g_prepared.csd, strlen(g_prepared.csd));
  directory[2] = {kStreamSystemInfo, w.Append(&system, sizeof(system))};

  // The crashing thread's registers.
  unsigned char contextBytes[kContextBytes];
  FillContext(contextBytes, context);
  const Location contextAt = w.Append(contextBytes, kContextBytes);

  // Its stack: from SP minus the red zone, inside the stack's mapping.
  const uint64_t sp = context ? static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]) : 0;
  // The subtraction is guarded so that a tiny or zero SP cannot wrap round to a huge address.
  uint64_t stackStart = sp > kRedZoneBytes ? sp - kRedZoneBytes : 0;
  uint64_t stackEnd = stackStart;
  const Mapping* stackMap = nullptr;
  for (size_t i = 0; i < mapCount; ++i) {
    if (maps[i].readable && sp >= maps[i].start && sp < maps[i].end) stackMap = &maps[i];
  }
  if (stackMap == nullptr) {
    // Overflowed past the bottom: take the nearest mapping above SP.
    for (size_t i = 0; i < mapCount; ++i) {
      // Mappings that start above SP are compared by start, and the lowest wins: for SP in the gap
      // below a stack, that is the stack itself.
      if (maps[i].readable && maps[i].start > sp && (stackMap == nullptr || maps[i].start < stackMap->start)) {
        stackMap = &maps[i];
      }
    }
  }
  MemoryDescriptor stack{};
  if (stackMap != nullptr) {
    // Taking off the red zone can step below the mapping, and after an overflow SP lies below it
    // altogether; the copy must not begin on unmapped memory.
    if (stackStart < stackMap->start) stackStart = stackMap->start;
    // At most 64 KiB are copied. With SP 0x12000 in a mapping 0x10000-0x30000, the copy runs from
    // 0x11F80 to 0x21F80; if the mapping ended at 0x20000, it would stop there.
    stackEnd = stackStart + kMaxStackBytes < stackMap->end ? stackStart + kMaxStackBytes : stackMap->end;
    stack.start = stackStart;
    stack.memory = w.Append(reinterpret_cast<const void*>(stackStart), stackEnd - stackStart);
  }

  Thread thread{};
  thread.threadId = static_cast<uint32_t>(threadId);
  // The same descriptor goes into the thread and the memory list, so both refer to one copy of the
  // stack in the file.
  thread.stack = stack;
  thread.context = contextAt;
  {
    const uint32_t count = 1;
    // Count and entry share one reservation because the entry must follow the count directly; two
    // Appends would pad the 4-byte count to 8.
    const uint32_t at = w.Reserve(4 + sizeof(Thread));
    w.WriteAt(at, &count, 4);
    w.WriteAt(at + 4, &thread, sizeof(thread));
    directory[3] = {kStreamThreadList, {static_cast<uint32_t>(4 + sizeof(Thread)), at}};
  }
  {
    // Without a stack mapping the list is still written, with count 0 and a size of just 4 bytes.
    const uint32_t count = stackMap != nullptr ? 1 : 0;
    const uint32_t at = w.Reserve(4 + sizeof(MemoryDescriptor));
    w.WriteAt(at, &count, 4);
    if (count) w.WriteAt(at + 4, &stack, sizeof(stack));
    directory[4] = {kStreamMemoryList, {static_cast<uint32_t>(4 + count * sizeof(MemoryDescriptor)), at}};
  }

  // Exception.
  ExceptionStream exception{};
  exception.threadId = static_cast<uint32_t>(threadId);
  // The signal number stands in for the exception code and si_code for its flags; without a
  // siginfo, flags and address are zero.
  exception.code = static_cast<uint32_t>(signalNumber);
  exception.flags = info ? static_cast<uint32_t>(info->si_code) : 0;
  exception.address = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
  exception.context = contextAt;
  directory[5] = {kStreamException, w.Append(&exception, sizeof(exception))};

  // Modules: each file mapped at offset 0, extended over the following
  // mappings of the same file.
  Module modules[64];
  uint32_t moduleCount = 0;
  // Space for all 64 entries is set aside now, 4 + 64 * 108 = 6916 bytes, because the loop appends
  // names and build ids behind it. The directory later gives only the part in use.
  const uint32_t moduleListAt = w.Reserve(4 + sizeof(modules));
  for (size_t i = 0; i < mapCount && moduleCount < 64; ++i) {
    const Mapping& m = maps[i];
    // The mapping at offset 0 carries the ELF header that ReadBuildId looks for. Anonymous memory
    // and entries such as "[stack]" fail the path tests.
    if (m.offset != 0 || m.pathLength == 0 || m.path[0] != '/') continue;
    // Only the first offset-0 mapping of a file starts a module.
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) {
      seen =
          maps[j].offset == 0 && maps[j].pathLength == m.pathLength && memcmp(maps[j].path, m.path, m.pathLength) == 0;
    }
    if (seen) continue;
    uint64_t end = m.end;
    for (size_t j = i + 1; j < mapCount; ++j) {
      // The maps text is in address order, so the last match gives the highest end. Pieces at
      // 0x1000-0x2000 and 0x5000-0x6000 make one module of size 0x5000, gap included.
      if (maps[j].pathLength == m.pathLength && memcmp(maps[j].path, m.path, m.pathLength) == 0) end = maps[j].end;
    }
    Module& module = modules[moduleCount++];
    memset(&module, 0, sizeof(module));
    module.base = m.start;
    module.size = static_cast<uint32_t>(end - m.start);
    module.nameRva = w.AppendString(m.path, m.pathLength);
    uint8_t record[4 + 64];
    memcpy(record, &kCvSignatureElf, 4);
    const size_t idBytes = ReadBuildId(m.start, maps, mapCount, record + 4, 64);
    // Without a build id the record is just the 4-byte signature; a 20-byte id makes it 24 bytes.
    module.cvRecord = w.Append(record, 4 + idBytes);
  }
  w.WriteAt(moduleListAt, &moduleCount, 4);
  w.WriteAt(moduleListAt + 4, modules, moduleCount * sizeof(Module));
  directory[6] = {kStreamModuleList, {static_cast<uint32_t>(4 + moduleCount * sizeof(Module)), moduleListAt}};

  Header header{};
  header.signature = 0x504D444D;  // "MDMP"
  header.version = 0xA793;
  header.streamCount = kStreams;
  header.directoryRva = directoryAt;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  header.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
  // Written after all streams, so a dump interrupted earlier has no header from this call.
  w.WriteAt(directoryAt, directory, sizeof(directory));
  w.WriteAt(headerAt, &header, sizeof(header));
  // False if any single write failed, even when later ones succeeded.
  return w.ok();
}

}  // namespace platform
