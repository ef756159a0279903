// End to end under Xvfb, as a user reads the service pages: the real program
// opens Settings, About and Diagnostics with the keyboard alone, and the rows
// are read back from screenshots, cell by cell against the program's font.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/display_support.h"

namespace fs = std::filesystem;

namespace {

class ServicePagesWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestHasWindowTools())
      GTEST_SKIP() << "xdotool or ImageMagick missing";
    inst_ = TestWorkDir() + "/inst";
    TestInstallProgram(inst_);
    fs::create_directories(inst_ + "/roms");
    // Two core files: not the release's count, so About warns in the log.
    TestWriteFile(inst_ + "/cores/nes.so", "x");
    TestWriteFile(inst_ + "/cores/gb.so", "x");
    // A downloaded catalog without ports: About counts none.
    TestWriteFile(inst_ + "/Config/ports_cache.json", "{\"catalog_version\": 100000, \"ports\": []}");
  }

  void TearDown() override { TestKillProgram(&pid_); }

  std::string Log() { return TestReadFile(TestWorkDir() + "/out.log"); }

  void Keys(const std::string& keys) { TestSendKeys(window_, keys); }

  std::string inst_, window_;
  pid_t pid_ = -1;
};

TEST_F(ServicePagesWalk, AboutAndDiagnosticsShowTheirRows) {
  window_ = TestStartQuindral(inst_, TestWorkDir() + "/home", TestWorkDir() + "/out.log", &pid_);
  ASSERT_FALSE(window_.empty()) << "no window appeared; log:\n" << Log();
  ASSERT_EQ(TestWindowGeometry(window_).w, 1280);

  // Settings is two rows above the systems list's last; About is the row
  // above Settings' last.
  Keys("End Up Up Return");
  Keys("End Up Return");
  std::string seen;
  EXPECT_TRUE(TestWaitForMenuRows(window_, {TestMenuRowText("Quindral", "v0.981 x64"), TestMenuRowText("Autor", "Equipe Quindral"),
                           TestMenuRowText("YouTube", "@QuindralEmulador"), TestMenuRowText("Site", "quindral.example"),
                           TestMenuRowText("Motor", "Libretro"), TestMenuRowText("Sistemas", "37 Sistemas"),
                           TestMenuRowText("Cores", "42 Cores >"), TestMenuRowText("Ports & Recomp", "0 Jogos >"),
                           TestMenuRowText("Netplay", "2P TCP/IP"), TestMenuRowText("Conquistas", "Desativado"), "",
                           TestMenuRowText("Voltar", ""), ""},
                          &seen))
      << seen;
  const std::string app_log = TestReadFile(inst_ + "/quindral.log");
  EXPECT_NE(app_log.find("[WARN] [ABOUT] cores/ tem 2 DLLs, mas APP_CORE_FILES diz 43 - atualize app_info e o site"),
            std::string::npos)
      << app_log;

  // Back to Settings on the About row; the row above opens Diagnostics,
  // whose first row switches crash reporting on.
  Keys("BackSpace Up Return");
  std::vector<std::string> diagnostics = {TestMenuRowText("Relatorio de Falhas", "Desativado"),
                                          TestMenuRowText("[INFO] Envia falhas p/ correcao", ""),
                                          TestMenuRowText("[INFO] Se desligar nao envia", ""),
                                          TestMenuRowText("Testar Envio (Diagnostico)", ">"),
                                          "",
                                          TestMenuRowText("Voltar", "<"),
                                          ""};
  EXPECT_TRUE(TestWaitForMenuRows(window_, diagnostics, &seen)) << seen;
  Keys("Return");
  diagnostics[0] = TestMenuRowText("Relatorio de Falhas", "Ativado");
  EXPECT_TRUE(TestWaitForMenuRows(window_, diagnostics, &seen)) << seen;
}

}  // namespace
