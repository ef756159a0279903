// The option store's indexed accessors and the per-thread text ring.
#include <gtest/gtest.h>

#include "core/core_private.h"
#include "core/core_runner.h"

#include <string>
#include <thread>

namespace {

// SET_VARIABLES passes no count: the list ends at a pair of null pointers, which is added to a
// copy here.
void Declare(const std::vector<retro_variable>& list) {
  std::vector<retro_variable> vars = list;
  vars.push_back({nullptr, nullptr});
  ASSERT_TRUE(CB_Environment(RETRO_ENVIRONMENT_SET_VARIABLES, vars.data()));
}

// Chosen values live for the process; each test starts without any.
class CoreOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { CoreOptionsResetForTest(); }
  void TearDown() override { CoreOptionsResetForTest(); }
};

// The label ends at the semicolon and one blank after it is dropped, while blanks at the end stay:
// "Trailing; a|b " gives "a" and "b ". Empty choices count, so "a||b|" makes four. A text without
// a semicolon is all label, with one empty choice.
TEST_F(CoreOptionsTest, DeclarationSplitsIntoLabelAndChoices) {
  Declare({{"o_frameskip", "Frameskip; 0|1|2"},
           {"o_plain", "no separator"},
           {"o_bars", "Bars;a||b|"},
           {"o_trailing", "Trailing; a|b "}});
  ASSERT_EQ(CoreOptionCount(), 4);
  struct Case {
    int index;
    const char* label;
    std::vector<std::string> choices;
  };
  const Case cases[] = {
      {0, "Frameskip", {"0", "1", "2"}},
      {1, "no separator", {""}},
      {2, "Bars", {"a", "", "b", ""}},
      {3, "Trailing", {"a", "b "}},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(CoreOptionLabel(c.index), c.label);
    ASSERT_EQ(CoreOptionChoiceCount(c.index), (int)c.choices.size()) << c.label;
    for (size_t j = 0; j < c.choices.size(); ++j) EXPECT_EQ(CoreOptionChoiceAt(c.index, (int)j), c.choices[j]);
  }
  EXPECT_EQ(CoreOptionCurrentChoiceIndex(0), 0) << "no value set";

  // A declaration without choices cannot be set by index.
  CoreOptionSetChoiceIndex(1, 0);
  EXPECT_STREQ(CoreGetOption("o_plain"), "");
  // Choices keep their blanks: "b" is not "b ".
  CoreSetOption("o_trailing", "b");
  // A value that matches no choice is reported as index 0, the same answer as for no value at all.
  EXPECT_EQ(CoreOptionCurrentChoiceIndex(3), 0);
  CoreOptionSetChoiceIndex(3, 1);
  EXPECT_STREQ(CoreGetOption("o_trailing"), "b ");
  EXPECT_EQ(CoreOptionCurrentChoiceIndex(3), 1);
  CoreOptionSetChoiceIndex(0, 2);
  EXPECT_EQ(CoreOptionCurrentChoiceIndex(0), 2);
}

TEST_F(CoreOptionsTest, OutOfRangeIndexesGiveEmptyAnswers) {
  Declare({{"r_one", "One; x|y"}});
  EXPECT_STREQ(CoreOptionKey(-1), "");
  EXPECT_STREQ(CoreOptionKey(CoreOptionCount()), "");
  EXPECT_STREQ(CoreOptionLabel(5), "");
  EXPECT_EQ(CoreOptionChoiceCount(-2), 0);
  EXPECT_STREQ(CoreOptionChoiceAt(0, 2), "");
  EXPECT_STREQ(CoreOptionChoiceAt(0, -1), "");
  EXPECT_EQ(CoreOptionCurrentChoiceIndex(9), 0);
  // "x|y" has only the indexes 0 and 1, so 7 must be ignored and not clamped to the last choice.
  CoreOptionSetChoiceIndex(0, 7);
  EXPECT_STREQ(CoreGetOption("r_one"), "");
  EXPECT_STREQ(CoreGetOption(nullptr), "");
  CoreSetOption(nullptr, "x");
  CoreSetOption("r_one", nullptr);
  EXPECT_STREQ(CoreGetOption("r_one"), "");
}

TEST_F(CoreOptionsTest, SetOptionRaisesTheUpdateFlag) {
  // Lowered first because the flag is shared by the whole process and may still be up. The key was
  // never declared, yet its value is stored.
  g_options_dirty.store(0);
  CoreSetOption("flagged", "1");
  EXPECT_EQ(g_options_dirty.load(), 1);
  EXPECT_STREQ(CoreGetOption("flagged"), "1");
}

TEST_F(CoreOptionsTest, RingHandsOutCutTextsValidFor64Calls) {
  std::string long_text(300, 'L');
  // 300 characters come back as 127, which with the closing zero makes 128 bytes.
  EXPECT_EQ(std::string(StableOptionValue(long_text.c_str())).size(), 127u);
  EXPECT_STREQ(StableOptionValue(nullptr), "");
  const char* first = StableOptionValue("first");
  // "first" and 63 fillers make 64 texts, so nothing is overwritten yet; the next call returns to
  // the slot that first points at.
  for (int i = 0; i < 63; ++i) StableOptionValue("filler");
  EXPECT_STREQ(first, "first") << "still valid after 63 more texts";
  StableOptionValue("sixty-fifth");
  EXPECT_STRNE(first, "first") << "the 65th text reuses the first slot";

  // Each thread has its own ring.
  const char* mine = StableOptionValue("main thread");
  // 200 texts would go round a shared ring of 64 three times and overwrite the text held here.
  std::thread other([] {
    for (int i = 0; i < 200; ++i) StableOptionValue("other thread");
  });
  other.join();
  EXPECT_STREQ(mine, "main thread");
}

}  // namespace
