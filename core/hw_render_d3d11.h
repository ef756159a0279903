// Direct3D 11 hardware rendering: on this platform every operation reports
// Direct3D 11 as unavailable and does nothing.
#pragma once

#include <cstdint>

struct retro_hw_render_callback;

bool D3D11HwSetRenderCallback(retro_hw_render_callback* cb);
const void* D3D11HwGetRenderInterface();
bool D3D11HwIsAvailable();
void D3D11HwContextDestroy();
void D3D11HwSetSkipContextDestroy(bool skip);
bool D3D11HwIsActive();
bool D3D11HwEnsureSurface(unsigned w, unsigned h);
bool D3D11HwContextReset();
bool D3D11HwReadPixels(uint32_t* dst, unsigned w, unsigned h);
void D3D11HwShutdown();
