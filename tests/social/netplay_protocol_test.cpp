// The netplay wire protocol: reading packets out of a byte stream with
// garbage, split packets and oversized blob headers; the lockstep rings; the
// FNV-1a state hash; the state masks and their learning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "social/netplay_protocol.h"

namespace {

std::vector<uint8_t> Bytes(const NetPacket& p) { return std::vector<uint8_t>(p.bytes, p.bytes + kNetPacketSize); }

// The payload follows the header directly, and the header carries its length, so a test can cut
// the result at any byte. The value argument is read back with U32(10).
std::vector<uint8_t> Blob(uint32_t kind, const std::string& payload, uint32_t value = 0) {
  std::vector<uint8_t> out = Bytes(NetMakeBlobHeader(kind, (uint32_t)payload.size(), value, 0));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Gives every button and axis its own value, so a swapped or dropped slot shows. Pad(3) yields
// buttons 3 to 18 and axes -300 to -303.
NetInput Pad(int16_t fill) {
  NetInput in;
  for (int i = 0; i < 16; ++i) in.buttons[i] = (int16_t)(fill + i);
  for (int i = 0; i < 4; ++i) in.axes[i] = (int16_t)(-fill * 100 - i);
  return in;
}

struct Taken {
  int type;
  uint32_t field;  // frame of an input, kind of a blob
  std::string payload;
};

// Reads until Next returns false, which happens both when the rest is incomplete and when the
// stream has a fault; a caller that must tell them apart checks s.fault. The payload is copied for
// blobs only, so other types carry an empty string.
std::vector<Taken> Drain(NetStream& s) {
  std::vector<Taken> out;
  NetPacket p;
  std::vector<uint8_t> payload;
  while (s.Next(p, payload)) {
    Taken t{p.Type(), p.U32(2), ""};
    if (p.Type() == kNetBlob) t.payload.assign(payload.begin(), payload.end());
    out.push_back(t);
  }
  return out;
}

// A stream holding garbage, invalid types, an oversized blob header and real
// packets of every kind.
std::vector<uint8_t> MixedStream() {
  // A sync byte alone does not make a packet: 0x53 is followed here by 0, 10 and 200, none of them
  // a valid type, and the reader has to move on past each.
  std::vector<uint8_t> s = {'x', 0, 0xFF, 0x53, 0, 0x53, 10, 0x53, 200};
  for (uint8_t b : Bytes(NetMakeInputPacket(7, 1, 2, Pad(3)))) s.push_back(b);
  // A blob that claims more than the protocol allows is garbage.
  for (uint8_t b : Bytes(NetMakeBlobHeader(kBlobState, kNetMaxBlob + 1, 0, 0))) s.push_back(b);
  for (uint8_t b : Blob(kBlobAnnounce, "SNES\ngame.sfc\n42\n")) s.push_back(b);
  // One stray byte between two real packets checks that the reader finds its place again in
  // midstream, not only at the start.
  s.push_back('z');
  for (uint8_t b : Bytes(NetMakeHashPacket(60, 0xDEADBEEF))) s.push_back(b);
  // With no payload the header alone completes the blob, so it must come out without waiting for
  // more bytes.
  for (uint8_t b : Blob(kBlobMask, "")) s.push_back(b);
  for (uint8_t b : Bytes(NetPacket::Make(kNetReset))) s.push_back(b);
  return s;
}

TEST(NetplayStream, GarbageAndOversizedHeadersAreSkippedAndRealPacketsRead) {
  NetStream s;
  const std::vector<uint8_t> bytes = MixedStream();
  s.Feed(bytes.data(), bytes.size());
  const std::vector<Taken> got = Drain(s);
  // The input, two blobs, hash and reset come out; the header claiming kNetMaxBlob + 1 bytes is
  // scanned past like other garbage and does not hide the packets after it.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].type, kNetInput);
  EXPECT_EQ(got[0].field, 7u);
  EXPECT_EQ(got[1].type, kNetBlob);
  EXPECT_EQ(got[1].payload, "SNES\ngame.sfc\n42\n");
  EXPECT_EQ(got[2].type, kNetHash);
  EXPECT_EQ(got[3].type, kNetBlob);
  EXPECT_EQ(got[3].field, (uint32_t)kBlobMask);
  EXPECT_EQ(got[3].payload, "");
  EXPECT_EQ(got[4].type, kNetReset);
}

TEST(NetplayStream, FeedingByteByByteOrInAnySplitGivesTheSamePackets) {
  const std::vector<uint8_t> bytes = MixedStream();
  NetStream whole;
  whole.Feed(bytes.data(), bytes.size());
  const std::vector<Taken> expected = Drain(whole);
  // Steps 1 and 2 part the sync byte from its type, while 53, 54 and 55 lie just around the
  // 54-byte packet size. The stream is 351 bytes long, so step 97 feeds three full pieces and one
  // of 60.
  for (size_t step : {1u, 2u, 53u, 54u, 55u, 97u}) {
    NetStream s;
    std::vector<Taken> got;
    for (size_t at = 0; at < bytes.size(); at += step) {
      s.Feed(bytes.data() + at, std::min(step, bytes.size() - at));
      // Draining after every piece makes the stream carry an unfinished packet over from one Feed
      // to the next.
      for (const Taken& t : Drain(s)) got.push_back(t);
    }
    ASSERT_EQ(got.size(), expected.size()) << "step " << step;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, expected[i].type) << "step " << step << " packet " << i;
      EXPECT_EQ(got[i].payload, expected[i].payload) << "step " << step << " packet " << i;
    }
  }
}

