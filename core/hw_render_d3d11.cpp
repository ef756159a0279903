// Direct3D 11 hardware rendering does not exist on this platform: every
// operation reports it unavailable and does nothing, so a core asking for
// context type 7 is refused and callers treat the driver as missing.
#include "core/hw_render_d3d11.h"

bool D3D11HwSetRenderCallback(retro_hw_render_callback*) { return false; }
const void* D3D11HwGetRenderInterface() { return nullptr; }
bool D3D11HwIsAvailable() { return false; }
bool D3D11HwIsActive() { return false; }
bool D3D11HwEnsureSurface(unsigned, unsigned) { return false; }
bool D3D11HwContextReset() { return false; }
bool D3D11HwReadPixels(uint32_t*, unsigned, unsigned) { return false; }
void D3D11HwContextDestroy() {}
void D3D11HwSetSkipContextDestroy(bool) {}
void D3D11HwShutdown() {}
