// Shared by the netplay tests that run a session of this process against a
// peer: the main loop's part of netplay, driven until a condition holds.
#pragma once

#include <chrono>
#include <thread>

#include "social/netplay.h"

inline double NetplayTestSecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// NetplayUpdate every few milliseconds, as the main loop would, until the
// condition holds or the seconds pass; whether it holds.
template <class Pred>
bool NetplayMainLoopUntil(Pred pred, double seconds) {
  const auto start = std::chrono::steady_clock::now();
  while (NetplayTestSecondsSince(start) < seconds) {
    NetplayUpdate();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return pred();
}