// own_state_size keeps its default here, which has to admit a state blob of 1000 bytes; the limits
// test below sets it to 0 and expects even one byte to be refused.
TEST(NetplayStream, PartialBlobYieldsNothingUntilItsPayloadIsWhole) {
  const std::vector<uint8_t> blob = Blob(kBlobState, std::string(1000, 'q'), 3);
  NetStream s;
  // The first 600 of 1054 bytes hold the 54-byte header and 546 bytes of payload, so the length is
  // known but 454 bytes are still to come.
  s.Feed(blob.data(), 600);
  NetPacket p;
  std::vector<uint8_t> payload = {1, 2, 3};
  EXPECT_FALSE(s.Next(p, payload));
  EXPECT_EQ(payload.size(), 3u) << "the payload vector is left alone";
  s.Feed(blob.data() + 600, blob.size() - 600);
  ASSERT_TRUE(s.Next(p, payload));
  EXPECT_EQ(p.U32(10), 3u);
  EXPECT_EQ(payload.size(), 1000u);
  EXPECT_FALSE(s.Next(p, payload));
}

// Next only moves read_pos; Feed is what removes the bytes before it. Three packets make 162
// bytes, and after one is read the next Feed leaves 108 and sets read_pos back to 0.
TEST(NetplayStream, ConsumedBytesAreDroppedAtTheNextFeed) {
  NetStream s;
  const std::vector<uint8_t> a = Bytes(NetPacket::Make(kNetReady));
  for (int i = 0; i < 3; ++i) s.Feed(a.data(), a.size());
  NetPacket p;
  std::vector<uint8_t> payload;
  ASSERT_TRUE(s.Next(p, payload));
  EXPECT_EQ(s.read_pos, 54u);
  s.Feed(nullptr, 0);  // even with nothing new, and with less than half consumed
  EXPECT_EQ(s.read_pos, 0u);
  EXPECT_EQ(s.buffer.size(), 108u);
}

// ---- Streams from a hostile peer ------------------------------------------------

