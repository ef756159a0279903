// Hand-made pages for the tests of the menu's machinery: rows built in place
// and shown as a page without running its builder.
#pragma once

#include <SDL3/SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "menu/menu_private.h"
#include "shell/input_map.h"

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

// The first row of the shown page with the action; -1 when none.
inline int TestRowOfAction(int action) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].action == action) return static_cast<int>(i);
  }
  return -1;
}

// That row, or an empty row when the page has none.
inline const MenuItem& TestRowByAction(int action) {
  static const MenuItem kNone;
  const int row = TestRowOfAction(action);
  return row < 0 ? kNone : items[row];
}

// A keyboard whose held keys the test sets; the key shim reads it instead of
// SDL's until the test hands the state back (InputMapSetKeyboardStateForTest
// with null).
class ScriptedKeyboard {
 public:
  ScriptedKeyboard() { Apply(); }
  void Hold(SDL_Scancode sc) {
    keys_[sc] = true;
    Apply();
  }
  void ReleaseAll() {
    for (bool& k : keys_) k = false;
    Apply();
  }

 private:
  void Apply() { InputMapSetKeyboardStateForTest(keys_, SDL_SCANCODE_COUNT); }
  bool keys_[SDL_SCANCODE_COUNT] = {};
};
