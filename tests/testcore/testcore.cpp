// Minimal placeholder; the real test core replaces this file.
#include <libretro.h>
RETRO_API unsigned retro_api_version(void) { return RETRO_API_VERSION; }
