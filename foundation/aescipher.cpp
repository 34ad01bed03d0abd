// AES-128 (FIPS-197) in ECB mode over short texts. Padding: 16 - (L mod 16)
// bytes, each the upper-case hex digit of that count minus one, so a padded
// text always ends with a digit naming its padding.
#include "foundation/aescipher.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/logger.h"
#include "foundation/utils.h"

namespace {

// Enciphers and deciphers short texts under one 16-byte key, each 16-byte block on its own. A
// constructor copies a key, either its argument or the process-wide one, and expands it into 44
// round-key words that the block functions then only read. EncryptString goes through
// EncryptToBuffer, which pads and writes hex; DecryptString goes from hex to bytes, through
// DecryptBlock, and then strips the padding. SetConfiguredKey has to run before a no-argument
// cipher is made, because an existing cipher does not pick up a key later.
const uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76, 0xca, 0x82, 0xc9,
    0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0, 0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f,
    0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15, 0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07,
    0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75, 0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3,
    0x29, 0xe3, 0x2f, 0x84, 0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58,
    0xcf, 0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8, 0x51, 0xa3,
    0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2, 0xcd, 0x0c, 0x13, 0xec, 0x5f,
    0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73, 0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88,
    0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb, 0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac,
    0x62, 0x91, 0x95, 0xe4, 0x79, 0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a,
    0xae, 0x08, 0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a, 0x70,
    0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e, 0xe1, 0xf8, 0x98, 0x11,
    0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf, 0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42,
    0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// Inverts kSbox in one pass: kSbox[0] is 0x63, so table[0x63] becomes 0. No entry stays unset,
// because the S-box holds each byte value exactly once.
struct InverseSbox {
  uint8_t table[256];
  InverseSbox() {
    for (int i = 0; i < 256; ++i) table[kSbox[i]] = static_cast<uint8_t>(i);
  }
};
const InverseSbox kInvSbox;

// One constant for each of the ten steps in ExpandKey where i is a multiple of 4. Each is XTime of
// the one before, which is why 0x1b follows 0x80.
const uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Doubles x in the AES field. A bit pushed out at the top is folded back as 0x1b: 0x57 gives 0xae,
// but 0x80 gives 0x1b.
inline uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00)); }

// Shift-and-add multiplication in the same field, with xor as the addition. For y = 9 (binary
// 1001) it yields x xor x doubled three times; y = 0 yields 0.
uint8_t Multiply(uint8_t x, uint8_t y) {
  uint8_t result = 0;
  while (y != 0) {
    if (y & 1) result ^= x;
    x = XTime(x);
    y >>= 1;
  }
  return result;
}

// The state is kept column by column, as the bytes come (state[r + 4c]).
void AddRoundKey(uint8_t state[16], const uint32_t* words) {
  for (int c = 0; c < 4; ++c) {
    // The top byte of a word belongs to row 0, matching how ExpandKey packs the key. Xor undoes
    // itself, so both directions share this step.
    state[4 * c] ^= static_cast<uint8_t>(words[c] >> 24);
    state[4 * c + 1] ^= static_cast<uint8_t>(words[c] >> 16);
    state[4 * c + 2] ^= static_cast<uint8_t>(words[c] >> 8);
    state[4 * c + 3] ^= static_cast<uint8_t>(words[c]);
  }
}

void SubBytes(uint8_t state[16], const uint8_t* box) {
  for (int i = 0; i < 16; ++i) state[i] = box[state[i]];
}

// Row r moves r columns left (or right, for the inverse).
void ShiftRows(uint8_t state[16], bool inverse) {
  // Reading from a copy matters: shifting in place would overwrite bytes that later columns still
  // need.
  uint8_t copy[16];
  std::memcpy(copy, state, 16);
  for (int r = 1; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Adding 4 keeps the left side of % from going negative. For r = 3 and c = 0 the inverse
      // reads column 1, the forward shift column 3.
      int from = inverse ? (c - r + 4) % 4 : (c + r) % 4;
      state[r + 4 * c] = copy[r + 4 * from];
    }
  }
}

// Multiplies each column by the 2, 3, 1, 1 matrix with doublings alone. For row 0, a0 ^ all leaves
// a1 ^ a2 ^ a3, and XTime(a0 ^ a1) adds twice a0 and twice a1, which makes 2*a0 + 3*a1 + a2 + a3.
void MixColumns(uint8_t state[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = state + 4 * c;
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    uint8_t all = a0 ^ a1 ^ a2 ^ a3;
    col[0] = a0 ^ all ^ XTime(a0 ^ a1);
    col[1] = a1 ^ all ^ XTime(a1 ^ a2);
    col[2] = a2 ^ all ^ XTime(a2 ^ a3);
    col[3] = a3 ^ all ^ XTime(a3 ^ a0);
  }
}

