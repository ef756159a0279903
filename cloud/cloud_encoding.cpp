// The encoding helpers of cloud sync and the chat: SHA-256 (FIPS 180-4),
// base64url, percent-encoding, the PKCE challenge, random hexadecimal strings
// and shell quoting. No shared state besides two test switches; any thread.
#include <cpuid.h>
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "cloud/cloud_private.h"
#include "shell/json_mini.h"

namespace {

std::atomic<bool> s_random_fails{false};
std::atomic<bool> s_sha256_portable{false};

// ---- SHA-256 -------------------------------------------------------------------

using Sha256Ctx = CloudSha256State;

const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay between 1 and 31, because a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Sha256Init(Sha256Ctx& c) {
  static const uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(c.h, kInit, sizeof kInit);
  c.bits = 0;
  c.fill = 0;
}

// Leaves c.bits and c.fill to the callers. Words are read big-endian whatever the processor: the
// bytes 61 62 63 80 become 0x61626380.
void Sha256Transform(Sha256Ctx& c, const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = c.h[0], b = c.h[1], cc = c.h[2], d = c.h[3], e = c.h[4], f = c.h[5], g = c.h[6], h = c.h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
    // The shift runs from h back to a so that each variable takes its neighbour's old value; e
    // must read d before d is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = cc;
    cc = b;
    b = a;
    a = t1 + t2;
  }
  c.h[0] += a;
  c.h[1] += b;
  c.h[2] += cc;
  c.h[3] += d;
  c.h[4] += e;
  c.h[5] += f;
  c.h[6] += g;
  c.h[7] += h;
}

// The same compression with the processor's SHA extensions, several times
// faster: downloads of hundreds of MiB are hashed as they arrive. The state
// lives in two registers, one holding the words a, b, e, f and the other
// c, d, g, h (highest lane first), as the round instruction takes them.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256BlocksWithShaInstructions(uint32_t h[8], const uint8_t* p,
                                                                                  size_t blocks) {
  // Reverses the bytes inside each 32-bit lane, so result byte 0 comes from input byte 3; the
  // lanes keep their places.
  const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[0]), 0xB1);  // c d a b (high to low)
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[4]), 0x1B);  // e f g h
  // Must come before the blend, while cdgh still holds e f g h: it joins a, b from t with e, f
  // from there.
  __m128i abef = _mm_alignr_epi8(t, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, t, 0xF0);
  for (; blocks > 0; --blocks, p += 64) {
    const __m128i abef_before = abef, cdgh_before = cdgh;
    // The message words, four per register, kept as a ring of the last 16.
    __m128i m[4];
    for (int i = 0; i < 4; ++i) m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), big_endian);
    // Unrolled, the ring of message words stays in registers: nearly twice
    // as fast.
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      if (i >= 4) {
        // The same sum as in the portable schedule, four words at once. For i = 4, m[0] holds
        // words 0 to 3 and becomes words 16 to 19: msg1 adds the s0 terms of words 1 to 4, the
        // alignr supplies words 9 to 12, and msg2 adds the s1 terms.
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]),
                                              _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4));
        m[i & 3] = _mm_sha256msg2_epu32(partial, m[(i + 3) & 3]);
      }
      __m128i wk = _mm_add_epi32(m[i & 3], _mm_loadu_si128((const __m128i*)&kSha256K[4 * i]));
      // Each instruction does two rounds and returns the new a, b, e, f, while the old ones are by
      // then the new c, d, g, h. So the two variables swap roles after the first call and are back
      // under their own names after the second. The 0x0E shuffle brings down the upper two words
      // of wk, as the instruction reads only the low two.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the lane order of the entry: t becomes f e b a and cdgh becomes d c h g (high to low),
  // so the two stores write h[0] to h[7] in plain order.
  t = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128((__m128i*)&h[0], _mm_blend_epi16(t, cdgh, 0xF0));
  _mm_storeu_si128((__m128i*)&h[4], _mm_alignr_epi8(cdgh, t, 8));
}

bool HasShaInstructions() {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Worked out before the next query overwrites c.
    const bool ssse3_sse41 = (c & bit_SSSE3) && (c & bit_SSE4_1);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3_sse41 && (b & bit_SHA);
  }();
  return has;
}

void Sha256Blocks(Sha256Ctx& c, const uint8_t* p, size_t blocks) {
  if (HasShaInstructions() && !s_sha256_portable.load(std::memory_order_relaxed)) {
    Sha256BlocksWithShaInstructions(c.h, p, blocks);
    return;
  }
  for (; blocks > 0; --blocks, p += 64) Sha256Transform(c, p);
}

