// The CRT filters the scaler offers, in menu order, with their labels. A
// constant table: any thread may read it.
#include "menu/menu_private.h"
#include "shell/quindral_math.h"

const FilterEntry kFilters[kFilterCount] = {
    {0, "Desligado (Raw)", "Off (Raw)"},
    {8, "Scanlines Leve", "Scanlines Light"},
    {9, "CRT Suave (TV)", "Soft CRT (TV)"},
    {4, "PVM Pro 600TVL", "PVM Pro 600TVL"},
    {1, "Sony Trinitron", "Sony Trinitron"},
    {2, "Arcade Shadow", "Arcade Shadow"},
    {5, "Scanlines 50%", "Scanlines 50%"},
    {6, "NTSC Composto", "NTSC Composite"},
    {7, "Matriz LCD", "LCD Matrix"},
    {3, "Tubo Curvado 3D", "Curved CRT 3D"},
};

bool MenuIsFilterId(int id) {
  for (const FilterEntry& filter : kFilters) {
    if (filter.id == id) return true;
  }
  return false;
}

const char* FilterLabel(int id) {
  for (const FilterEntry& filter : kFilters) {
    if (filter.id == id) return Tr(filter.name_pt, filter.name_en);
  }
  return Tr("Desligado (Raw)", "Off (Raw)");
}
