// Recording mode ("--record <output> <seconds>"): the running game's picture
// is piped as raw 1440 x 1080 frames into an ffmpeg encoder while the core
// host writes the sound into a raw file; when the length is reached both are
// joined into the output file by a second ffmpeg run and the program ends.
// Main thread only (the sound file is filled by the core host's audio thread).
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_runner.h"
#include "shell/main_private.h"
#include "shell/osd.h"

extern char** environ;

namespace {

constexpr int kRecordWidth = 1440;
constexpr int kRecordHeight = 1080;
constexpr int kRecordFps = 60;
constexpr int kAudioRate = 48000;
constexpr int kAudioBytesPerFrame = 4;  // 16-bit stereo
constexpr int64_t kAudioBytesPerMs = kAudioRate / 1000 * kAudioBytesPerFrame;
// Up to this many frames behind the clock the picture catches up with
// repeats; further behind (an encoder slower than real time, a long stall) the
// clock and the sound skip forward instead, so both stay in step.
constexpr int64_t kMaxBehindFrames = 15;
const char kVideoTemp[] = "rec_video_temp.mp4";
const char kRecordPreset[] = "superfast";
const char kAudioTemp[] = "rec_audio_temp.raw";

using Clock = std::chrono::steady_clock;

struct Recorder {
  bool started = false;
  bool done = false;
  pid_t encoder = -1;
  int pipe_fd = -1;          // write end of the encoder's standard input
  int64_t frames = 0;        // frames written
  int64_t total = 0;         // frames the recording needs
  bool clock_running = false;  // the encoder has taken frame 0
  Clock::time_point start;   // when the encoder had taken frame 0 and the sound capture began
  bool paused = false;       // last step found the game hidden, loading or gone
  double skipped_ms = 0;     // clock time cut out because the video fell behind
  std::vector<MainRecordCut> cuts;  // the same cuts in the sound file
  std::vector<uint32_t> frame;
  std::vector<uint8_t> yuv;  // the frame as the encoder takes it
  MainRecordStats stats;
};

Recorder s_rec;

double MsSince(Clock::time_point since, Clock::time_point now) {
  return std::chrono::duration<double, std::milli>(now - since).count();
}

// Starts args[0] from PATH with standard input from stdin_fd (/dev/null when
// -1) and its output discarded. The child's pid, or -1 with *error set.
pid_t SpawnQuiet(const std::vector<std::string>& args, int stdin_fd, int* error) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  return pid;
}

// Waits for a child; its exit code, or -1 when it did not exit normally.
int ReapChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= (size_t)n;
  }
  return true;
}

bool StartEncoder(int* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = errno;
    return false;
  }
  // A larger pipe lets the encoder take a whole slice of a frame per wake-up.
  (void)fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  s_rec.encoder = SpawnQuiet(MainRecordEncoderArgs(), fds[0], error);
  close(fds[0]);
  if (s_rec.encoder < 0) {
    close(fds[1]);
    return false;
  }
  s_rec.pipe_fd = fds[1];
  return true;
}

// Closes the encoder's input and waits for it to write the file; its exit code.
int StopEncoder() {
  if (s_rec.pipe_fd >= 0) close(s_rec.pipe_fd);
  s_rec.pipe_fd = -1;
  const int code = s_rec.encoder > 0 ? ReapChild(s_rec.encoder) : -1;
  s_rec.encoder = -1;
  return code;
}

