// Shared set-up for the achievements tests: the client back to a fresh
// process before and after every test, a fake achievements service on
// 127.0.0.1, and helpers that pump the client as the menu does every frame.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <rc_hash.h>

#include "achievements/ra_private.h"
#include "core/core_runner.h"
#include "support/fake_https.h"
#include "support/test_support.h"
#include "tests/core/core_host_fixture.h"

inline constexpr const char* kRaConfig = "Config/retroachievements.cfg";

// The game the fake service knows, with two achievements on the NES counter
// program's RAM: one on its frame counter at $20, one on $21, which it never
// writes.
inline FakeAchievementsService RaFakeService(const std::string& game_hash) {
  FakeAchievementsService s;
  s.user = "ana";
  s.password = "pw-secret-41";
  s.token = "tok-ana-7731";
  s.score = 1234;
  FakeAchievementsGame game;
  game.id = 1001;
  game.title = "Counter";
  game.console_id = 7;
  game.hash = game_hash;
  game.achievements = {{101, "Sixty frames", "0xH0020>=60", 5, 3}, {102, "Never", "0xH0021=1", 10, 3}};
  s.games.push_back(game);
  return s;
}

// The library's hash of a NES game file, as the fake service knows games.
inline std::string NesHash(const std::string& path) {
  char hash[33] = "";
  rc_hash_generate_from_file(hash, RC_CONSOLE_NINTENDO, path.c_str());
  return hash;
}

// Waits while pumping the client from this thread, as the menu does.
inline bool RaPumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    RaUpdate();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RaUpdate();
  return done();
}

inline int FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

class RaTest : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    RaResetForTest();
  }
  void TearDown() override {
    CoreShutdown(false);
    RaResetForTest();
    CoreHostTest::TearDown();
  }
};