// With nothing buffered, whole blocks are hashed straight from the caller's memory; the rest
// passes through c.block. With fill 10 and 150 bytes, 54 complete the buffered block, 64 are
// hashed in place and 32 stay buffered. On return fill is below 64.
void Sha256Update(Sha256Ctx& c, const uint8_t* data, size_t len) {
  c.bits += (uint64_t)len * 8;
  while (len > 0) {
    if (c.fill == 0 && len >= 64) {
      const size_t blocks = len / 64;
      Sha256Blocks(c, data, blocks);
      data += blocks * 64;
      len -= blocks * 64;
      continue;
    }
    const size_t take = std::min(len, 64 - c.fill);
    memcpy(c.block + c.fill, data, take);
    c.fill += take;
    data += take;
    len -= take;
    if (c.fill == 64) {
      Sha256Transform(c, c.block);
      c.fill = 0;
    }
  }
}

// Padding and the 32-byte digest.
void Sha256Final(Sha256Ctx& c, uint8_t digest[32]) {
  // Taken first, because Sha256Update counts the padding too. For a 3-byte message bits is 24: the
  // 0x80 byte brings fill to 4, 52 zeros bring it to 56 and the length completes the block. With
  // 60 bytes the 0x80 lands past 56, so the zeros run on into a second block.
  const uint64_t bits = c.bits;
  const uint8_t one = 0x80, zero = 0;
  Sha256Update(c, &one, 1);
  while (c.fill != 56) Sha256Update(c, &zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = (uint8_t)(bits >> (56 - 8 * i));
  Sha256Update(c, len, 8);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = (uint8_t)(c.h[i] >> (24 - 8 * k));
}

// Finishing pads the state in place, so c needs Sha256Init again before it can take another
// message.
std::string Sha256Hex(Sha256Ctx& c) {
  uint8_t digest[32];
  Sha256Final(c, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A null pointer or a zero length gives the digest of the empty message, not an empty string.
std::string CloudSyncComputeSha256Bytes(const void* data, size_t length) {
  Sha256Ctx c;
  Sha256Init(c);
  if (data && length) Sha256Update(c, (const uint8_t*)data, length);
  return Sha256Hex(c);
}

void CloudSyncSha256Begin(CloudSha256State& state) { Sha256Init(state); }

void CloudSyncSha256Add(CloudSha256State& state, const void* data, size_t length) {
  if (data && length) Sha256Update(state, (const uint8_t*)data, length);
}

std::string CloudSyncSha256Hex(CloudSha256State& state) { return Sha256Hex(state); }

// An empty string means that the file could not be opened or read; an empty file still has its
// 64-digit digest.
std::string CloudSyncComputeFileSha256(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return std::string();
  Sha256Ctx c;
  Sha256Init(c);
  uint8_t buf[16384];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) Sha256Update(c, buf, n);
  const bool failed = ferror(f) != 0;
  fclose(f);
  // A folder opens but cannot be read: no digest rather than the empty one.
  if (failed) return std::string();
  return Sha256Hex(c);
}

std::string CloudSyncUrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += (char)c;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Undoes form encoding: "a%2Fb+c" gives "a/b c". A percent sign without two hexadecimal digits
// after it is copied as it stands, so decoding has no failure result.
std::string CloudPercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += (char)(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Writes no '=' padding: one leftover byte gives two characters, two give three. The single byte
// 0x66 becomes 0x660000, whose top six-bit groups are 25 and 32, hence "Zg".
std::string CloudSyncBase64UrlEncode(const void* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const uint8_t* p = (const uint8_t*)data;
  std::string out;
  if (!p) return out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (length - i == 1) {
    const uint32_t v = (uint32_t)p[i] << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
  } else if (length - i == 2) {
    const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Hashes the verifier's characters as they are and encodes the 32 raw digest bytes, not their
// hexadecimal form, which gives 43 characters.
std::string CloudSyncBuildPkceChallenge(const std::string& verifier) {
  Sha256Ctx c;
  Sha256Init(c);
  Sha256Update(c, (const uint8_t*)verifier.data(), verifier.size());
  uint8_t digest[32];
  Sha256Final(c, digest);
  return CloudSyncBase64UrlEncode(digest, sizeof digest);
}

// n counts random bytes, so the text has 2 * n digits. A failure gives an empty string, which
// callers must treat as a refusal.
std::string GenerateRandomHex(size_t n) {
  if (s_random_fails.load()) return std::string();
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string bytes(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, &bytes[got], n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  // A partly filled buffer would end in the zero bytes it was created with, so it is rejected
  // whole.
  if (got < n) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void CloudSetRandomFailureForTest(bool fail) { s_random_fails.store(fail); }

void CloudSetSha256PortableForTest(bool portable) { s_sha256_portable.store(portable); }

// Inside single quotes the shell treats nothing as special but the closing quote, which is written
// as close, escaped quote, reopen: it's becomes 'it'\''s'. The result brings its own quotes and
// must not be placed inside others.
std::string CloudShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

// A missing key and a value of another kind both give an empty string, just as an empty text does.
std::string JsonStr(const JsonValue& value, const char* key) {
  const JsonValue* v = value.Find(key);
  return v && v->kind == kJsonString ? v->text : std::string();
}
