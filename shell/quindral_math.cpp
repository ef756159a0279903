// Clamp, viewport and refresh-rate helpers. No state of their own: any thread
// may call them.
#include "shell/quindral_math.h"

#include <cmath>

const double kKnownRates[kKnownRateCount] = {
    50.0,        59.94005994, 60.0,  72.0,        74.925, 75.0,        85.0,
    90.0,        100.0,       119.8801198, 120.0, 143.8561439, 144.0,  164.8351648,
    165.0,       175.0,       180.0, 200.0,       239.7602398, 240.0,  360.0,
};

// low is tested first, so with low above high a value under low gives low and any other value
// gives high.
int ClampInt(int value, int low, int high) {
  if (value < low) return low;
  return value < high ? value : high;
}

void ComputeViewport(int mode, int width, int height, double game_aspect, int* x, int* y, int* w, int* h) {
  int vx = 0;
  int vy = 0;
  int vw = width;
  int vh = height;
  // A NaN, infinite, zero or negative aspect fails here, so mode 0 then takes the 4:3 branch
  // below.
  const bool own_aspect = mode == 0 && std::isfinite(game_aspect) && game_aspect > 0.0;
  if (own_aspect) {
    // Rounded, so a game of exactly 4:3 gets the same rectangle as mode 1.
    if ((double)width >= height * game_aspect) {
      vw = (int)std::lround(height * game_aspect);
      vx = (width - vw) / 2;
    } else {
      vh = (int)std::lround(width / game_aspect);
      vy = (height - vh) / 2;
    }
  } else if (static_cast<unsigned>(mode) <= 1u) {  // unsigned: negative modes fill
    // Integer division truncates: 1920 x 1080 gives a wanted width of 1440 and a left margin of
    // 240.
    int wanted = 4 * height / 3;
    if (width >= wanted) {
      vw = wanted;
      vx = (width - wanted) / 2;
    } else {
      vh = 3 * width / 4;
      vy = (height - vh) / 2;
    }
  }
  if (x) *x = vx;
  if (y) *y = vy;
  if (w) *w = vw;
  if (h) *h = vh;
}

double SnapToStandardRate(double rate) {
  double best = rate;
  double best_error = 1e9;
  for (double r : kKnownRates) {
    double error = std::fabs(rate - r);
    // The 2 % is relative to the standard rate: 61 is 1/60 = 1.7 % off and becomes 60, while 62 is
    // 3.3 % off and stays 62. The strict comparison keeps the lower rate on a tie, and a NaN fails
    // both tests and comes back unchanged.
    if (error < best_error && error / r < 0.02) {
      best = r;
      best_error = error;
    }
  }
  return best;
}
