// Small CD images for the disc-hashing tests and benchmark: raw MODE1/2352
// sectors with real sync and MSF headers, audio sectors, and the data tracks
// of a PC Engine CD and a PC-FX disc whose boot headers name a program the
// achievements library hashes. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <rhash/md5.h>
}

// Deterministic bytes for a seed.
inline std::string CdPayload(uint32_t seed, size_t n) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = (char)(x & 0xFF);
  }
  return out;
}

// A MODE1/2352 sector at the absolute address lba holding user (cut or
// zero-padded to 2048 bytes).
inline std::string CdMode1Sector(uint32_t lba, const std::string& user) {
  std::string s(2352, '\0');
  for (int i = 1; i <= 10; ++i) s[i] = (char)0xFF;
  const uint32_t a = lba + 150;
  auto bcd = [](uint32_t v) { return (char)(((v / 10) << 4) | (v % 10)); };
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = 1;
  memcpy(&s[16], user.data(), user.size() < 2048 ? user.size() : 2048);
  return s;
}

inline std::string CdAudioSectors(uint32_t count, uint32_t seed) { return CdPayload(seed, (size_t)count * 2352); }

// count MODE1 sectors from lba with payloads of the seed.
inline std::string CdPlainDataTrack(uint32_t lba, uint32_t count, uint32_t seed) {
  std::string out;
  for (uint32_t i = 0; i < count; ++i) out += CdMode1Sector(lba + i, CdPayload(seed + i, 2048));
  return out;
}

// A PC Engine CD data track: sector 1 holds the boot header naming program
// sectors 2 .. 2+program-1 (program <= 255). hashed receives what the library
// hashes: the 22-byte title and the program sectors.
inline std::string CdPceDataTrack(uint32_t lba, uint32_t count, uint32_t program, uint32_t seed, std::string* hashed) {
  std::string header(2048, '\0');
  header[2] = 2;
  header[3] = (char)program;
  memcpy(&header[32], "PC Engine CD-ROM SYSTEM", 23);
  memcpy(&header[106], "QUINDRAL TEST DISC    ", 22);
  *hashed = header.substr(106, 22);
  std::string out = CdMode1Sector(lba, CdPayload(seed, 2048)) + CdMode1Sector(lba + 1, header);
  for (uint32_t i = 2; i < count; ++i) {
    const std::string user = CdPayload(seed + i, 2048);
    if (i < 2 + program) *hashed += user;
    out += CdMode1Sector(lba + i, user);
  }
  return out;
}

// A PC-FX data track: "PC-FX:Hu_CD-ROM" in sector 0, the boot header in
// sector 1 naming program sectors 2 .. 2+program-1. hashed receives the
// header's first 128 bytes and the program sectors.
inline std::string CdPcfxDataTrack(uint32_t lba, uint32_t count, uint32_t program, uint32_t seed, std::string* hashed) {
  std::string first(2048, '\0');
  memcpy(&first[0], "PC-FX:Hu_CD-ROM", 15);
  std::string header = CdPayload(seed, 2048);
  header[32] = 2;
  header[33] = header[34] = header[35] = 0;
  header[36] = (char)(program & 0xFF);
  header[37] = (char)((program >> 8) & 0xFF);
  header[38] = (char)((program >> 16) & 0xFF);
  header[39] = 0;
  *hashed = header.substr(0, 128);
  std::string out = CdMode1Sector(lba, first) + CdMode1Sector(lba + 1, header);
  out.reserve((size_t)count * 2352);
  for (uint32_t i = 2; i < count; ++i) {
    const std::string user = CdPayload(seed + i, 2048);
    if (i < 2 + program) *hashed += user;
    out += CdMode1Sector(lba + i, user);
  }
  return out;
}

// A PC Engine CD data track of the Game Express kind: no boot header, but an
// ISO 9660 volume whose BOOT.BIN (5000 bytes) the library hashes, found
// through the directory by the disc's own sector numbers: the track's data
// starts at lba on the disc. Raw MODE1/2352 sectors carrying their address,
// or with cooked the 2048 user bytes alone. hashed receives BOOT.BIN.
inline std::string CdPceIsoDataTrack(uint32_t lba, uint32_t count, bool cooked, std::string* hashed) {
  auto le = [](std::string& s, size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + i] = (char)((v >> (8 * i)) & 0xFF);
  };
  std::string pvd(2048, '\0');
  memcpy(&pvd[0], "\x01" "CD001", 6);
  le(pvd, 128, 2048, 2);  // logical block size
  le(pvd, 156 + 2, lba + 20, 3);
  le(pvd, 156 + 10, 2048, 4);
  std::string dir(2048, '\0');
  dir[0] = 48;
  le(dir, 2, lba + 30, 3);
  le(dir, 10, 5000, 4);
  dir[32] = 10;
  memcpy(&dir[33], "BOOT.BIN;1", 10);
  *hashed = CdPayload(77, 5000);
  std::string out;
  for (uint32_t i = 0; i < count; ++i) {
    std::string user = i == 16 ? pvd : i == 20 ? dir : (i >= 30 && i < 33) ? hashed->substr((i - 30) * 2048, 2048)
                                                                            : CdPayload(300 + i, 2048);
    user.resize(2048, '\0');
    out += cooked ? user : CdMode1Sector(lba + i, user);
  }
  return out;
}

inline std::string CdMd5Hex(const std::string& bytes) {
  md5_state_t md5;
  md5_init(&md5);
  md5_append(&md5, (const md5_byte_t*)bytes.data(), (int)bytes.size());
  md5_byte_t digest[16];
  md5_finish(&md5, digest);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (md5_byte_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}