// n bytes that never start a packet: no sync byte, or one followed by type 0.
std::vector<uint8_t> Junk(size_t n) {
  std::vector<uint8_t> j(n);
  // The filler is lowercase letters, 0x61 to 0x7A, which never equal the sync byte 0x53. Every
  // 97th byte is a sync byte followed by 0, so the reader must also look at the type before it
  // skips.
  for (size_t i = 0; i < n; ++i) j[i] = (i % 97 == 0) ? 0x53 : (i % 97 == 1) ? 0 : (uint8_t)('a' + i % 26);
  return j;
}

TEST(NetplayStream, JunkIsDroppedAsItArrivesAndEndsTheStreamPastOneMebibyte) {
  NetStream s;
  const std::vector<uint8_t> chunk = Junk(64u << 10);
  NetPacket p;
  std::vector<uint8_t> payload;
  size_t fed = 0;
  // The 8 MiB bound ends the loop if the fault never comes, and the checks below then fail instead
  // of the test hanging.
  while (s.fault == kNetStreamFine && fed < (8u << 20)) {
    s.Feed(chunk.data(), chunk.size());
    fed += chunk.size();
    EXPECT_FALSE(s.Next(p, payload));
    // What may remain is the newest chunk and less than a packet left from before, however much
    // has been fed.
    ASSERT_LE(s.buffer.size(), chunk.size() + kNetPacketSize) << "skipped bytes are kept after " << fed;
  }
  EXPECT_EQ(s.fault, kNetStreamJunk);
  EXPECT_GT(fed, kNetMaxSkipped);
  // With reads of 64 KiB, sixteen make exactly 1 MiB, which is still allowed, and the seventeenth
  // brings the fault.
  EXPECT_LE(fed, kNetMaxSkipped + chunk.size()) << "the fault comes with the read that passes 1 MiB";
  // The fault is final: a whole packet after it is not read.
  const std::vector<uint8_t> ready = Bytes(NetPacket::Make(kNetReady));
  s.Feed(ready.data(), ready.size());
  EXPECT_FALSE(s.Next(p, payload));
  // Clear resets the fault and the skipped count together, so the same object can read a new
  // stream.
  s.Clear();
  EXPECT_EQ(s.fault, kNetStreamFine);
  EXPECT_EQ(s.skipped, 0u);
}

// Each run of junk stays below the 1 MiB limit but their sum is far above it, so the stream stays
// fine only if a real packet starts the skipped count afresh.
TEST(NetplayStream, AJunkyStreamWithAPacketNowAndThenKeepsGoingInABoundedBuffer) {
  // 768 KiB of junk between packets, 48 MiB in all, fed in reads of 256 KiB.
  std::vector<uint8_t> cycle = Junk(768u << 10);
  const std::vector<uint8_t> input = Bytes(NetMakeInputPacket(1, 2, 3, Pad(4)));
  cycle.insert(cycle.end(), input.begin(), input.end());
  NetStream s;
  NetPacket p;
  std::vector<uint8_t> payload;
  size_t taken = 0, peak = 0;
  const size_t read = 256u << 10;
  for (size_t at = 0; at < (48u << 20); at += read) {
    std::vector<uint8_t> piece(read);
    for (size_t i = 0; i < read; ++i) piece[i] = cycle[(at + i) % cycle.size()];
    s.Feed(piece.data(), piece.size());
    while (s.Next(p, payload)) ++taken;
    ASSERT_EQ(s.fault, kNetStreamFine) << "after " << at;
    // Capacity is measured rather than size, because a vector can keep memory after its contents
    // are gone.
    peak = std::max(peak, s.buffer.capacity());
  }
  // A cycle is 786432 + 54 = 786486 bytes, so 48 MiB holds 63 whole cycles. The 64th is cut 3456
  // bytes before its end, and its packet, which comes last, never arrives.
  EXPECT_EQ(taken, (48u << 20) / cycle.size());
  EXPECT_LE(peak, 2 * (read + kNetPacketSize)) << "the buffer grew with the stream";
}

