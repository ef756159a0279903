// The encoding helpers: SHA-256 against published vectors, base64url, the
// PKCE challenge of RFC 7636, percent-encoding and decoding, random hex,
// shell quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cloud/cloud_private.h"
#include "support/test_support.h"

// Whole-buffer and piecewise hashing are checked against the same digests, for both
// implementations.
TEST(CloudEncoding, Sha256MatchesPublishedVectors) {
  // The third input is 56 bytes long, the shortest length at which the padding no longer fits in
  // the same 64-byte block.
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // With the processor's SHA instructions (where it has them) and without.
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "portable" : "SHA instructions when present");
    CloudSetSha256PortableForTest(portable);
    for (const Case& c : cases) {
      EXPECT_EQ(CloudSyncComputeSha256Bytes(c.input.data(), c.input.size()), c.digest) << c.input.size();
      // Fed in uneven pieces, as a download arrives.
      CloudSha256State state;
      CloudSyncSha256Begin(state);
      // Pieces grow 1, 4, 13, 40, 121, 364 and then wrap to 93, so they cross block borders at
      // changing offsets. The size is at least 1, so the loop always advances, and min cuts the
      // last piece to what is left. Empty input adds nothing at all.
      for (size_t at = 0, piece = 1; at < c.input.size(); at += piece, piece = piece * 3 % 1000 + 1)
        CloudSyncSha256Add(state, c.input.data() + at, std::min(piece, c.input.size() - at));
      EXPECT_EQ(CloudSyncSha256Hex(state), c.digest) << c.input.size();
    }
    // A null pointer gives the digest of empty input even with a length of 5: nothing is read
    // through it.
    EXPECT_EQ(CloudSyncComputeSha256Bytes(nullptr, 5), cases[0].digest);
    EXPECT_EQ(CloudSyncComputeSha256Bytes("abc", 0), cases[0].digest);
  }
  // The choice outlives this test, so it is put back for the ones that follow.
  CloudSetSha256PortableForTest(false);
}

TEST(CloudEncoding, FileDigestAgreesWithSha256sum) {
  // The sizes lie on both sides of the padding limit at 56, the block size of 64 and the 16384
  // mark, where off-by-one errors would show.
  for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 16383u, 16384u, 16385u, 100000u}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = (char)(i * 131 + 7);
    ASSERT_TRUE(TestWriteFile("f.bin", data));
    std::string out;
    ASSERT_EQ(TestRunCommand("sha256sum f.bin", &out), 0);
    // sha256sum prints 64 hex digits followed by the file name; only the digits are compared.
    EXPECT_EQ(CloudSyncComputeFileSha256("f.bin"), out.substr(0, 64)) << size;
    EXPECT_EQ(CloudSyncComputeSha256Bytes(data.data(), data.size()), out.substr(0, 64)) << size;
  }
  // An empty string is the failure answer, never a valid digest.
  EXPECT_EQ(CloudSyncComputeFileSha256("missing.bin"), "");
  EXPECT_EQ(CloudSyncComputeFileSha256("."), "") << "a folder has no digest";
}

// Encoding works byte by byte with upper-case hex, so the lone byte 0xe9 becomes %E9 without any
// change of character set. A NUL byte is encoded too and does not end the text.
TEST(CloudEncoding, UrlEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(CloudSyncUrlEncode("a b&c=d~"), "a%20b%26c%3Dd~");
  EXPECT_EQ(CloudSyncUrlEncode("\xe9"), "%E9");
  EXPECT_EQ(CloudSyncUrlEncode("AZaz09-._~/+?%"), "AZaz09-._~%2F%2B%3F%25");
  EXPECT_EQ(CloudSyncUrlEncode(std::string("\0", 1)), "%00");
}

// A plus means a space, and hex digits may be in either case. A percent sign without two hex
// digits after it stays as it is, so decoding never fails.
TEST(CloudEncoding, PercentDecodingOfQueryValues) {
  EXPECT_EQ(CloudPercentDecode("4%2F0Ab+c%2b"), "4/0Ab c+");
  EXPECT_EQ(CloudPercentDecode("100%"), "100%");
  EXPECT_EQ(CloudPercentDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(CloudPercentDecode("%e9"), "\xe9");
}

// One byte gives two characters, two give three, and three give four. The bytes fb ff fe split
// into the six-bit values 62, 63, 63, 62, which use both characters that differ from plain base64.
TEST(CloudEncoding, Base64UrlHasNoPadding) {
  EXPECT_EQ(CloudSyncBase64UrlEncode("", 0), "");
  EXPECT_EQ(CloudSyncBase64UrlEncode("f", 1), "Zg");
  EXPECT_EQ(CloudSyncBase64UrlEncode("fo", 2), "Zm8");
  EXPECT_EQ(CloudSyncBase64UrlEncode("foo", 3), "Zm9v");
  EXPECT_EQ(CloudSyncBase64UrlEncode("foob", 4), "Zm9vYg");
  const unsigned char high[] = {0xfb, 0xff, 0xfe};
  EXPECT_EQ(CloudSyncBase64UrlEncode(high, 3), "-__-");
}

TEST(CloudEncoding, PkceChallengeOfRfc7636AppendixB) {
  EXPECT_EQ(CloudSyncBuildPkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A SHA-256 digest has 32 bytes, which make 43 base64url characters without padding whatever the
  // verifier's length.
  EXPECT_EQ(CloudSyncBuildPkceChallenge(GenerateRandomHex(32)).size(), 43u);
}

// The argument counts bytes, so 8 gives 16 digits. Fifty values of 64 random bits practically
// never repeat.
TEST(CloudEncoding, RandomHexIsFreshLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string h = GenerateRandomHex(8);
    ASSERT_EQ(h.size(), 16u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(GenerateRandomHex(0), "");
}

// A single quote inside the text closes the quoting, adds an escaped quote and opens it again. The
// second check sends the text through a real shell, where any expansion would change the output.
TEST(CloudEncoding, ShellQuoteSurvivesTheShell) {
  const std::string text = "it's a \"test\" $HOME `id` \\ ;";
  EXPECT_EQ(CloudShellQuote("a'b"), "'a'\\''b'");
  std::string out;
  ASSERT_EQ(TestRunCommand("printf %s " + CloudShellQuote(text), &out), 0);
  EXPECT_EQ(out, text);
}
