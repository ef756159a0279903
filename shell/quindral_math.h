// Small helpers every subsystem shares: the two-language text picker, the
// integer clamp, the viewport maths and refresh-rate snapping. All are
// stateless (Tr only reads the language setting) and safe on any thread.
#pragma once

// Returns en when the interface language is English (1), otherwise pt. Nothing
// is copied: the result is one of the caller's own pointers. Defined beside the
// menu settings, which own the language.
const char* Tr(const char* pt, const char* en);

// low when value is below low, otherwise the smaller of value and high.
int ClampInt(int value, int low, int high);

// Rectangle for a picture inside a width x height area: for mode 0
// ("Original") the largest centred rectangle of the game's own aspect
// (width / height; 4:3 when it is not above 0), for mode 1 the largest
// centred 4:3 rectangle, the whole area for any other mode. Each output
// pointer may be null.
void ComputeViewport(int mode, int width, int height, double game_aspect, int* x, int* y, int* w, int* h);

// Standard display refresh rates in Hz, in ascending order.
constexpr int kKnownRateCount = 21;
extern const double kKnownRates[kKnownRateCount];

// The nearest standard rate within 2 % of rate, else rate unchanged.
double SnapToStandardRate(double rate);