// The payload is 2 MiB of junk, twice what may be skipped, so counting it while the blob is
// incomplete would end the stream. The own state size of 3 MiB lets the header through.
TEST(NetplayStream, ABlobsPayloadIsNeverCountedAsSkipped) {
  NetStream s;
  s.own_state_size = 3u << 20;
  const std::vector<uint8_t> junk = Junk(2u << 20);
  std::vector<uint8_t> blob = Bytes(NetMakeBlobHeader(kBlobState, (uint32_t)junk.size(), 2, 0));
  blob.insert(blob.end(), junk.begin(), junk.end());
  NetPacket p;
  std::vector<uint8_t> payload;
  bool got = false;
  for (size_t at = 0; at < blob.size(); at += 64u << 10) {
    s.Feed(blob.data() + at, std::min<size_t>(64u << 10, blob.size() - at));
    // Overwritten on every pass, so the check after the loop holds only if the blob comes out with
    // the last piece, the 54 bytes left after 32 reads of 64 KiB.
    got = s.Next(p, payload);
    ASSERT_EQ(s.fault, kNetStreamFine) << "after " << at;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(payload, junk);
  EXPECT_EQ(s.skipped, 0u);
}

// State, mask and desync report blobs may be as long as own_state_size and no longer.
// Announcements stop at kNetMaxAnnounce however large the state is, and an unknown kind one byte
// above that is refused too.
TEST(NetplayStream, EveryBlobHeaderIsJudgedByItsKindsLimitBeforeItsPayload) {
  constexpr uint32_t kUnknownKind = 77;
  struct Case {
    uint32_t kind;
    uint32_t length;
    uint64_t own_state_size;  // 0: not known yet
    bool refused;
  } cases[] = {
      {kBlobState, 1000, 1000, false},         {kBlobState, 1001, 1000, true},
      {kBlobState, 1, 0, true},                {kBlobMask, 1000, 1000, false},
      {kBlobMask, 1001, 1000, true},           {kBlobMask, 0, 0, false},
      {kBlobDesyncReport, 1000, 1000, false},  {kBlobDesyncReport, 1001, 1000, true},
      {kBlobAnnounce, kNetMaxAnnounce, 0, false}, {kBlobAnnounce, kNetMaxAnnounce + 1, 1u << 30, true},
      {kUnknownKind, kNetMaxAnnounce + 1, 1u << 30, true},
  };
  for (const Case& c : cases) {
    // The header follows whole packets in the same read: every header is
    // judged, not only the first in the buffer.
    std::vector<uint8_t> bytes = Bytes(NetMakeInputPacket(1, 2, 3, Pad(1)));
    const std::vector<uint8_t> hash = Bytes(NetMakeHashPacket(60, 7));
    bytes.insert(bytes.end(), hash.begin(), hash.end());
    const std::vector<uint8_t> head = Bytes(NetMakeBlobHeader(c.kind, c.length, 0, 0));
    bytes.insert(bytes.end(), head.begin(), head.end());
    NetStream s;
    // The limit must be in place before the header is read, since a refusal is a fault and not
    // something a later value could undo.
    s.own_state_size = c.own_state_size;
    s.Feed(bytes.data(), bytes.size());
    std::vector<Taken> taken = Drain(s);
    if (c.refused) {
      // The input and hash packets ahead of the refused header are still delivered; the fault
      // stops only what follows them.
      EXPECT_EQ(taken.size(), 2u) << c.kind << "/" << c.length;
      EXPECT_EQ(s.fault, kNetStreamBlobTooLarge) << c.kind << "/" << c.length;
      EXPECT_EQ(s.fault_kind, c.kind);
      continue;
    }
    EXPECT_EQ(s.fault, kNetStreamFine) << c.kind << "/" << c.length;
    // Only now does the payload arrive, which shows that the header was accepted on its length
    // alone. For the mask of length 0 the blob already came out in the first Drain, so the count
    // of three is checked after both.
    const std::vector<uint8_t> body(c.length, 'b');
    s.Feed(body.data(), body.size());
    for (const Taken& t : Drain(s)) taken.push_back(t);
    ASSERT_EQ(taken.size(), 3u) << c.kind << "/" << c.length;
    EXPECT_EQ(taken[2].payload.size(), c.length);
  }
}

TEST(NetplayStream, TheBufferShrinksBackAfterALargeBlob) {
  NetStream s;
  s.own_state_size = 16u << 20;
  std::vector<uint8_t> bytes = Blob(kBlobState, std::string(16u << 20, 'q'), 2);
  const std::vector<uint8_t> tail = Bytes(NetPacket::Make(kNetReady));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  bytes.push_back(0x53);  // a packet in progress after the blob
  NetPacket p;
  std::vector<uint8_t> payload;
  // Nothing is read between the feeds, so the buffer has to grow to more than 16 MiB before the
  // first Next.
  for (size_t at = 0; at < bytes.size(); at += 256u << 10) s.Feed(bytes.data() + at, std::min<size_t>(256u << 10, bytes.size() - at));
  ASSERT_TRUE(s.Next(p, payload));
  EXPECT_EQ(payload.size(), 16u << 20);
  EXPECT_LE(s.buffer.capacity(), 1u << 20) << "the blob's room was kept";
  ASSERT_TRUE(s.Next(p, payload));
  EXPECT_EQ(p.Type(), kNetReady);
  EXPECT_FALSE(s.Next(p, payload));
  // The lone sync byte may be the start of a packet, so it is kept unread instead of being
  // skipped.
  EXPECT_EQ(s.buffer.size() - s.read_pos, 1u);
}

// A frame counts from 1012 behind to 1023 ahead; 1024 ahead would share a ring slot with the
// current frame. Near the top of the range, current + 1023 would overflow, yet 0xFFFFFFFF at
// 0xFFFFFFF0 is 15 ahead and must count. Distances do not wrap either: frame 5 at 0xFFFFFFFF is
// far behind, not 6 ahead.
TEST(NetplayStream, PeerFramesCountOnlyNearTheCurrentFrame) {
  struct Case {
    uint32_t frame, current;
    bool near;
  } cases[] = {
      {41, 41, true},           {41 + 1023, 41, true},   {41 + 1024, 41, false},  {0, 41, true},
      {5000, 6012, true},       {5000, 6013, false},     {0xFFFFFFFFu, 41, false}, {0x40000000u, 41, false},
      {5000, 6023, false},  // behind, the longest input delay's slots are already reused
      {41u - 1024u, 41, false},  // "behind frame 0": four billion frames ahead
      {0xFFFFFFFFu, 0xFFFFFFF0u, true}, {0xFFFFFFF0u, 0xFFFFFFFFu, true}, {5, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NetFrameInWindow(c.frame, c.current), c.near) << c.frame << " at " << c.current;
}

TEST(NetplayStream, InputPacketCarriesTheFortyBytesLittleEndian) {
  const NetInput in = Pad(5);
  const NetPacket p = NetMakeInputPacket(0x01020304, 0xA0B0C0D0, 9, in);
  EXPECT_EQ(p.bytes[0], 0x53);
  // The frame number starts at offset 2 with its low byte first, so 0x01020304 puts 0x04 there and
  // 0x01 at offset 5.
  EXPECT_EQ(p.bytes[2], 0x04);
  EXPECT_EQ(p.bytes[5], 0x01);
  // The input starts after 14 bytes: 16 buttons and 4 axes of two bytes each make 40 and end the
  // packet at 54.
  EXPECT_EQ(p.bytes[14], 5);  // button 0, low byte
  const NetInput back = NetInputFromPacket(p);
  EXPECT_EQ(memcmp(&back, &in, sizeof(in)), 0);
}

TEST(NetplayStream, ParseStreamReadsFixedPacketsOnly) {
  std::vector<uint8_t> s = {1, 2};
  for (uint8_t b : Bytes(NetPacket::Make(kNetReady))) s.push_back(b);
  s.push_back(0x53);
  s.push_back(0);
  for (uint8_t b : Bytes(NetMakeHashPacket(1, 2))) s.push_back(b);
  s.push_back(0x53);  // a partial packet stops the scan
  NetPacket out[4];
  // Starts at a value no call here would produce, so the check shows that the count is written.
  size_t count = 99;
  // The result is the number of bytes dealt with: 2 of junk, 54, 2 more of junk and 54 make 112 of
  // 113. The caller has to keep the last byte for the next read.
  EXPECT_EQ(NetplayParseStream(s.data(), s.size(), out, 4, &count), s.size() - 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out[1].Type(), kNetHash);
  EXPECT_EQ(NetplayParseStream(s.data(), s.size(), nullptr, 4, &count), 0u);
  EXPECT_EQ(count, 0u);
  // With room for one packet the scan ends right after it, at 2 + 54 = 56, leaving the rest for
  // another call.
  EXPECT_EQ(NetplayParseStream(s.data(), s.size(), out, 1, &count), 56u);
  EXPECT_EQ(count, 1u);
}

TEST(NetplayLockstep, StartGivesDelayFramesOfNeutralInput) {
  static NetLockstep ls;
  ls.Start(3);
  // Nonzero beforehand, so the zeros read below must have been written by Get.
  NetInput local = Pad(1), remote = Pad(1);
  for (uint32_t f = 0; f < 3; ++f) {
    ASSERT_TRUE(ls.Ready(f)) << f;
    ASSERT_TRUE(ls.Get(f, local, remote));
    EXPECT_EQ(local.buttons[0], 0);
    EXPECT_EQ(remote.axes[3], 0);
  }
  EXPECT_FALSE(ls.Ready(3));
  // At frame 0 with delay 3, the input is stored for frame 3, the first one without any. The
  // result is the number of frames filled.
  EXPECT_EQ(ls.QueueLocal(Pad(2)), 1u);
  EXPECT_EQ(ls.QueueLocal(Pad(2)), 0u) << "nothing more before the frame advances";
  ls.frame = 2;
  // Advancing two frames leaves 4 and 5 to fill, so one call queues both and next_local becomes
  // frame + delay + 1 = 6.
  EXPECT_EQ(ls.QueueLocal(Pad(4)), 2u);
  EXPECT_EQ(ls.next_local, 6u);
}

// Frames 5 and 1029 fall in the same slot of the 1024-entry ring. Each slot is tagged with its
// full frame number, so old input is never taken for that of a frame 1024 later.
TEST(NetplayLockstep, RingWrapsAndTagsAreNeverComparedModulo) {
  static NetLockstep ls;
  ls.Start(0);
  ls.SetRemote(5, Pad(1));
  EXPECT_TRUE(ls.HasRemote(5));
  EXPECT_FALSE(ls.HasRemote(5 + 1024));
  ls.SetRemote(5 + 1024, Pad(2));
  EXPECT_TRUE(ls.HasRemote(5 + 1024));
  EXPECT_FALSE(ls.HasRemote(5)) << "frame 5's slot now holds frame 1029";
  NetInput a = Pad(9), b = Pad(9);
  EXPECT_FALSE(ls.Get(5 + 1024, a, b)) << "the local input is missing";
  EXPECT_EQ(a.buttons[0], 9) << "outputs untouched on failure";
}

// The empty text returns the starting value unchanged. The others depend on the order of steps:
// FNV-1a applies the XOR with the byte before it multiplies.
TEST(NetplayHash, Fnv1aVectors) {
  struct Case {
    const char* text;
    uint32_t hash;
  } cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
  for (const Case& c : cases) EXPECT_EQ(NetplayHashState(c.text, strlen(c.text)), c.hash) << c.text;
}

// The mask counts in words of 8 bytes. Of 17 bytes, byte 16 lies in word 2 and brings in word 1.
// Bytes 9, 10 and 17 lie in words 1, 1 and 2, whose neighbours merge into 0 to 3, sorted and
// without repeats.
TEST(NetplayMask, DifferencesMarkTheirNeighbours) {
  struct Case {
    size_t length;
    std::vector<size_t> changed_bytes;
    std::vector<uint32_t> mask;
  } cases[] = {
      {17, {}, {}},
      {17, {16}, {1, 2}},
      {17, {0}, {0, 1}},
      {32, {9, 10, 17}, {0, 1, 2, 3}},
      {40, {0, 39}, {0, 1, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> a(c.length, 7), b = a;
    for (size_t i : c.changed_bytes) b[i] ^= 1;
    EXPECT_EQ(NetplayStateMask(a.data(), b.data(), c.length), c.mask) << c.length;
  }
}

TEST(NetplayMask, ApplyZeroesWordsAndIgnoresIndicesPastTheEnd) {
  std::vector<uint8_t> s(17, 0xAA);
  // Word 3 would start at byte 24 of a 17-byte state. A mask can name such a word, as 5 does for
  // the 40 bytes above, so applying it must not write there.
  NetplayApplyStateMask(s.data(), s.size(), {3, 100});
  EXPECT_EQ(s, std::vector<uint8_t>(17, 0xAA));
  // Word 2 has only byte 16 in this state, so a last, partial word is zeroed just as far as the
  // state reaches.
  NetplayApplyStateMask(s.data(), s.size(), {2});
  EXPECT_EQ(s[16], 0);
  EXPECT_EQ(s[15], 0xAA);
  NetplayApplyStateMask(s.data(), s.size(), {0});
  EXPECT_EQ(s[7], 0);
  EXPECT_EQ(s[8], 0xAA);
}

TEST(NetplayMask, LearningNeedsTheSameDifferenceTwiceAndStaysBounded) {
  std::vector<uint8_t> a(64, 0), b = a;
  b[20] = 1;
  std::vector<uint32_t> mask = {7}, last;
  // Byte 20 lies in word 2, so the difference is words 1 to 3. The first sighting is only stored
  // in last; the second, equal one adds it to the mask and returns true.
  EXPECT_FALSE(NetplayLearnStateMask(a.data(), b.data(), 64, mask, last));
  EXPECT_EQ(last, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(NetplayLearnStateMask(a.data(), b.data(), 64, mask, last));
  EXPECT_EQ(mask, (std::vector<uint32_t>{7, 1, 2, 3})) << "learned words keep their order of arrival";
  // An empty difference forgets the remembered one.
  EXPECT_FALSE(NetplayLearnStateMask(a.data(), a.data(), 64, mask, last));
  EXPECT_TRUE(last.empty());
  // Same count, other words: not learned.
  std::vector<uint8_t> c = a;
  // Byte 44 lies in word 5, which gives words 4 to 6: three again, so comparing counts alone would
  // wrongly learn them.
  c[44] = 1;
  NetplayLearnStateMask(a.data(), b.data(), 64, mask, last);
  EXPECT_FALSE(NetplayLearnStateMask(a.data(), c.data(), 64, mask, last));

  // A difference that would take the mask past 512 words is refused.
  std::vector<uint8_t> big(8 * 600, 0), other = big;
  // One changed byte in every word marks all 600, more than the 512 allowed.
  for (size_t i = 0; i < other.size(); i += 8) other[i] = 1;
  std::vector<uint32_t> m, l;
  EXPECT_FALSE(NetplayLearnStateMask(big.data(), other.data(), big.size(), m, l));
  // The second call is the one that matters, because a first sighting returns false anyway. The
  // mask stays empty: a difference that is too large is refused whole, not cut down to fit.
  EXPECT_FALSE(NetplayLearnStateMask(big.data(), other.data(), big.size(), m, l));
  EXPECT_TRUE(m.empty());
}

}  // namespace