// Undoes MixColumns. The factors 14, 11, 13, 9 move one place to the right with each row.
void InvMixColumns(uint8_t state[16]) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = state + 4 * c;
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = Multiply(a0, 14) ^ Multiply(a1, 11) ^ Multiply(a2, 13) ^ Multiply(a3, 9);
    col[1] = Multiply(a0, 9) ^ Multiply(a1, 14) ^ Multiply(a2, 11) ^ Multiply(a3, 13);
    col[2] = Multiply(a0, 13) ^ Multiply(a1, 9) ^ Multiply(a2, 14) ^ Multiply(a3, 11);
    col[3] = Multiply(a0, 11) ^ Multiply(a1, 13) ^ Multiply(a2, 9) ^ Multiply(a3, 14);
  }
}

// Serves both as the hex alphabet of the output and as the source of the padding characters.
const char kUpperHex[] = "0123456789ABCDEF";

// Number of padding bytes the last block's 16th byte names; 16 drops the
// whole block, 0 keeps it.
size_t PaddingNamedBy(uint8_t last) {
  // The digit stands for the count minus one, so '4' means 5 bytes and 'C' means 13.
  if (last >= '0' && last <= '9') return static_cast<size_t>(last - '0') + 1;
  if (last >= 'A' && last <= 'F') return static_cast<size_t>(last - 'A') + 11;
  if (last >= 'a' && last <= 'f') return static_cast<size_t>(last - 'a') + 11;
  // EncryptToBuffer pads with 0 to F only, so a letter past F can only come from other input.
  if ((last >= 'G' && last <= 'Z') || (last >= 'g' && last <= 'z')) return 16;
  return 0;
}

// Guards the key and its flag together, so that no constructor copies a key while it is being
// replaced.
std::mutex g_keyMutex;
uint8_t g_configuredKey[16];
bool g_hasConfiguredKey = false;

}  // namespace

AesCipher::AesCipher() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  if (g_hasConfiguredKey) {
    std::memcpy(m_key, g_configuredKey, 16);
    m_hasKey = true;
    ExpandKey();
  }
}

AesCipher::AesCipher(const std::string& key) {
  if (key.size() == 16) {
    std::memcpy(m_key, key.data(), 16);
    m_hasKey = true;
    ExpandKey();
  }
}

AesCipher::~AesCipher() {
  // Do not leave the key schedule behind in freed memory. A static cipher may
  // still be asked after exit wiped it (the crash handler): it has no key then.
  *static_cast<volatile bool*>(&m_hasKey) = false;
  // Writing through volatile keeps the compiler from dropping these stores as dead, since the
  // object is about to end.
  volatile uint8_t* key = m_key;
  for (size_t i = 0; i < sizeof m_key; ++i) key[i] = 0;
  volatile uint32_t* words = m_roundKeys;
  for (size_t i = 0; i < 44; ++i) words[i] = 0;
}

bool AesCipher::SetConfiguredKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  if (key.size() != 16) {
    // A refused key also withdraws one accepted earlier: later no-argument ciphers get no key
    // rather than the old one.
    g_hasConfiguredKey = false;
    VLOGA("cipher key refused: it must be 16 characters");
    return false;
  }
  std::memcpy(g_configuredKey, key.data(), 16);
  g_hasConfiguredKey = true;
  return true;
}

bool AesCipher::HasConfiguredKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_hasConfiguredKey;
}

// Builds eleven round keys of four words. The first four words are the key itself, high byte
// first; each later word needs words i - 1 and i - 4, so they must be filled in ascending order.
void AesCipher::ExpandKey() {
  for (int i = 0; i < 4; ++i) {
    m_roundKeys[i] = static_cast<uint32_t>(m_key[4 * i]) << 24 | static_cast<uint32_t>(m_key[4 * i + 1]) << 16 |
                     static_cast<uint32_t>(m_key[4 * i + 2]) << 8 | m_key[4 * i + 3];
  }
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = m_roundKeys[i - 1];
    if (i % 4 == 0) {
      temp = (temp << 8) | (temp >> 24);  // RotWord
      temp = static_cast<uint32_t>(kSbox[temp >> 24]) << 24 | static_cast<uint32_t>(kSbox[(temp >> 16) & 0xff]) << 16 |
             static_cast<uint32_t>(kSbox[(temp >> 8) & 0xff]) << 8 | kSbox[temp & 0xff];
      // Only the top byte is changed. Word 4 takes kRcon[0] and word 40 takes kRcon[9], the last
      // entry.
      temp ^= static_cast<uint32_t>(kRcon[i / 4 - 1]) << 24;
    }
    m_roundKeys[i] = m_roundKeys[i - 4] ^ temp;
  }
}

