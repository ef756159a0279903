// Starting native ports: the menu's launch request, the download or
// preparation worker, the child process with its watcher thread, and the
// main loop's hand-over step that brings the window and the menu back.
// The main thread owns every step but the worker and the watchers, which
// only set the atomics below and the pending strings under s_pending_lock.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/core_runner.h"
#include "ports/port_install.h"
#include "ports/port_runner.h"
#include "ports/ports_private.h"
#include "shell/main_linux.h"
#include "shell/osd.h"
#include "shell/quindral_math.h"

namespace fs = std::filesystem;

static std::atomic<bool> s_port_running{false};       // a launched port process is alive
static std::atomic<bool> s_port_needs_restore{false};  // it ended: bring the window back
static std::atomic<bool> s_installing{false};         // a download or preparation worker runs
static std::atomic<bool> s_has_pending_launch{false};  // the worker queued its port

static std::mutex s_pending_lock;  // guards the three strings below
static std::string s_pending_launch_id;
static std::string s_installing_name;
static std::string s_installing_verb = "BAIXANDO ";

static const char* const kRomExts[] = {".z64", ".n64", ".v64"};

static void Toast(const std::string& text, int frames) { CoreSetToast(text.c_str(), frames); }

static bool HasRomExtension(const std::string& lower) {
  const std::string ext = fs::path(lower).extension().string();
  for (const char* e : kRomExts)
    if (ext == e) return true;
  return false;
}

static bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

static std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

void PortInit() {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status("ports", ec))) fs::create_directories("ports", ec);
}

bool PortIsRunning() { return s_port_running.load(); }

// ---- Placeholders of the arguments --------------------------------------------

// The first "{iso}" of every argument becomes the user's disc image.
static bool ExpandIsoArgs(std::vector<std::string>& args, const PortDefinition& def, const std::string& id) {
  for (std::string& arg : args) {
    const size_t at = arg.find("{iso}");
    if (at == std::string::npos) continue;
    bool wrong_disc = false;
    const std::string iso = FindUserIso(def, ResolvePortDir(id), &wrong_disc);
    if (iso.empty()) {
      const std::string folder = def.iso_dirs.empty() ? "roms" : "roms/" + def.iso_dirs[0];
      if (wrong_disc && !def.iso_disc_label.empty())
        Toast(std::string(Tr("ISO ENCONTRADO NAO E ", "ISO FOUND IS NOT ")) + def.iso_disc_label + Tr(" - VEJA ", " - SEE ") +
                  folder,
              360);
      else
        Toast(std::string(Tr("COLOQUE SEU ISO DE ", "PUT YOUR ISO OF ")) + def.display_name + Tr(" EM ", " IN ") + folder,
              300);
      return false;
    }
    arg.replace(at, 5, Absolute(iso));
  }
  return true;
}

// The ROM for "{rom}": any N64 ROM in the port's folder, else one whose name
// matches the entry in the user's N64 folders.
static std::string FindUserRom(const PortDefinition& def, const std::string& id) {
  static const char* const kSearchDirs[] = {"roms/Nintendo64",     "roms/N64",     "roms",
                                            "app/roms/Nintendo64", "app/roms/N64", "app/roms"};
  if (def.rom_keywords.empty()) return std::string();
  const std::string dir = ResolvePortDir(id);
  std::error_code ec;
  if (!dir.empty() && fs::is_directory(dir, ec)) {
    for (const fs::directory_entry& e : PortListFolder(dir))
      if (IsRegularFile(e.path()) && HasRomExtension(ToLowerStr(e.path().filename().string()))) return e.path().string();
    return std::string();
  }
  for (const char* folder : kSearchDirs) {
    std::error_code dec;
    if (!fs::is_directory(folder, dec)) continue;
    for (const fs::directory_entry& e : PortListFolder(folder)) {
      const std::string lower = ToLowerStr(e.path().filename().string());
      if (IsRegularFile(e.path()) && HasRomExtension(lower) && RomNameMatches(def, lower)) return e.path().string();
    }
  }
  return std::string();
}

// ---- The child process and its watcher ----------------------------------------

static void PortProcessWatcher(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Counted only for this last step, so a shut-down never waits for a port
  // that still runs.
  ++s_active_bg_threads;
  // The restore is asked for before the port is seen ended, so whoever sees
  // it ended also finds the window's return pending.
  s_port_needs_restore = true;
  s_port_running = false;
  --s_active_bg_threads;
}

