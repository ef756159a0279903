// The informational command-line tools ("--version", "--help") and the
// desktop integration: a desktop entry and an icon for the current user,
// rewritten only when their content changed. Main thread, before the window.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "shell/app_info.h"
#include "shell/main_private.h"

int MainToolVersion() {
  printf("%s v%s (%s)\n", APP_NAME, APP_VERSION, APP_WEBSITE);
  return 0;
}

static const char* const kHelpLines[] = {
    "  --version, -v                 Exibe a versao",
    "  --help, -h                    Exibe esta mensagem de ajuda",
    "  --core-selftest <core> <rom>  Executa teste de carregamento e encerramento de core",
    "  --core-stress <c> <r> [n]     Executa stress test de N ciclos (abrir/carregar/fechar)",
    "  --install-port <id>           Instala um port sem abrir a interface grafica",
    "  --prepare-port <id>           Instala e prepara o jogo (dump Xbox 360: so Windows)",
    "  --update                      Procura, baixa, confere e instala a versao nova",
};

int MainToolHelp(const char* program) {
  printf("Uso: %s [OPCOES]\n", program ? program : "");
  for (const char* line : kHelpLines) printf("%s\n", line);
  return 0;
}

void WriteFileIfChanged(const char* path, const void* data, size_t length) {
  if (!path || (!data && length)) return;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size == length) {
    if (FILE* f = fopen(path, "rbe")) {
      std::string old(length, '\0');
      size_t got = length ? fread(&old[0], 1, length, f) : 0;
      fclose(f);
      if (got == length && (length == 0 || memcmp(old.data(), data, length) == 0)) return;
    }
  }
  FILE* f = fopen(path, "wbe");
  if (!f) return;
  if (length) (void)fwrite(data, 1, length, f);
  fclose(f);
}

std::string MainDesktopDataDir() {
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0]) return xdg;
  const char* home = getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share";
  return std::string();
}

// The general escapes of a Desktop Entry string value: backslash and the
// control characters that cannot stand in a line; a leading space would be
// trimmed by readers, so it is written as "\s".
std::string MainDesktopStringValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Exec takes the path as one quoted argument: inside the quotes a double
// quote, backquote, dollar sign and backslash take a backslash, "%" is
// doubled so it is no field code, and then the whole value gets the string
// escapes, which turns each of those backslashes into two.
std::string MainDesktopExecValue(const std::string& exe_path) {
  std::string quoted = "\"";
  for (char c : exe_path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return MainDesktopStringValue(quoted);
}

std::string MainDesktopEntryText(const std::string& exe_path, const std::string& icon_path) {
  std::string folder = exe_path;
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos) folder = slash == 0 ? "/" : folder.substr(0, slash);
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" APP_NAME "\n";
  text += "Comment=Frontend de emulacao e ports nativos\n";
  text += "Exec=" + MainDesktopExecValue(exe_path) + "\n";
  text += "Path=" + MainDesktopStringValue(folder) + "\n";
  text += "Icon=" + MainDesktopStringValue(icon_path) + "\n";
  text += "Terminal=false\n";
  text += "Categories=Game;Emulator;\n";
  text += "StartupWMClass=" APP_ID "\n";
  return text;
}

void MainInstallDesktopFiles(const std::string& data_dir, const std::string& exe_path) {
  if (data_dir.empty() || exe_path.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(data_dir + "/applications", ec);
  std::filesystem::create_directories(data_dir + "/icons", ec);
  const std::string icon_path = data_dir + "/icons/" APP_ID ".png";
  WriteFileIfChanged(icon_path.c_str(), QUINDRAL_ICON_PNG, QUINDRAL_ICON_PNG_SIZE);
  const std::string entry = MainDesktopEntryText(exe_path, icon_path);
  const std::string entry_path = data_dir + "/applications/" APP_ID ".desktop";
  WriteFileIfChanged(entry_path.c_str(), entry.data(), entry.size());
}

void MainInstallDesktopIntegration() {
  const char* home = getenv("HOME");
  if (!home || !home[0]) return;
  const std::string data_dir = MainDesktopDataDir();
  char exe[4096];
  memset(exe, 0, sizeof exe);
  ssize_t n = readlink("/proc/self/exe", exe, 4095);
  if (n <= 0) return;
  MainInstallDesktopFiles(data_dir, std::string(exe, (size_t)n));
}
