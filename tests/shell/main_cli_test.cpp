// The real program's command line: the informational options, the dispatch
// table's names, letter case and minimum argument counts, and the error of a
// windowing library that cannot start.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

struct Result {
  int status;
  std::string out;
};

// Runs the program with a private HOME (the graphical start installs the
// desktop entry there) and a video driver that does not exist, so that a run
// that falls through to the graphical start ends at SDL_Init.
Result RunProgram(const std::string& args, const std::string& video = "nosuch") {
  Result r;
  const std::string cmd = "env -u XDG_DATA_HOME HOME='" + TestWorkDir() + "' SDL_VIDEO_DRIVER=" + video + " '" +
                          TestExePath() + "' " + args;
  r.status = TestRunCommand(cmd, &r.out);
  return r;
}

const char kSdlInitError[] = "[ERROR] [SDL3] SDL_Init falhou: ";

TEST(MainCommandLine, VersionPrintsNameVersionAndAddress) {
  for (const char* opt : {"--version", "-v"}) {
    Result r = RunProgram(opt);
    EXPECT_EQ(r.status, 0) << opt;
    EXPECT_EQ(r.out, "Quindral Emulador v0.981 (https://quindral.example)\n") << opt;
  }
}

TEST(MainCommandLine, HelpListsTheOptionsWithTheProgramPath) {
  for (const char* opt : {"--help", "-h"}) {
    Result r = RunProgram(opt);
    EXPECT_EQ(r.status, 0) << opt;
    const std::string expected =
        "Uso: " + TestExePath() +
        " [OPCOES]\n"
        "  --version, -v                 Exibe a versao\n"
        "  --help, -h                    Exibe esta mensagem de ajuda\n"
        "  --core-selftest <core> <rom>  Executa teste de carregamento e encerramento de core\n"
        "  --core-stress <c> <r> [n]     Executa stress test de N ciclos (abrir/carregar/fechar)\n"
        "  --install-port <id>           Instala um port sem abrir a interface grafica\n"
        "  --prepare-port <id>           Instala e prepara o jogo (dump Xbox 360: so Windows)\n"
        "  --update                      Procura, baixa, confere e instala a versao nova\n";
    EXPECT_EQ(r.out, expected) << opt;
  }
}

TEST(MainCommandLine, DispatchHonoursLetterCaseAndArgumentCounts) {
  struct Case {
    const char* args;
    bool tool_runs;  // else the graphical start follows (and stops at SDL_Init)
  };
  const Case cases[] = {
      {"--VERSION", false},                      // case-sensitive name
      {"-V", false},
      {"--Help", false},
      {"--UPDATE", true},                        // case-insensitive name
      {"--core-selftest core.so", false},        // needs 4 arguments
      {"--core-selftest core.so game.nes", true},
      {"--CORE-SELFTEST core.so game.nes", false},
      {"--core-stress core.so", false},
      {"--core-stress core.so game.nes", true},
      {"--dump-port-catalog", false},            // needs a path
      {"--Dump-Port-Catalog out.json", true},
      {"--list-ports", true},
      {"--install-port", true},                  // no id: its usage line, status 2
      {"--prepare-port", true},
      {"--INSTALL-PORT doom", true},
      {"--prepare-port doom", true},
      {"--social-selftest host 1", false},
      // A port past 65535 ends the self-test at once (it would otherwise wait
      // 45 s for a peer): only the dispatch is under test here.
      {"--social-selftest host 70000 out.txt", true},
      {"--internet-chat-selftest a b c 1", false},
      {"--internet-chat-selftest a b c 1 out.txt", true},
      {"--voice-selftest 1 2", false},
      {"--voice-selftest 1 2 out.txt", true},
      {"--netplay-selftest host core rom peer 1 2", false},
      {"--fullscreen", false},
  };
  for (const Case& c : cases) {
    Result r = RunProgram(c.args);
    const bool graphical = r.out.find(kSdlInitError) != std::string::npos;
    EXPECT_EQ(graphical, !c.tool_runs) << c.args << "\n" << r.out;
    if (!c.tool_runs) {
      EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
    }
    if (std::string(c.args) == "--install-port" || std::string(c.args) == "--prepare-port") {
      EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
    }
  }
}

TEST(MainCommandLine, BadVideoDriverFailsWithSdlInitMessage) {
  Result r = RunProgram("", "no_such_driver");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(std::string(kSdlInitError) + "no_such_driver"), std::string::npos) << r.out;
}

}  // namespace
