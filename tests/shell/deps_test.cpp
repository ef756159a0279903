// The program's third-party libraries are really linked in and callable:
// SDL3 of the 3.2 series, rcheevos' client and libchdr's reader.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <libchdr/chd.h>

#include "rc_client.h"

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

}  // namespace
