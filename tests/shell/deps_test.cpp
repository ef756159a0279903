// The program's third-party libraries are really linked in and callable:
// SDL3 of the 3.2 series, rcheevos' client and libchdr's reader; and the
// program file needs nothing but the system's own libraries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <SDL3/SDL.h>
#include <libchdr/chd.h>

#include "rc_client.h"
#include "support/test_support.h"

namespace {

uint32_t ReadNoMemory(uint32_t, uint8_t*, uint32_t, rc_client_t*) { return 0; }
void NoServer(const rc_api_request_t*, rc_client_server_callback_t, void*, rc_client_t*) {}

TEST(Deps, LinkedSdlIsVersion32) {
  const int v = SDL_GetVersion();
  EXPECT_EQ(SDL_VERSIONNUM_MAJOR(v), 3);
  EXPECT_EQ(SDL_VERSIONNUM_MINOR(v), 2);
  EXPECT_EQ(v, SDL_VERSION) << "the library loaded at run time is the one built against";
}

TEST(Deps, AchievementsClientCanBeCreatedAndDestroyed) {
  rc_client_t* client = rc_client_create(ReadNoMemory, NoServer);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(rc_client_get_user_info(client), nullptr) << "nobody is logged in yet";
  rc_client_destroy(client);
}

TEST(Deps, ChdReaderRefusesMissingFile) {
  chd_file* chd = nullptr;
  EXPECT_NE(chd_open("no-such-disc.chd", CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
  EXPECT_EQ(chd, nullptr);
}

// SDL3, rcheevos and libchdr are linked in: the program carries no run-time
// search path, and every library it needs resolves to a system folder (not
// to the builder's home folder or the dependency cache).
TEST(Deps, ProgramFileNeedsOnlySystemLibraries) {
  std::string dynamic;
  ASSERT_EQ(TestRunCommand("readelf -d '" + TestExePath() + "'", &dynamic), 0) << dynamic;
  EXPECT_EQ(dynamic.find("RUNPATH"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("RPATH"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("libSDL3"), std::string::npos) << "SDL3 must be linked in:\n" << dynamic;

  std::string resolved;
  ASSERT_EQ(TestRunCommand("ldd '" + TestExePath() + "'", &resolved), 0) << resolved;
  std::istringstream lines(resolved);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    const size_t arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;  // the vDSO and the loader itself
    const std::string path = line.substr(arrow + 3);
    EXPECT_TRUE(path.rfind("/lib", 0) == 0 || path.rfind("/usr/lib", 0) == 0)
        << "a library outside the system's folders: " << line;
  }
}

// A copy of the program in a folder of its own, outside the build tree, starts
// for a user who cannot read the builder's home folder.
TEST(Deps, ProgramCopyStartsForAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  std::string setpriv;
  if (TestRunCommand("command -v setpriv", &setpriv) != 0) GTEST_SKIP() << "setpriv is not installed";

  char folder_template[] = "/tmp/quindral-copy-XXXXXX";
  ASSERT_NE(mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template;
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  const std::string copy = folder + "/Quindral";
  std::error_code ec;
  std::filesystem::copy_file(TestExePath(), copy, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);

  std::string out;
  const int status = TestRunCommand(
      "cd / && HOME=/nonexistent setpriv --reuid=65534 --regid=65534 --clear-groups '" + copy +
          "' --version",
      &out);
  std::filesystem::remove_all(folder, ec);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("0.981"), std::string::npos) << out;
}

}  // namespace
