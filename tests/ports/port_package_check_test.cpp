// The check of an unpacked package in its staging folder: links that stay
// inside the package (chains and folder links included) pass; absolute
// links, links that climb out (also by way of another link), cycles, hard
// links and FIFOs refuse it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ports/port_install.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

struct CheckCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> links;  // link name -> target text
  bool safe;
  const char* reason;  // the start of the refusal text
};

TEST(PortPackageCheck, LinksMustStayInsideThePackage) {
  const CheckCase cases[] = {
      {"a library link", {{"libx.so", "libx.so.1"}}, true, ""},
      {"a link climbing to the package's top", {{"sub/up", "../libx.so.1"}}, true, ""},
      {"a chain", {{"a", "b"}, {"b", "libx.so.1"}}, true, ""},
      {"through a folder link", {{"lib", "sub"}, {"x", "lib/../libx.so.1"}}, true, ""},
      {"a link to a name that is missing", {{"gone", "missing.so"}}, true, ""},
      {"a link to the package's own top", {{"sub/top", ".."}}, true, ""},
      {"absolute", {{"evil", "/etc/passwd"}}, false, "link absoluto: evil"},
      {"out of the package", {{"evil", "../x"}}, false, "link para fora do pacote: evil"},
      {"out from a sub-folder", {{"sub/evil", "../../x"}}, false, "link para fora do pacote: sub/evil"},
      {"a chain whose second link leads out", {{"a", "sub/b"}, {"sub/b", "../../x"}}, false,
       "link para fora do pacote: a"},
      // By its text "b/../.." stays at the top, but b is itself a link to
      // the top, so the kernel would end one folder above the package.
      {"out by way of a folder link", {{"sub/b", ".."}, {"sub/c", "b/../.."}}, false,
       "link para fora do pacote: sub/c"},
      {"a cycle", {{"a", "b"}, {"b", "a"}}, false, "link em ciclo: "},
      {"a link to itself", {{"self", "self"}}, false, "link em ciclo: self"},
  };
  int n = 0;
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string staging = "staging" + std::to_string(n++);
    fs::create_directories(staging + "/sub");
    ASSERT_TRUE(TestWriteFile(staging + "/libx.so.1", "library"));
    for (const auto& link : c.links) fs::create_symlink(link.second, staging + "/" + link.first);
    std::string refused;
    EXPECT_EQ(PortStagedPackageIsSafe(staging, &refused), c.safe);
    EXPECT_EQ(refused.rfind(c.reason, 0), 0u) << refused;
  }
}

TEST(PortPackageCheck, HardLinksAndSpecialFilesAreRefused) {
  fs::create_directories("hard/sub");
  ASSERT_TRUE(TestWriteFile("hard/game", "program"));
  fs::create_hard_link("hard/game", "hard/sub/second");
  std::string refused;
  EXPECT_FALSE(PortStagedPackageIsSafe("hard", &refused));
  EXPECT_EQ(refused.rfind("link fisico: ", 0), 0u) << refused;

  fs::create_directories("fifo/deep/er");
  ASSERT_EQ(mkfifo("fifo/deep/er/pipe", 0644), 0);
  EXPECT_FALSE(PortStagedPackageIsSafe("fifo", &refused));
  EXPECT_EQ(refused, "dispositivo, FIFO ou socket: deep/er/pipe");

  fs::create_directories("plain/docs");
  ASSERT_TRUE(TestWriteFile("plain/docs/readme..txt", "text"));
  EXPECT_TRUE(PortStagedPackageIsSafe("plain", &refused));
}

}  // namespace
