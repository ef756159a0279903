// The port tools of the real program: their lines and exit statuses for a
// listing and for a port id that no catalog knows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

struct Case {
  const char* args;
  int status;
  const char* expected_start;  // the output begins with this
  const char* expected;        // and holds this further on ("" = nothing)
};

TEST(PortTools, ListingAndUnknownIds) {
  const Case cases[] = {
      {"--list-ports", 0, "[PORTS] Total: ", ""},
      {"--INSTALL-PORT no-such-port", 1, "[INFO] [PORT-INSTALL] Baixando e instalando port: no-such-port ...\n",
       "\n[INFO] [PORT-INSTALL] Resultado: FALHA "},
      {"--prepare-port no-such-port", 1, "[INFO] [PORT-PREPARE] Resultado: FALHA ", ""},
  };
  // A copy in the test's folder: the tools work in the program's folder and
  // may create "ports" there.
  const std::string exe = TestWorkDir() + "/Quindral";
  std::filesystem::copy_file(TestExePath(), exe);
  for (const Case& c : cases) {
    std::string out;
    const int status = TestRunCommand("'" + exe + "' " + c.args, &out);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_EQ(out.rfind(c.expected_start, 0), 0u) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.args << "\n" << out;
  }
}

}  // namespace