void AesCipher::EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint8_t state[16];
  std::memcpy(state, in, 16);
  AddRoundKey(state, m_roundKeys);
  for (int round = 1; round < 10; ++round) {
    SubBytes(state, kSbox);
    ShiftRows(state, false);
    MixColumns(state);
    AddRoundKey(state, m_roundKeys + 4 * round);
  }
  // The last round has no MixColumns and uses words 40 to 43. Working in state also lets in and
  // out be the same buffer.
  SubBytes(state, kSbox);
  ShiftRows(state, false);
  AddRoundKey(state, m_roundKeys + 40);
  std::memcpy(out, state, 16);
}

void AesCipher::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  uint8_t state[16];
  std::memcpy(state, in, 16);
  AddRoundKey(state, m_roundKeys + 40);
  for (int round = 9; round > 0; --round) {
    ShiftRows(state, true);
    SubBytes(state, kInvSbox.table);
    // Encryption mixes the columns and then adds the key, so the key has to come off before the
    // mixing is undone.
    AddRoundKey(state, m_roundKeys + 4 * round);
    InvMixColumns(state);
  }
  ShiftRows(state, true);
  SubBytes(state, kInvSbox.table);
  AddRoundKey(state, m_roundKeys);
  std::memcpy(out, state, 16);
}

size_t AesCipher::EncryptToBuffer(const char* plain, size_t length, char* out, size_t outSize) const {
  if (!m_hasKey) return 0;
  // There is always at least one padding byte: 16 characters need 2 blocks and 64 hex digits. A
  // text of 20 also takes 2 blocks, with 12 padding bytes, each 'B'.
  size_t blocks = length / 16 + 1;
  size_t hexLength = blocks * 32;
  // Checked before the first write; the extra byte is for the NUL.
  if (outSize < hexLength + 1) return 0;
  size_t padding = 16 - length % 16;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t block[16];
    for (size_t i = 0; i < 16; ++i) {
      size_t at = b * 16 + i;
      block[i] = at < length ? static_cast<uint8_t>(plain[at]) : static_cast<uint8_t>(kUpperHex[padding - 1]);
    }
    uint8_t cipher[16];
    EncryptBlock(block, cipher);
    for (size_t i = 0; i < 16; ++i) {
      out[b * 32 + 2 * i] = kUpperHex[cipher[i] >> 4];
      out[b * 32 + 2 * i + 1] = kUpperHex[cipher[i] & 0x0f];
    }
  }
  out[hexLength] = '\0';
  return hexLength;
}

bool AesCipher::EncryptString(const std::string& plain, std::string& out) {
  if (!m_hasKey) return false;
  // Sized by the same formula as in EncryptToBuffer, so the call cannot fail for lack of room.
  std::vector<char> hex((plain.size() / 16 + 1) * 32 + 1);
  size_t written = EncryptToBuffer(plain.data(), plain.size(), hex.data(), hex.size());
  out.append(hex.data(), written);
  return true;
}

// Deciphering accepts any text: pairs of characters become bytes by the
// HexStringToBytes rule (an odd last character is ignored), the bytes and one zero byte are cut into whole
// blocks, every block but the last is kept up to its first zero byte, and the
// last block drops the padding its 16th byte names.
bool AesCipher::DecryptString(const std::string& hex, std::string& out) {
  if (!m_hasKey) return false;
  size_t byteCount = hex.size() / 2;
  std::vector<uint8_t> bytes(byteCount + 1, 0);
  HexStringToBytes(hex.data(), bytes.data(), byteCount);
  // The added zero byte counts here: 30 or 32 hex characters both make one block, while 28 make
  // none and append nothing. Bytes beyond the last whole block are ignored.
  size_t blocks = (byteCount + 1) / 16;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t plain[16];
    DecryptBlock(&bytes[b * 16], plain);
    if (b + 1 < blocks) {
      size_t keep = 0;
      while (keep < 16 && plain[keep] != 0) ++keep;
      out.append(reinterpret_cast<const char*>(plain), keep);
    } else {
      // For the 20-character example the last byte is 'B', so 16 - 12 = 4 characters are kept.
      size_t keep = 16 - PaddingNamedBy(plain[15]);
      out.append(reinterpret_cast<const char*>(plain), keep);
    }
  }
  return true;
}