static void PortProcessReaper(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// In the child between fork and exec: only async-signal-safe calls. The
// port gets default signal handling (the program ignores SIGPIPE) and none
// of the program's descriptors beyond the standard three, so it can hold
// no socket of the web administration or of netplay.
[[noreturn]] static void ExecPortChild(const char* folder, const char* path, char* const* argv, int max_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  if (chdir(folder) != 0) {
    // The folder stays the program's; the port may still start.
  }
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
    for (int fd = 3; fd < max_fd; ++fd) close(fd);
  execv(path, argv);
  _exit(127);
}

static std::string BatchRefusal() {
  return Tr("PORT SO TEM LAUNCHER .BAT/.CMD DO WINDOWS - NAO ABRE NO LINUX",
            "PORT ONLY HAS A WINDOWS .BAT/.CMD LAUNCHER - CANNOT RUN ON LINUX");
}

static void RestoreMainWindow() {
  if (SDL_Window* w = MainGetSdlWindow()) {
    // An X11 window manager unmaps a minimised window, which SDL then counts
    // as hidden and would not restore: it is shown (mapped) again first.
    if (SDL_GetWindowFlags(w) & SDL_WINDOW_HIDDEN) SDL_ShowWindow(w);
    SDL_RestoreWindow(w);
    SDL_RaiseWindow(w);
  }
}

static bool LaunchResolvedExecutable(const std::string& exe, const PortDefinition* def, const std::string& id) {
  // A batch file needs the command interpreter of another system: starting
  // it would only end with status 127 and no word to the user.
  if (PortExeIsBatchFile(exe)) {
    Toast(BatchRefusal(), 300);
    return false;
  }
  // The program is made executable for everyone below: that happens to the
  // file its path resolves to, and only when that file lies inside the
  // port's folder, so a link never opens up a file elsewhere.
  std::error_code real_ec;
  const std::string real = fs::canonical(exe, real_ec).string();
  const std::string port_dir = ResolvePortDir(id);
  if (real_ec || port_dir.empty() || !PortPathInside(port_dir, real)) {
    CoreLogAppendLine("INFO", "PORT", "port %s nao iniciado, leva para fora da pasta do port: %s", id.c_str(),
                      exe.c_str());
    Toast(Tr("FALHA AO INICIAR PORT", "COULD NOT START PORT"), 180);
    return false;
  }
  if (def && def->needs_rom) (void)PortAutoSetupRom(id);
  std::vector<std::string> args;
  if (def) args = def->launch_args;
  if (def && !ExpandIsoArgs(args, *def, id)) return false;

  bool first_run = false;
  if (def && !def->setup_relpath.empty() && !def->setup_done_relpath.empty()) {
    std::error_code ec;
    first_run = !fs::exists(fs::path(ResolvePortDir(id)) / def->setup_done_relpath, ec);
    if (first_run) {
      std::vector<std::string> setup = def->setup_args;
      if (!ExpandIsoArgs(setup, *def, id)) return false;
    }
  }

  for (std::string& arg : args) {
    const size_t at = arg.find("{rom}");
    if (at == std::string::npos) continue;
    const std::string rom = def ? FindUserRom(*def, id) : std::string();
    if (rom.empty()) {
      Toast(std::string(Tr("COLOQUE A ROM DE ", "PUT THE ROM OF ")) + (def ? def->display_name : id) +
                Tr(" EM roms/Nintendo64", " IN roms/Nintendo64"),
            300);
      return false;
    }
    arg.replace(at, 5, Absolute(rom));
  }

  if (def && id == "ProjectCane") {
    const std::string dir = ResolvePortDir(id);
    std::error_code ec;
    if (!dir.empty() && !fs::exists(dir + "/Worlds", ec) && fs::exists(dir + "/Run File Extractor.sh", ec)) {
      Toast(Tr("EXTRAIA SUA ISO NO FILE EXTRACTOR", "EXTRACT YOUR ISO IN THE FILE EXTRACTOR"), 360);
      return LaunchResolvedExecutable(dir + "/Run File Extractor.sh", nullptr, id);
    }
  }
  if (def && id == "BlackRecomp") {
    std::string error;
    if (!SetupBlackGame(*def, ResolvePortDir(id), error)) {
      Toast(error, 300);
      return false;
    }
  }

  if (CoreIsRunning() || CoreIsLoading()) CoreShutdown(false);
  if (SDL_Window* w = MainGetSdlWindow()) SDL_MinimizeWindow(w);

  const std::string path = Absolute(exe);
  std::string folder = fs::path(path).parent_path().string();
  if (def && !def->exe_relpath.empty()) {
    const std::string dir = ResolvePortDir(id);
    if (!dir.empty()) folder = Absolute(dir);
  }
  chmod(real.c_str(), 0755);

  // A ROM lying in the working folder is handed over unless an argument
  // already names one.
  std::string folder_rom;
  for (const fs::directory_entry& e : PortListFolder(folder)) {
    if (HasRomExtension(ToLowerStr(e.path().filename().string()))) {
      folder_rom = e.path().string();
      break;
    }
  }
  bool names_rom = false;
  for (const std::string& arg : args) {
    const std::string l = ToLowerStr(arg);
    for (const char* e : kRomExts) names_rom = names_rom || l.find(e) != std::string::npos;
  }
  std::vector<std::string> argv_text = {path};
  if (!folder_rom.empty() && !names_rom) argv_text.push_back(folder_rom);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  struct rlimit lim = {};
  const int max_fd = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 65536
                         ? (int)lim.rlim_cur
                         : 65536;
  const pid_t pid = fork();
  if (pid == 0) ExecPortChild(folder.c_str(), path.c_str(), argv.data(), max_fd);
  if (pid < 0) {
    RestoreMainWindow();
    Toast(Tr("FALHA AO INICIAR PORT", "COULD NOT START PORT"), 180);
    return false;
  }
  s_port_running = true;
  CoreLogAppendLine("INFO", "PORT", "port %s iniciado (pid %d): %s", id.c_str(), (int)pid, path.c_str());
  if (first_run)
    Toast(Tr("COMPILANDO O JOGO DO SEU ISO - PODE LEVAR VARIOS MINUTOS",
             "BUILDING THE GAME FROM YOUR ISO - THIS MAY TAKE SEVERAL MINUTES"),
          600);
  else
    Toast(Tr("INICIANDO PORT NATIVO...", "STARTING NATIVE PORT..."), 300);
  try {
    std::thread(PortProcessWatcher, pid).detach();
    return true;
  } catch (const std::system_error&) {
  }
  bool ended = false;
  for (int i = 0; i < 2 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    try {
      std::thread(PortProcessReaper, pid).detach();
    } catch (const std::system_error&) {
    }
  }
  s_port_running = false;
  Toast(Tr("FALHA AO MONITORAR PORT - TENTE NOVAMENTE", "COULD NOT MONITOR PORT - TRY AGAIN"), 200);
  return false;
}

// ---- The download and preparation worker ---------------------------------------

static void WorkerEnd() {
  s_installing = false;
  --s_active_bg_threads;
}

static void PortLaunchWorker(PortDefinition entry, bool download) {
  if (download) {
    std::string error;
    if (!DownloadAndInstall(entry, error)) {
      Toast(std::string(Tr("FALHA AO BAIXAR PORT: ", "PORT DOWNLOAD FAILED: ")) + error, 240);
      WorkerEnd();
      return;
    }
    if (entry.needs_rom) (void)PortAutoSetupRom(entry.id);
  }
  std::string dir = ResolvePortDir(entry.id);
  if (dir.empty()) dir = "ports/" + entry.id;
  if (!entry.x360_game_dir.empty() && !X360GameReady(entry, dir)) {
    Toast(Tr("PREPARO DE DUMP XBOX 360 SO EXISTE NO WINDOWS", "XBOX 360 DUMP PREPARATION IS WINDOWS ONLY"), 420);
    WorkerEnd();
    return;
  }
  if (!entry.psp_game_dir.empty() && !PspGameReady(entry, dir)) {
    {
      std::lock_guard<std::mutex> lock(s_pending_lock);
      s_installing_verb = Tr("PREPARANDO ", "PREPARING ");
    }
    std::string error;
    if (!PreparePspGame(entry, dir, error)) {
      Toast(error, 420);
      WorkerEnd();
      return;
    }
  }
  Toast(download ? Tr("PORT INSTALADO! INICIANDO...", "PORT INSTALLED! STARTING...")
                 : Tr("JOGO PREPARADO! INICIANDO...", "GAME READY! STARTING..."),
        150);
  {
    std::lock_guard<std::mutex> lock(s_pending_lock);
    s_pending_launch_id = entry.id;
  }
  s_has_pending_launch = true;
  WorkerEnd();
}

static bool StartWorker(const PortDefinition& def, bool download) {
  if (s_installing) {
    Toast(Tr("JA HA UM DOWNLOAD DE PORT EM ANDAMENTO", "A PORT DOWNLOAD IS ALREADY RUNNING"), 150);
    return false;
  }
  std::string verb;
  {
    std::lock_guard<std::mutex> lock(s_pending_lock);
    s_installing_name = def.display_name;
    s_installing_verb = download ? Tr("BAIXANDO ", "DOWNLOADING ") : Tr("PREPARANDO ", "PREPARING ");
    verb = s_installing_verb;
  }
  s_installing = true;
  Toast(verb + def.display_name + "...", 600);
  ++s_active_bg_threads;
  try {
    std::thread(PortLaunchWorker, def, download).detach();
    return true;
  } catch (const std::system_error&) {
  }
  // No worker: nothing runs, so the flags go back and the user is told.
  s_installing = false;
  --s_active_bg_threads;
  Toast(Tr("FALHA AO INICIAR O DOWNLOAD DO PORT", "COULD NOT START THE PORT DOWNLOAD"), 200);
  return false;
}

// The executable of a port, or empty while it is not (completely) installed.
static std::string InstalledExecutable(const PortDefinition* def, const std::string& dir) {
  if (PortInstallIncomplete(dir)) return std::string();
  return ResolvePortExe(def, dir);
}

bool PortLaunch(const std::string& id) {
  if (s_port_running) {
    Toast(Tr("JA HA UM PORT ABERTO - FECHE-O PRIMEIRO", "A PORT IS ALREADY OPEN - CLOSE IT FIRST"), 150);
    return false;
  }
  const PortDefinition* def = FindPortDef(id);
  const std::string dir = ResolvePortDir(id);
  const std::string exe = InstalledExecutable(def, dir);
  const std::string not_installed = Tr("PORT NAO INSTALADO EM ports/", "PORT NOT INSTALLED IN ports/");
  if (!def) {
    if (exe.empty()) {
      Toast(not_installed, 200);
      return false;
    }
    return LaunchResolvedExecutable(exe, nullptr, id);
  }
  bool data_missing = false;
  if (!def->x360_game_dir.empty() && !exe.empty() && !X360GameReady(*def, dir)) data_missing = true;
  if (!def->psp_game_dir.empty() && !PspGameReady(*def, dir)) {
    if (FindUserIso(*def, dir).empty()) {
      Toast(std::string(Tr("COLOQUE SEU ISO DE ", "PUT YOUR ISO OF ")) + def->display_name + Tr(" EM roms/", " IN roms/") +
                (def->iso_dirs.empty() ? std::string("PSP") : def->iso_dirs[0]),
            300);
      return false;
    }
    data_missing = true;
  }
  if (exe.empty()) {
    if (def->repo.empty()) {
      Toast(not_installed, 200);
      return false;
    }
    return StartWorker(*def, true);
  }
  if (data_missing) return StartWorker(*def, false);
  return LaunchResolvedExecutable(exe, def, id);
}

void PortPumpPendingLaunch() {
  if (s_port_needs_restore.exchange(false)) {
    RestoreMainWindow();
    OsdEnable(true);
  }
  if (s_installing && !CoreIsToastActive()) {
    std::string name, verb;
    {
      std::lock_guard<std::mutex> lock(s_pending_lock);
      name = s_installing_name;
      verb = s_installing_verb;
    }
    if (!name.empty()) Toast(verb + name + "...", 300);
  }
  if (s_has_pending_launch.exchange(false)) {
    std::string id;
    {
      std::lock_guard<std::mutex> lock(s_pending_lock);
      id = s_pending_launch_id;
    }
    const PortDefinition* def = FindPortDef(id);
    const std::string exe = InstalledExecutable(def, ResolvePortDir(id));
    if (exe.empty())
      Toast(Tr("PORT BAIXADO MAS SEM EXECUTAVEL", "PORT DOWNLOADED BUT HAS NO EXECUTABLE"), 200);
    else if (s_port_running)
      Toast(Tr("DOWNLOAD CONCLUIDO - ABRA O PORT PELO MENU", "DOWNLOAD DONE - OPEN THE PORT FROM THE MENU"), 300);
    else
      (void)LaunchResolvedExecutable(exe, def, id);
  }
}

bool PortLaunchIdleForTest() { return !s_port_running && !s_installing && !s_has_pending_launch && !s_port_needs_restore; }

void PortLaunchResetForTest() {
  s_port_running = false;
  s_port_needs_restore = false;
  s_installing = false;
  s_has_pending_launch = false;
  std::lock_guard<std::mutex> lock(s_pending_lock);
  s_pending_launch_id.clear();
  s_installing_name.clear();
  s_installing_verb = "BAIXANDO ";
}
