// Hand-made pages for the tests of the menu's machinery: rows built in place
// and shown as a page without running its builder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "menu/menu_private.h"

inline MenuItem TestMenuRow(const std::string& label, int action, const std::string& value = "",
                            bool selectable = false, bool is_dir = false) {
  MenuItem m;
  m.label = label;
  m.value = value;
  m.action = action;
  m.selectable = selectable;
  m.is_dir = is_dir;
  return m;
}

inline void TestShowPage(int page, std::vector<MenuItem> rows, int selected) {
  current_state = page;
  items = std::move(rows);
  selected_idx = selected;
  scroll_top = 0;
}