std::string OutputStem(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void TakeSnapshot(const std::string& output, const char* label) {
  int w = 0, h = 0;
  const uint32_t* pixels = CoreAcquireRawFrame(&w, &h);
  if (!pixels || w <= 0 || h <= 0) return;
  mkdir("screenshots", 0755);
  char path[4096];
  snprintf(path, sizeof path, "screenshots/%s_%s_raw_%dx%d.bmp", OutputStem(output).c_str(), label, w, h);
  if (CoreWriteBmp24(path, pixels, w, h)) printf("[RECORD] Snapshot salvo: %s\n", path);
}

// Ends the run with a failure line; the temporary files stay for inspection.
bool Fail(MainRunState* state, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Fail(MainRunState* state, const char* format, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  printf("[RECORD] FALHA: %s\n", message);
  fflush(stdout);
  state->exit_status = 1;
  s_rec.done = true;
  return true;
}

bool Finish(MainRunState* state) {
  printf("[RECORD] Concluindo gravacao de %d quadros...\n", (int)s_rec.frames);
  fflush(stdout);
  // The sound stops with the last picture, before the encoder drains: its
  // drain time must not land in the sound track.
  CoreStopAudioRecording();
  const int encoder = StopEncoder();
  if (encoder != 0)
    return Fail(state, "o codificador ffmpeg terminou com erro (%s status=%d)", kVideoTemp, encoder);
  // A silent game still fills the sound file with zeros; an empty one means
  // the sound never reached the capture.
  struct stat sound;
  if (stat(kAudioTemp, &sound) != 0 || sound.st_size == 0)
    return Fail(state, "nenhum som foi capturado durante a gravacao (%s vazio)", kAudioTemp);
  MainRecordFinishAudio(kAudioTemp, s_rec.cuts, s_rec.frames);

  int error = 0;
  const pid_t mux = SpawnQuiet(MainRecordMuxArgs(state->record_path), -1, &error);
  if (mux < 0) return Fail(state, "nao foi possivel iniciar o ffmpeg para juntar audio e video (%s, erro %d)",
                           strerror(error), error);
  const int status = ReapChild(mux);
  if (status != 0)
    return Fail(state, "o ffmpeg nao conseguiu juntar audio e video em %s (status=%d)", state->record_path.c_str(),
                status);
  remove(kVideoTemp);
  remove(kAudioTemp);
  printf("[RECORD] Gravacao finalizada com sucesso: %s (status=%d)\n", state->record_path.c_str(), status);
  fflush(stdout);
  s_rec.done = true;
  return true;
}

// The game's picture, scaled to the recording's size and converted to what
// the encoder takes.
void ComposeGameFrame() {
  CoreRender(s_rec.frame.data(), kRecordWidth, kRecordHeight, 0, 0);
  CoreConvertToYuv420(s_rec.frame.data(), kRecordWidth, kRecordHeight, s_rec.yuv.data());
}

// The encoder's start (ffmpeg loading its libraries before it reads a byte)
// can take most of a second, during which the first picture waits in the
// pipe. The recording's clock and its sound begin once the encoder has taken
// that picture, so the wait is neither counted as frames fallen behind nor
// cut out of the video and the sound.
bool TakeFirstFrame(MainRunState* state, bool game) {
  if (game) ComposeGameFrame();
  if (!WriteAll(s_rec.pipe_fd, s_rec.yuv.data(), s_rec.yuv.size())) {
    const int code = StopEncoder();
    return Fail(state, "o codificador ffmpeg parou de aceitar quadros (%s status=%d)", kVideoTemp, code);
  }
  if (!CoreStartAudioRecording(kAudioTemp)) {
    CoreStopAudioRecording();
    (void)StopEncoder();
    return Fail(state, "o som do jogo nao pode ser capturado (nenhuma saida de audio aberta ou %s sem escrita)",
                kAudioTemp);
  }
  s_rec.start = Clock::now();
  s_rec.clock_running = true;
  s_rec.frames = 1;
  ++s_rec.stats.frames;
  ++s_rec.stats.on_time;
  if (s_rec.frames >= s_rec.total) return Finish(state);
  return false;
}

bool Start(MainRunState* state) {
  int error = 0;
  if (!StartEncoder(&error)) {
    return Fail(state, "nao foi possivel iniciar o codificador ffmpeg (%s, erro %d)",
                error == ENOENT ? "ffmpeg nao encontrado no PATH" : strerror(error), error);
  }
  s_rec.started = true;
  s_rec.total = MainRecordTotalFrames(state->record_seconds);
  s_rec.frame.assign((size_t)kRecordWidth * kRecordHeight, 0);
  // Black until the first picture: Y 16, U and V 128 in limited range.
  s_rec.yuv.assign((size_t)kRecordWidth * kRecordHeight * 3 / 2, 128);
  std::fill(s_rec.yuv.begin(), s_rec.yuv.begin() + (size_t)kRecordWidth * kRecordHeight, (uint8_t)16);
  printf("[RECORD] Gravacao iniciada: alvo=%ds (%d quadros) resolucao=%dx%d saida=%s\n", state->record_seconds,
         (int)((int64_t)state->record_seconds * kRecordFps), kRecordWidth, kRecordHeight, state->record_path.c_str());
  fflush(stdout);
  return false;
}

}  // namespace

std::vector<std::string> MainRecordEncoderArgs() {
  return {"ffmpeg", "-y",      "-f",     "rawvideo", "-pix_fmt", "yuv420p", "-s",      "1440x1080",
          "-r",     "60",      "-i",     "pipe:0",   "-c:v",     "libx264", "-preset", kRecordPreset,
          "-b:v",   "10M",     "-pix_fmt", "yuv420p", kVideoTemp};
}

std::vector<std::string> MainRecordMuxArgs(const std::string& output) {
  // "file:" keeps ffmpeg from reading a name that starts with "-" as an
  // option or a name with a colon as another protocol.
  return {"ffmpeg", "-nostdin", "-y",  "-i",   kVideoTemp, "-f",   "s16le", "-ar",  "48000",
          "-ac",    "2",        "-i",  kAudioTemp, "-c:v", "copy", "-c:a",  "aac",  "-b:a",
          "192k",   "file:" + output};
}

int64_t MainRecordTotalFrames(int seconds) {
  // A length of 0 still writes the first frame before the recording ends.
  return seconds > 0 ? (int64_t)seconds * kRecordFps : 1;
}

int64_t MainRecordFramesDue(double elapsed_ms, int64_t total) {
  if (elapsed_ms < 0) elapsed_ms = 0;
  int64_t due = (int64_t)(elapsed_ms * kRecordFps / 1000.0) + 1;
  return due < total ? due : total;
}

// Moves the bytes after each cut forward over it; the new length.
static int64_t RemoveCuts(FILE* fp, int64_t size, const std::vector<MainRecordCut>& cuts) {
  int64_t read_pos = 0, write_pos = 0;
  std::vector<char> buffer(1 << 16);
  auto move_until = [&](int64_t end) {
    while (read_pos < end) {
      const size_t n = (size_t)std::min<int64_t>(end - read_pos, (int64_t)buffer.size());
      if (fseeko(fp, read_pos, SEEK_SET) != 0 || fread(buffer.data(), 1, n, fp) != n) return false;
      if (fseeko(fp, write_pos, SEEK_SET) != 0 || fwrite(buffer.data(), 1, n, fp) != n) return false;
      read_pos += (int64_t)n;
      write_pos += (int64_t)n;
    }
    return true;
  };
  for (const MainRecordCut& cut : cuts) {
    const int64_t from = std::clamp<int64_t>(cut.from_byte / kAudioBytesPerFrame * kAudioBytesPerFrame, read_pos, size);
    const int64_t to = std::clamp<int64_t>(from + cut.bytes / kAudioBytesPerFrame * kAudioBytesPerFrame, from, size);
    if (!move_until(from)) return size;
    read_pos = to;
  }
  if (!move_until(size)) return size;
  fflush(fp);
  return write_pos;
}

void MainRecordFinishAudio(const char* path, const std::vector<MainRecordCut>& cuts, int64_t frames) {
  const int64_t want = frames * (kAudioRate / kRecordFps) * kAudioBytesPerFrame;
  struct stat st;
  if (stat(path, &st) != 0) return;
  FILE* fp = fopen(path, "r+be");
  if (!fp) return;
  const int64_t kept = cuts.empty() ? (int64_t)st.st_size : RemoveCuts(fp, (int64_t)st.st_size, cuts);
  CoreLogAppendLine("INFO", "RECORD", "som capturado: %.3fs, %.3fs cortados, para %.3fs de video",
                    (double)st.st_size / (kAudioRate * kAudioBytesPerFrame),
                    (double)(st.st_size - kept) / (kAudioRate * kAudioBytesPerFrame), (double)frames / kRecordFps);
  // What is left differs from the picture's length by less than a frame or
  // two; silence or a cut at the end makes the two tracks equally long.
  if (kept < want) {
    static const char kSilence[4096] = {};
    fseeko(fp, kept, SEEK_SET);
    for (int64_t left = want - kept; left > 0;) {
      const size_t n = left < (int64_t)sizeof kSilence ? (size_t)left : sizeof kSilence;
      if (fwrite(kSilence, 1, n, fp) != n) break;
      left -= (int64_t)n;
    }
  }
  fclose(fp);
  if (truncate(path, (off_t)want) != 0) { /* the mux then reads what is there */ }
}

MainRecordStats MainRecordGetStats() { return s_rec.stats; }

void MainRecordEndRun(MainRunState* state) {
  if (!state || state->record_path.empty() || s_rec.done) return;
  if (s_rec.started) {
    CoreStopAudioRecording();
    (void)StopEncoder();
  }
  const long long total = s_rec.started ? s_rec.total : MainRecordTotalFrames(state->record_seconds);
  Fail(state, "gravacao interrompida antes do fim (%lld de %lld quadros)", (long long)s_rec.frames, total);
}

bool MainRecordStep(MainRunState* state) {
  if (!state || state->record_path.empty()) return false;
  if (s_rec.done) return true;
  const bool game = CoreIsRunning() && !CoreIsLoading() && !OsdIsEnabled();
  if (!s_rec.started) {
    if (!game) return false;
    if (Start(state)) return true;
  }
  if (!s_rec.clock_running) return TakeFirstFrame(state, game);

  // Frames follow the recording's own clock, which keeps running while the
  // menu is shown or a game loads (the sound capture does too): the last
  // picture is repeated then, and a slow iteration is made up with repeats.
  if (game == s_rec.paused) {
    s_rec.paused = !game;
    CoreLogAppendLine("INFO", "RECORD", "%s no quadro %lld", game ? "retomada" : "pausada", (long long)s_rec.frames);
  }
  const double clock_ms = MsSince(s_rec.start, Clock::now());
  int64_t due = MainRecordFramesDue(clock_ms - s_rec.skipped_ms, s_rec.total);
  if (due <= s_rec.frames) return false;
  if (due - s_rec.frames > kMaxBehindFrames) {
    const double cut_ms = (double)(due - s_rec.frames - 1) * 1000.0 / kRecordFps;
    const double video_ms = (double)s_rec.frames * 1000.0 / kRecordFps;
    s_rec.cuts.push_back({(int64_t)((video_ms + s_rec.skipped_ms) * kAudioBytesPerMs),
                          (int64_t)(cut_ms * kAudioBytesPerMs)});
    s_rec.skipped_ms += cut_ms;
    s_rec.stats.dropped += due - s_rec.frames - 1;
    due = s_rec.frames + 1;
  }
  if (game) ComposeGameFrame();
  while (s_rec.frames < due) {
    if (!WriteAll(s_rec.pipe_fd, s_rec.yuv.data(), s_rec.yuv.size())) {
      CoreStopAudioRecording();
      const int code = StopEncoder();
      return Fail(state, "o codificador ffmpeg parou de aceitar quadros (%s status=%d)", kVideoTemp, code);
    }
    ++s_rec.frames;
    const double written_at = MsSince(s_rec.start, Clock::now()) - s_rec.skipped_ms;
    const double next_due = (double)s_rec.frames * 1000.0 / kRecordFps;
    ++s_rec.stats.frames;
    if (written_at <= next_due) ++s_rec.stats.on_time;
    if (s_rec.frames == 900) TakeSnapshot(state->record_path, "title");
    if (s_rec.frames == 2100) TakeSnapshot(state->record_path, "race");
    if (s_rec.frames >= s_rec.total) return Finish(state);
  }
  return false;
}
