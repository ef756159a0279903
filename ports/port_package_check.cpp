// The check of an unpacked release package before any of it moves into a
// port's folder: Linux builds carry library links ("libx.so -> libx.so.1"),
// which are kept when they stay inside the package; anything that could
// reach or stand for a file elsewhere refuses the package. Reads the staging
// folder only (lstat and readlink, no link followed); any thread.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "ports/port_install.h"

namespace fs = std::filesystem;

namespace {

// Links followed in one chain before it counts as a cycle (the kernel's own
// limit).
constexpr int kMaxLinkHops = 40;

std::string JoinUnder(const std::string& root, const std::vector<std::string>& components) {
  std::string path = root;
  for (const std::string& c : components) path += "/" + c;
  return path;
}

bool ReadLinkText(const std::string& path, std::string* target) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || (size_t)n >= sizeof buf) return false;
  target->assign(buf, (size_t)n);
  return true;
}

void PushFrontComponents(const std::string& path, std::deque<std::string>* todo) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  todo->insert(todo->begin(), parts.begin(), parts.end());
}

// Follows the link at root/folder/name to the end of its chain the way the
// kernel would, every step inside root: nullptr when it stays inside,
// otherwise why not. A name that does not exist ends the following there;
// the rest of the target is taken by its text, which still may not climb out.
const char* LinkProblem(const std::string& root, std::vector<std::string> where, const std::string& name) {
  std::deque<std::string> todo = {name};
  int hops = 0;
  while (!todo.empty()) {
    const std::string c = todo.front();
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (where.empty()) return "link para fora do pacote";
      where.pop_back();
      continue;
    }
    where.push_back(c);
    const std::string path = JoinUnder(root, where);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxLinkHops) return "link em ciclo";
    std::string target;
    if (!ReadLinkText(path, &target)) return "link ilegivel";
    if (target[0] == '/') return "link absoluto";
    where.pop_back();
    PushFrontComponents(target, &todo);
  }
  return nullptr;
}

}  // namespace

bool PortStagedPackageIsSafe(const std::string& staging, std::string* refused) {
  // Folders still to walk, as components under staging.
  std::vector<std::vector<std::string>> folders = {{}};
  while (!folders.empty()) {
    const std::vector<std::string> folder = folders.back();
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(JoinUnder(staging, folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::vector<std::string> entry = folder;
      entry.push_back(name);
      const std::string path = JoinUnder(staging, entry);
      const char* problem = nullptr;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) problem = "entrada ilegivel";
      else if (S_ISDIR(st.st_mode)) folders.push_back(entry);
      else if (S_ISLNK(st.st_mode)) problem = LinkProblem(staging, folder, name);
      else if (!S_ISREG(st.st_mode)) problem = "dispositivo, FIFO ou socket";
      // A second name of a file (a hard link) could stand for a file the
      // tool linked from elsewhere.
      else if (st.st_nlink > 1) problem = "link fisico";
      if (problem) {
        if (refused) *refused = std::string(problem) + ": " + JoinUnder(".", entry).substr(2);
        return false;
      }
    }
    if (ec) {
      if (refused) *refused = "pasta ilegivel: " + JoinUnder(".", folder);
      return false;
    }
  }
  return true;
}
