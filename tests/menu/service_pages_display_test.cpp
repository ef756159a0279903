// End to end under Xvfb, as a user reads the service pages: the real program
// opens Settings, About and Diagnostics with the keyboard alone, and the rows
// are read back from screenshots, cell by cell against the program's font.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/charrom.h"
#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

class ServicePagesWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestRunCommand("command -v xdotool && command -v import", nullptr) != 0)
      GTEST_SKIP() << "xdotool or ImageMagick missing";
    inst_ = TestWorkDir() + "/inst";
    fs::create_directories(inst_ + "/roms");
    fs::create_directories(inst_ + "/cores");
    fs::create_directories(TestWorkDir() + "/home");
    fs::copy_file(TestExePath(), inst_ + "/Quindral");
    // Two core files: not the release's count, so About warns in the log.
    TestWriteFile(inst_ + "/cores/nes.so", "x");
    TestWriteFile(inst_ + "/cores/gb.so", "x");
  }

  void TearDown() override { TestKillProgram(&pid_); }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log"); }
  std::string AppLog() { return TestReadFile(inst_ + "/quindral.log"); }

  void Start() {
    pid_ = TestLaunchProgram(inst_ + "/Quindral", {}, inst_, TestWorkDir() + "/home", {{"SDL_AUDIO_DRIVER", "dummy"}},
                             TestWorkDir() + "/out.log");
    ASSERT_GE(pid_, 0);
    window_ = TestFindWindow("Quindral Emulador", 20000);
    ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << Log();
    for (int i = 0; i < 100 && Log().find("laco principal iniciado") == std::string::npos; ++i) TestSleepMs(100);
    TestSleepMs(300);
  }

  void Keys(const std::string& keys) {
    TestRunCommand("xdotool windowfocus --sync " + window_ + " key --delay 120 " + keys, nullptr);
    TestSleepMs(400);
  }

  // The text of the menu's rows on screen, for a page that asked the text
  // layer for `visible` rows: each 8 x 8 cell is matched against the font
  // (the window shows the 640 x 360 canvas at scale 2); an unknown cell reads
  // as '?'. Selected rows are read with their colours swapped.
  std::vector<std::string> ReadRows(int visible = 15) {
    const TestWindowRect g = TestWindowGeometry(window_);
    const TestShot shot = TestScreenshot(TestWorkDir(), "page");
    std::vector<std::string> rows;
    if (!shot.Valid() || g.w <= 0) return rows;
    const int top = (334 - 12 * visible) / 2 + 26;
    auto bright = [&](int cx, int cy) {
      const uint32_t p = shot.At(g.x + cx * 2 + 1, g.y + cy * 2 + 1);
      return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) > 3 * 0x70;
    };
    for (int r = 0; r < visible; ++r) {
      const int y0 = top + 12 * r + 2;
      // A selected row is drawn light; its text dark.
      const bool inverted = bright(430, y0 - 1);
      std::string text;
      for (int k = 0; k < 26; ++k) {
        unsigned char cell[8] = {0};
        for (int i = 0; i < 8; ++i)
          for (int b = 0; b < 8; ++b)
            if (bright(223 + 8 * k + i, y0 + b) != inverted) cell[i] |= (unsigned char)(1u << b);
        char found = '?';
        bool arrow = true;
        for (int i = 0; i < 8 && arrow; ++i) arrow = charfont[22][i] == cell[i];
        if (arrow) found = '>';
        for (int ch = 32; ch < 127 && !arrow; ++ch) {
          bool same = true;
          for (int i = 0; i < 8 && same; ++i) same = charfont[ch][i] == cell[i];
          if (same) {
            found = (char)ch;
            break;
          }
        }
        text += found;
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      rows.push_back(text);
    }
    return rows;
  }

  // A row as the menu lays it out: a label with a value right of it, or
  // with the arrow (read back as '>') of a row that opens something.
  // Only 26 character cells of a row are read.
  static std::string Row(const std::string& label, const std::string& value) {
    std::string row;
    if (value.empty()) {
      row = " " + label;
    } else {
      const size_t w = value == ">" ? 22 : 22 - value.size();
      const std::string cut = label.substr(0, w);
      row = " " + cut + std::string(w - cut.size(), ' ') + " " + value;
    }
    row = row.substr(0, 26);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
  }

  // Waits until the first rows on screen read as expected.
  bool WaitForRows(const std::vector<std::string>& expected, std::string* seen) {
    for (int waited = 0; waited < 8000; waited += 300) {
      const std::vector<std::string> rows = ReadRows();
      seen->clear();
      for (const std::string& row : rows) *seen += "|" + row + "|\n";
      bool same = rows.size() >= expected.size();
      for (size_t i = 0; same && i < expected.size(); ++i) same = rows[i] == expected[i];
      if (same) return true;
      TestSleepMs(300);
    }
    return false;
  }

  std::string inst_, window_;
  pid_t pid_ = -1;
};

TEST_F(ServicePagesWalk, AboutAndDiagnosticsShowTheirRows) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(TestWindowGeometry(window_).w, 1280);

  // Settings is two rows above the systems list's last; About is the row
  // above Settings' last.
  Keys("End Up Up Return");
  Keys("End Up Return");
  std::string seen;
  EXPECT_TRUE(WaitForRows({Row("Quindral", "v0.981 x64"), Row("Autor", "Equipe Quindral"),
                           Row("YouTube", "@QuindralEmulador"), Row("Site", "quindral.example"),
                           Row("Motor", "Libretro"), Row("Sistemas", "37 Sistemas"), Row("Cores", "42 Cores >"),
                           Row("Ports & Recomp", "0 Jogos >"), Row("Netplay", "2P TCP/IP"),
                           Row("Conquistas", "Desativado"), "", Row("Voltar", ""), ""},
                          &seen))
      << seen;
  EXPECT_NE(AppLog().find("[WARN] [ABOUT] cores/ tem 2 DLLs, mas APP_CORE_FILES diz 43 - atualize app_info e o site"),
            std::string::npos)
      << AppLog();

  // Back to Settings on the About row; the row above opens Diagnostics,
  // whose first row switches crash reporting on.
  Keys("BackSpace Up Return");
  const std::vector<std::string> diagnostics = {
      Row("Relatorio de Falhas", "Desativado"), Row("[INFO] Envia falhas p/ correcao", ""),
      Row("[INFO] Se desligar nao envia", ""),  Row("Testar Envio (Diagnostico)", ">"),
      "",                                       Row("Voltar", "<"),
      ""};
  EXPECT_TRUE(WaitForRows(diagnostics, &seen)) << seen;
  Keys("Return");
  std::vector<std::string> enabled = diagnostics;
  enabled[0] = Row("Relatorio de Falhas", "Ativado");
  EXPECT_TRUE(WaitForRows(enabled, &seen)) << seen;
}

}  // namespace
