// The test core's hardware-rendered modes (testcore_hw.cpp), driven from the
// entry points in testcore.cpp.
#pragma once

#include <libretro.h>

#include <cstdint>

// The value of a QTC_* switch for this library (testcore.cpp), or null.
const char* QtcEnv(const char* name);
// At game load: asks for the hardware context QTC_HW names (picture w x h);
// true when the frontend accepted it, false for a software core.
bool QtcHwStart(retro_environment_t env, unsigned w, unsigned h);
bool QtcHwActive();
// One hardware frame of w x h: background rgb and the corner marker.
void QtcHwDraw(retro_video_refresh_t video, unsigned w, unsigned h, uint32_t rgb);
// At game unload.
void QtcHwStop();
