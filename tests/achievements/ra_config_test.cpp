// The achievements configuration file and the status line: the template of
// a first start, how each line is read, the owner-only mode, and what the
// web administration's credential changes write. No server is reached:
// remote addresses lead to 127.0.0.1:9, where nothing listens.
#include "tests/achievements/ra_fixture.h"

#include <cstring>

#include "menu/menu_private.h"

namespace {

using RaConfigTest = RaTest;

// Everything in the template between its title line and the first key. Expected compares whole
// files byte for byte, so a changed word in the client's template must be changed here too.
const char kTemplateHead[] =
    "#\n"
    "# Preencha username e password UMA vez. No primeiro login bem sucedido\n"
    "# o token e gravado aqui e a senha e apagada deste arquivo.\n"
    "#\n"
    "# hardcore=1 desativa savestates (regra do site). Comece com 0.\n";

// Builds the complete file, so comparing with it also proves the order of the keys and that no
// extra line was written. The title line holds the service's address, known only at run time, and
// so stays out of kTemplateHead. Expected("ana", "", "", 1) ends in "username=ana", "password=",
// "token=", "hardcore=1", each on its own line.
std::string Expected(const std::string& user, const std::string& password, const std::string& token, int hardcore) {
  return "# RetroAchievements - " + RaServiceUrl() + "\n" + kTemplateHead + "username=" + user + "\npassword=" +
         password + "\ntoken=" + token + "\nhardcore=" + std::to_string(hardcore) + "\n";
}

TEST_F(RaConfigTest, FirstStartWritesTheTemplateAndStartsNothing) {
  RaInit();
  EXPECT_EQ(TestReadFile(kRaConfig), Expected("", "", "", 0));
  EXPECT_EQ(FileMode(kRaConfig), 0600);
  EXPECT_STREQ(RaGetStatus(), "RA: sem credenciais em Config/retroachievements.cfg");
  EXPECT_FALSE(RaIsEnabled());
  EXPECT_FALSE(g_http_running.load()) << "no worker without credentials";
  EXPECT_EQ(g_client, nullptr);
}

// A name without a secret is not enough to enable the client, yet the name is still read and the
// template does not replace what the user wrote.
TEST_F(RaConfigTest, AnIncompleteFileIsKeptAsItIs) {
  TestWriteFile(kRaConfig, "username=ana\n# no secret yet\n");
  RaInit();
  EXPECT_EQ(TestReadFile(kRaConfig), "username=ana\n# no secret yet\n");
  EXPECT_FALSE(RaIsEnabled());
  EXPECT_STREQ(RaGetUserName(), "ana");
}

struct LineCase {
  const char* text;
  bool hardcore;
  const char* user;
  const char* token;
};

TEST_F(RaConfigTest, LinesAreReadByTheirExactKey) {
  // A number other than 0 turns hardcore on, even -3 or one after a space; text or nothing leaves
  // it off. Keys match only in lower case with no space around them, and the last of two equal
  // keys wins. A value starts after the first '=' and loses its line end, but keeps a trailing
  // space, as in "a=b ".
  const LineCase cases[] = {
      {"hardcore=2\n", true, "", ""},
      {"hardcore= 1\n", true, "", ""},
      {"hardcore=-3\n", true, "", ""},
      {"hardcore=word\n", false, "", ""},
      {"hardcore=\n", false, "", ""},
      {"Hardcore=1\n", false, "", ""},
      {"hardcore =1\n", false, "", ""},
      {"hardcore=1\nhardcore=0\n", false, "", ""},
      {"token=abc\r\n", false, "", "abc"},
      {"token=a=b \n", false, "", "a=b "},
      {"#token=hidden\ntoken\n", false, "", ""},
      {" username=x\nusername=ana\n", false, "ana", ""},
  };
  for (const LineCase& c : cases) {
    // Without the reset, a token or hardcore value read in one case could decide the next.
    RaResetForTest();
    TestWriteFile(kRaConfig, c.text);
    RaLoadConfig();
    EXPECT_EQ(RaGetHardcore(), c.hardcore) << c.text;
    EXPECT_STREQ(RaGetUserName(), c.user) << c.text;
    EXPECT_EQ(g_token, c.token) << c.text;
  }
}

// "token=" is 6 bytes, and 505 more make exactly 511, so "hardcore=1" opens the second piece. With
// one x fewer its 'h' would end up in the token; with one more the key would read "xhardcore".
TEST_F(RaConfigTest, LongLinesAreReadInPiecesOf511Bytes) {
  // The piece after the first 511 bytes is a line of its own: here a key.
  TestWriteFile(kRaConfig, "token=" + std::string(505, 'x') + "hardcore=1\n");
  RaLoadConfig();
  EXPECT_EQ(g_token, std::string(505, 'x'));
  EXPECT_TRUE(RaGetHardcore());
}

TEST_F(RaConfigTest, AWiderModeIsMadeOwnerOnly) {
  TestWriteFile(kRaConfig, "username=ana\npassword=pw\n");
  // Set explicitly, because the mode of a newly created file depends on the process's umask.
  chmod(kRaConfig, 0644);
  RaLoadConfig();
  EXPECT_EQ(FileMode(kRaConfig), 0600);
}

TEST_F(RaConfigTest, LogoutClearsTheCredentialsAndKeepsHardcore) {
  TestWriteFile(kRaConfig, "username=ana\ntoken=tok\nhardcore=1\n");
  RaInit();
  EXPECT_TRUE(RaIsEnabled());
  EXPECT_STREQ(RaGetStatus(), "RA: conectando...");
  // The last argument asks for the logout and wins over the others: neither "bob" nor "other" is
  // stored, and the false for hardcore does not replace the 1 from the file.
  EXPECT_TRUE(RaSetCredentials("bob", "other", true, false, true));
  EXPECT_EQ(TestReadFile(kRaConfig), Expected("", "", "", 1));
  EXPECT_FALSE(RaIsEnabled());
  EXPECT_FALSE(RaIsLoggedIn());
  EXPECT_FALSE(RaHasToken());
  EXPECT_STREQ(RaGetUserName(), "");
  EXPECT_STREQ(RaGetStatus(), "RA: desconectado");
}

// The calls build on each other: each starts from the name and secret the previous one left.
TEST_F(RaConfigTest, CredentialsFromTheWebAdministration) {
  // Without a secret there is nothing to log in with.
  EXPECT_FALSE(RaSetCredentials("ana", "", false, false, false));
  EXPECT_STREQ(RaGetStatus(), "RA: sem credenciais");
  EXPECT_EQ(TestReadFile(kRaConfig), Expected("ana", "", "", 0));

  // A password starts a login at once and is never written.
  EXPECT_TRUE(RaSetCredentials(nullptr, "typed-pw-9", false, true, false));
  // The null name kept "ana", and hardcore follows the call's fourth argument. The password line
  // stays empty although a login with that password has begun.
  EXPECT_EQ(TestReadFile(kRaConfig), Expected("ana", "", "", 1));
  EXPECT_TRUE(RaIsEnabled());
  EXPECT_STREQ(RaGetStatus(), "RA: conectando...");

  // A token is kept; an empty secret then keeps it and logs in again.
  EXPECT_TRUE(RaSetCredentials("bob", "tok-9", true, false, false));
  EXPECT_EQ(TestReadFile(kRaConfig), Expected("bob", "", "tok-9", 0));
  // The same kind of call failed at the start of this test; here it succeeds because tok-9 is
  // still held.
  EXPECT_TRUE(RaSetCredentials("", "", false, false, false));
  EXPECT_TRUE(RaHasToken());
  EXPECT_STREQ(RaGetUserName(), "bob");
}

TEST_F(RaConfigTest, APasswordTypedIntoTheFileStaysUntilALoginSucceeds) {
  TestWriteFile(kRaConfig, "username=ana\npassword=typed\n");
  RaInit();
  // Offline (nothing listens): the login fails and the file is untouched.
  ASSERT_TRUE(RaPumpUntil([] { return std::string(RaGetStatus()).find("falha no login") != std::string::npos; },
                          20000))
      << RaGetStatus();
  EXPECT_EQ(TestReadFile(kRaConfig), "username=ana\npassword=typed\n");
  EXPECT_EQ(g_password, "typed");
  // Changing nothing must not lose the password the user typed into the file, unlike one passed to
  // RaSetCredentials, which never gets there.
  RaSetCredentials(nullptr, nullptr, false, false, false);
  EXPECT_NE(TestReadFile(kRaConfig).find("password=typed\n"), std::string::npos);
}

TEST_F(RaConfigTest, StatusLineIsCutAt191Characters) {
  const std::string long_text(300, 's');
  SetStatus(long_text.c_str());
  EXPECT_EQ(std::string(RaGetStatus()), std::string(191, 's'));
  SetStatus(nullptr);
  EXPECT_STREQ(RaGetStatus(), "");
}

// The thread is joined before the check, so the shared status is certainly "RA: two" by then,
// while the pointer taken earlier still shows the old text. The other thread's answer is copied
// into a string, since its buffer need not outlive it.
TEST_F(RaConfigTest, GettersCopyIntoBuffersOfTheCallingThread) {
  SetStatus("RA: one");
  const char* mine = RaGetStatus();
  std::string other;
  std::thread([&] {
    SetStatus("RA: two");
    other = RaGetStatus();
  }).join();
  EXPECT_STREQ(mine, "RA: one") << "another thread's call must not change this thread's copy";
  EXPECT_EQ(other, "RA: two");
}

TEST_F(RaConfigTest, EnglishStatusTexts) {
  setting_language.store(1);
  RaInit();
  EXPECT_STREQ(RaGetStatus(), "RA: no credentials in Config/retroachievements.cfg");
  // The language is a global that outlives the test, and the other tests expect Portuguese.
  setting_language.store(0);
}

}  // namespace
