// Audio pipeline through its test seams (fake output stream, fake clock, the
// audio thread's pass run by the test): start-up queue, gain, start-up fade,
// resampling, ring wrap-around, underrun padding, queue adaptation, the rate
// controller and the producer's cut applied by the consumer; plus the real
// SDL stream on the dummy driver.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/core_private.h"
#include "core/core_runner.h"
#include "menu/menu.h"
#include "tests/core/core_host_fixture.h"
#include "tests/support/test_support.h"

namespace {

int64_t g_now_ns = 0;
int64_t FakeNow() { return g_now_ns; }

struct FakeStream {
  long queued = 0;            // bytes the stream says it holds
  bool hold_queued = false;   // queued stays as set (puts do not add)
  std::vector<int16_t> out;   // everything put, in order
};
FakeStream g_fake;

long FakeQueued(void*) { return g_fake.queued; }
bool FakePut(void*, const void* data, int bytes) {
  const int16_t* s = static_cast<const int16_t*>(data);
  g_fake.out.insert(g_fake.out.end(), s, s + bytes / 2);
  if (!g_fake.hold_queued) g_fake.queued += bytes;
  return true;
}

int ExpectedBaselineBlocks() {
  int n = MenuGetAudioLatencyMs() * 48000 / 512000;
  return std::max(6, std::min(n, 96));
}

class AudioTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeStream();
    g_now_ns = 1000000000LL;
    static const CoreAudioTestStream stream = {FakeQueued, FakePut, nullptr};
    CoreAudioSetTestStream(&stream);
    CoreAudioSetClockForTest(FakeNow);
    CoreAudioSetThreadlessForTest(true);
    CoreSetVolume(100);
    CoreSetMute(false);
    g_audio_underrun_count.store(0);
  }
  void TearDown() override {
    CoreSetVolume(100);
    CoreSetMute(false);
    CoreStopAudioRecording();
    audio_initialized.store(false);
    CoreAudioSetTestStream(nullptr);
    CoreAudioSetClockForTest(nullptr);
    CoreAudioSetThreadlessForTest(false);
  }
  void Start(int rate) {
    InitAudio(rate);
    g_fake.out.clear();
    g_fake.queued = 0;
  }
  static void Send(int16_t value, int frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2, value);
    CB_AudioSampleBatch(s.data(), frames);
  }
  static std::vector<int16_t> Ring() {
    std::vector<int16_t> r(65536 * 2);
    int n = CoreAudioPeekRing(r.data(), 65536);
    r.resize(static_cast<size_t>(n) * 2);
    return r;
  }
  // One pass into an empty stream: fills it to the target, padding when short.
  static void PassFromEmptyStream() {
    g_fake.queued = 0;
    CoreAudioFillPass();
  }
  // One pass that moves exactly `blocks` blocks into the fake stream.
  static void PassBlocks(int blocks) {
    g_fake.queued = CoreAudioActiveBlocks() * 2048L - blocks * 2048L;
    CoreAudioFillPass();
  }
};

TEST_F(AudioTest, StartQueuesSilenceForTheLatencySetting) {
  InitAudio(48000);
  const int n = ExpectedBaselineBlocks();
  EXPECT_EQ(CoreAudioActiveBlocks(), n);
  EXPECT_EQ(CoreAudioBaselineBlocks(), n);
  EXPECT_TRUE(audio_initialized.load());
  ASSERT_EQ(g_fake.out.size(), static_cast<size_t>(n) * 1024);
  for (int16_t s : g_fake.out) ASSERT_EQ(s, 0);
  EXPECT_EQ(CoreGetAudioSampleRate(), 48000);
}

TEST_F(AudioTest, VolumeIsClamped) {
  CoreSetVolume(150);
  EXPECT_EQ(CoreGetVolume(), 100);
  CoreSetVolume(-5);
  EXPECT_EQ(CoreGetVolume(), 0);
}

TEST_F(AudioTest, StartupMuteThenLinearFadeIn) {
  Start(48000);
  const int batch = 480;
  for (int b = 0; b < 17; ++b) Send(10000, batch);
  auto ring = Ring();
  ASSERT_EQ(ring.size(), 17u * batch * 2);
  int prev = -1;
  for (int b = 0; b < 17; ++b) {
    int start = b * batch;
    int v = ring[static_cast<size_t>(start + 10) * 2];  // output lags input by 2 frames
    SCOPED_TRACE(testing::Message() << "batch starting at frame " << start);
    if (start <= 2400) EXPECT_EQ(v, 0);
    else if (start >= 7200) EXPECT_EQ(v, 10000);
    else {
      EXPECT_NEAR(v, 10000.0 * (1.0 - (7200.0 - start) / 4800.0), 1.0);
      EXPECT_GT(v, prev);
    }
    prev = v;
  }
}

TEST_F(AudioTest, VolumeAndMuteScaleButKeepSamplesFlowing) {
  Start(48000);
  Send(0, 7200);
  CoreSetVolume(50);
  Send(10000, 480);
  auto ring = Ring();
  EXPECT_EQ(ring[(7200 + 100) * 2], 5000);
  EXPECT_EQ(ring[(7200 + 100) * 2 + 1], 5000);
  CoreSetMute(true);
  long before = CoreAudioRingFill();
  Send(10000, 480);
  EXPECT_EQ(CoreAudioRingFill(), before + 480);
  ring = Ring();
  EXPECT_EQ(ring[(7680 + 100) * 2], 0);
}

TEST_F(AudioTest, ResamplerMakesThreeFramesPerTwoAt32kHzAndStaysSmooth) {
  Start(32000);
  Send(0, 7200);
  EXPECT_NEAR(CoreAudioCurrentStep(), 32000.0 / 48000.0, 1e-9);
  long base = CoreAudioRingFill();
  EXPECT_NEAR(base, 10800, 2);
  // 440 Hz sine at 32 kHz in uneven batches.
  std::vector<int16_t> sine;
  for (int i = 0; i < 3200; ++i) {
    int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 32000.0));
    sine.push_back(v);
    sine.push_back(v);
  }
  size_t at = 0;
  for (int n : {533, 700, 1, 966, 1000}) {
    CB_AudioSampleBatch(sine.data() + at * 2, n);
    at += n;
  }
  EXPECT_NEAR(CoreAudioRingFill() - base, 4800, 2);
  auto ring = Ring();
  int max_step = 0;
  for (size_t i = static_cast<size_t>(base) + 4; i + 1 < ring.size() / 2; ++i)
    max_step = std::max(max_step, std::abs(ring[(i + 1) * 2] - ring[i * 2]));
  // Largest slope of the sine at 48 kHz is 8000 x 2 pi x 440 / 48000 = 461.
  EXPECT_LE(max_step, 500);
  EXPECT_GT(max_step, 400);
}

TEST_F(AudioTest, RingWrapsAroundWithoutLosingOrder) {
  Start(48000);
  Send(0, 8192);
  while (CoreAudioRingFill() >= 1024) PassBlocks(2);
  g_fake.out.clear();
  std::vector<int16_t> in;
  int16_t value = 0;
  for (int b = 0; b < 100; ++b) {  // 102400 frames: the 65536-frame ring wraps
    std::vector<int16_t> s(2048);
    for (int i = 0; i < 1024; ++i) {
      value = static_cast<int16_t>((value + 7) % 20000);
      s[i * 2] = value;
      s[i * 2 + 1] = static_cast<int16_t>(-value);
      in.push_back(value);
    }
    CB_AudioSampleBatch(s.data(), 1024);
    PassBlocks(2);
  }
  ASSERT_EQ(g_fake.out.size(), in.size() * 2);
  // Output lags input by two frames (the cubic's centre), otherwise identical.
  for (size_t i = 2; i < in.size(); ++i) {
    ASSERT_EQ(g_fake.out[i * 2], in[i - 2]) << "frame " << i;
    ASSERT_EQ(g_fake.out[i * 2 + 1], -in[i - 2]) << "frame " << i;
  }
  EXPECT_EQ(g_audio_underrun_count.load(), 0);
}

TEST_F(AudioTest, UnderrunPadsWithDecayingLastSample) {
  Start(48000);
  // Before the core's first batch, padding counts no underrun.
  PassFromEmptyStream();
  EXPECT_EQ(g_audio_underrun_count.load(), 0);
  Send(0, 7200);
  while (CoreAudioRingFill() > 0) PassFromEmptyStream();
  Send(6400, 512);  // two frames of the old history first, then 510 x 6400
  g_fake.out.clear();
  g_audio_underrun_count.store(0);
  // The ring's block, then padding only until the stream holds 4096 bytes.
  PassFromEmptyStream();
  const int blocks = 2;
  ASSERT_EQ(g_fake.out.size(), blocks * 1024u);
  int hold = g_fake.out[511 * 2];
  EXPECT_EQ(hold, 6400);
  EXPECT_EQ(g_fake.out[512 * 2], 6300);
  for (int i = 512; i < blocks * 512; ++i) {
    hold = hold * 63 / 64;
    ASSERT_EQ(g_fake.out[i * 2], hold) << i;
    ASSERT_EQ(g_fake.out[i * 2 + 1], hold) << i;
  }
  EXPECT_EQ(g_audio_underrun_count.load(), (blocks - 1) * 512);
}

TEST_F(AudioTest, ShortRingWaitsWhileTheStreamStillHoldsSound) {
  Start(48000);
  Send(0, 100);
  g_fake.queued = 4096;  // more than 4095 bytes queued: wait instead of padding
  CoreAudioFillPass();
  EXPECT_TRUE(g_fake.out.empty());
  EXPECT_EQ(CoreAudioRingFill(), 100);
}

TEST_F(AudioTest, QueueWidensAfterRecurringUnderrunsAndNarrowsWhenStable) {
  Start(48000);
  const int base = ExpectedBaselineBlocks();
  Send(0, 16);
  for (int i = 0; i < 3; ++i) {
    PassFromEmptyStream();
    g_now_ns += 100000000LL;
  }
  EXPECT_EQ(CoreAudioActiveBlocks(), base);
  g_now_ns += 2000000000LL;
  PassFromEmptyStream();
  const int wide = std::min(base + 4, 96);
  EXPECT_EQ(CoreAudioActiveBlocks(), wide);
  char line[160];
  snprintf(line, sizeof line, "[INFO] [AUDIO] underruns recorrentes; fila ampliada de %ldms para %ldms",
           base * 512000L / 48000, wide * 512000L / 48000);
  EXPECT_NE(TestReadFile("quindral.log").find(line), std::string::npos) << line;

  // Eight clean 2-second windows: back to the baseline.
  for (int w = 0; w < 8; ++w) {
    g_now_ns += 2000000000LL;
    g_fake.queued = CoreAudioActiveBlocks() * 2048L;  // full: nothing padded
    CoreAudioFillPass();
    if (w < 7) {
      EXPECT_EQ(CoreAudioActiveBlocks(), wide) << w;
    }
  }
  EXPECT_EQ(CoreAudioActiveBlocks(), base);
  snprintf(line, sizeof line, "[INFO] [AUDIO] audio estavel; fila reduzida de %ldms para %ldms",
           wide * 512000L / 48000, base * 512000L / 48000);
  EXPECT_NE(TestReadFile("quindral.log").find(line), std::string::npos) << line;
}

// Feeds `seconds` of audio at `rate` frames per second of the fake clock in
// 60 batches per second, draining the ring as a real stream would.
void FeedAtRate(double rate, double seconds) {
  const int batches = static_cast<int>(seconds * 60);
  double owed = 0;
  for (int b = 0; b < batches; ++b) {
    owed += rate / 60.0;
    int n = static_cast<int>(owed);
    owed -= n;
    std::vector<int16_t> s(static_cast<size_t>(n) * 2, 100);
    CB_AudioSampleBatch(s.data(), n);
    g_now_ns += 1000000000LL / 60;
    g_fake.hold_queued = true;
    g_fake.queued = CoreAudioActiveBlocks() * 2048L - 4096;
    CoreAudioFillPass();
  }
}

TEST_F(AudioTest, RateControllerLocksToMeasuredRateAndFollowsAChange) {
  Start(48000);
  FeedAtRate(48000, 1.2);
  EXPECT_FALSE(CoreAudioIsLocked());
  FeedAtRate(48000, 2.0);
  ASSERT_TRUE(CoreAudioIsLocked());
  EXPECT_NEAR(CoreAudioCurrentStep(), 1.0, 0.002);
  std::string log = TestReadFile("quindral.log");
  EXPECT_NE(log.find("[INFO] [AUDIO] taxa travada em 48000 Hz (declarada 48000 Hz), passo 1.00"), std::string::npos)
      << log;

  // The core really runs at 44100: after four agreeing measurements the lock moves.
  FeedAtRate(44100, 4.0);
  EXPECT_NEAR(CoreAudioCurrentStep(), 44100.0 / 48000.0, 0.003);
  log = TestReadFile("quindral.log");
  EXPECT_NE(log.find("[INFO] [AUDIO] mudanca de taxa detectada: 44100 Hz (anterior 48000 Hz)"), std::string::npos)
      << log;
}

TEST_F(AudioTest, DeclaredRateStepBeforeAnyMeasurement) {
  Start(32000);
  Send(0, 100);
  EXPECT_FALSE(CoreAudioIsLocked());
  EXPECT_NEAR(CoreAudioCurrentStep(), 2.0 / 3.0, 1e-9);
  CoreAudioSetResampleStep(0.5);
  EXPECT_TRUE(CoreAudioIsLocked());
  EXPECT_EQ(CoreAudioCurrentStep(), 0.5);
}

TEST_F(AudioTest, OverfullQueueIsCutByTheConsumer) {
  Start(48000);
  const long cap = 3L * CoreAudioActiveBlocks() * 512;
  long sent = 0;
  while (sent <= cap) {
    Send(0, 4800);
    sent += 4800;
  }
  Send(0, 4800);  // this batch finds the queue over its cap
  sent += 4800;
  // The producer only asks; the ring is unchanged until the consumer runs.
  EXPECT_EQ(CoreAudioRingFill(), sent);
  const long keep = CoreAudioActiveBlocks() * 512L;  // cut back to cap / 3
  g_fake.queued = CoreAudioActiveBlocks() * 2048L;   // stream full: nothing moved
  CoreAudioFillPass();
  EXPECT_EQ(CoreAudioRingFill(), keep + 4800);
  EXPECT_LE(CoreAudioRingFill(), 65535);
}

TEST_F(AudioTest, RecordingFileHoldsEveryQueuedBlock) {
  CoreAudioSetTestStream(nullptr);
  EXPECT_FALSE(CoreStartAudioRecording("rec_audio_temp.raw")) << "no sound output is open: nothing would be captured";
  static const CoreAudioTestStream stream = {FakeQueued, FakePut, nullptr};
  CoreAudioSetTestStream(&stream);
  Start(48000);
  EXPECT_FALSE(CoreStartAudioRecording("no-such-folder/rec_audio_temp.raw"));
  ASSERT_TRUE(CoreStartAudioRecording("rec_audio_temp.raw"));
  Send(1234, 7200 + 1024);
  g_fake.out.clear();
  PassBlocks(3);
  CoreStopAudioRecording();
  std::string raw = TestReadFile("rec_audio_temp.raw");
  ASSERT_EQ(raw.size(), 3u * 2048u);
  EXPECT_EQ(0, memcmp(raw.data(), g_fake.out.data(), raw.size()));
  EXPECT_FALSE(CoreStartAudioRecording(""));  // only closes; nothing is opened
  EXPECT_EQ(TestReadFile("rec_audio_temp.raw").size(), 3u * 2048u);
}

TEST_F(AudioTest, BatchesAreDroppedWithoutAudio) {
  Start(48000);
  audio_initialized.store(false);
  Send(100, 64);
  EXPECT_EQ(CoreAudioRingFill(), 0);
}

// The real SDL output. A game may run, so the core host's own set-up and stop
// apply; the volume and driver are put back for whatever test runs next.
class CoreAudioSdl : public CoreHostTest {
 protected:
  void SetUp() override {
    CoreHostTest::SetUp();
    CoreSetVolume(100);
    CoreSetMute(false);
  }
  void TearDown() override {
    CoreHostTest::TearDown();
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
    SDL_ResetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE);
  }
};

// SDL's dummy driver accepts the stream and the audio thread moves the ring
// into it.
TEST_F(CoreAudioSdl, DummyDriverStreamPlaysTheRing) {
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
  InitAudio(44100);
  ASSERT_TRUE(audio_initialized.load());
  ASSERT_NE(g_audio_stream.load(), nullptr);
  ASSERT_NE(h_audio_thread, nullptr);
  std::vector<int16_t> s(735 * 2, 500);
  for (int i = 0; i < 30; ++i) CB_AudioSampleBatch(s.data(), 735);
  bool drained = false;
  for (int i = 0; i < 3000 && !drained; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drained = CoreAudioRingFill() < 512;
  }
  EXPECT_TRUE(drained);
  EXPECT_GT(CoreAudioStreamQueuedBytes(), 0);
  CoreStopAudio(false);
  EXPECT_FALSE(audio_initialized.load());
  EXPECT_EQ(g_audio_stream.load(), nullptr);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// End to end through the core thread: the test core's square wave comes out of
// SDL's "disk" driver as a file with sound in it, and its picture reaches the
// triple buffer.
TEST_F(CoreAudioSdl, GameSoundReachesTheDiskDriverAndPictureTheFrameBuffer) {
  SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, "disk", SDL_HINT_OVERRIDE);
  SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, "disk_audio.raw");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_AUDIO)) << SDL_GetError();
  ASSERT_TRUE(InstallTestCore());
  std::string rom = WriteTestRom();
  ASSERT_TRUE(CoreRequestLoad(rom.c_str(), kTestCoreId));
  ASSERT_TRUE(WaitForGameRunning());
  // Waits for the sound the checks below need (the driver writes its file as
  // it plays), not for a time a loaded machine may not give the game.
  ASSERT_TRUE(TestWaitFor([] { return TestReadFile("disk_audio.raw").size() > 96000u; }, 60000))
      << "the disk driver wrote less than half a second of sound";

  int w = 0, h = 0;
  const uint32_t* px = CoreAcquireRawFrame(&w, &h);
  ASSERT_GT(w, 0);
  uint32_t bits = 0;
  for (int i = 0; i < w * h; ++i) bits |= px[i] & 0xFFFFFF;
  EXPECT_NE(bits, 0u) << "the test core's picture is not black";
  std::vector<uint32_t> canvas(640 * 360, 0xDEADBEEF);
  CoreRender(canvas.data(), 640, 360, 1, 0);
  EXPECT_EQ(canvas[0], 0u);                      // left border
  EXPECT_NE(canvas[180 * 640 + 320], 0xDEADBEEF);  // picture drawn

  CoreShutdown(false);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::string raw = TestReadFile("disk_audio.raw");
  ASSERT_GT(raw.size(), 48000u);  // at least a quarter second of 16-bit stereo
  const int16_t* s = reinterpret_cast<const int16_t*>(raw.data());
  int loud = 0;
  for (size_t i = 0; i < raw.size() / 2; ++i)
    if (std::abs(s[i]) > 1000) ++loud;
  EXPECT_GT(loud, 1000) << "the disk driver's file holds only silence";
}

// Set when the thread that armed it ends: a thread_local's destructor runs
// as its thread exits, which tells when an abandoned audio thread has left.
struct ThreadEndMark {
  std::atomic<bool>* ended = nullptr;
  ~ThreadEndMark() {
    if (ended) ended->store(true);
  }
};
thread_local ThreadEndMark t_end_mark;

// A driver that hangs inside a put: the host gives up on the audio thread
// after a second, and when that thread comes back later it must leave at once
// without feeding or draining anything of the next game's audio.
struct HangingStream {
  std::mutex lock;
  std::condition_variable cv;
  bool hang = false;      // the next put blocks until released
  bool released = false;
  bool inside = false;    // a put is blocked right now
  std::thread::id test_thread;  // its own puts (the start-up silence) never hang
  std::thread::id hung_thread;
  std::vector<std::thread::id> putters_after_release;
  long queued = 0;  // what the audio threads put and the test has not "played"
};
HangingStream g_hs;
std::atomic<bool> g_hs_hung_thread_ended{false};

// A stream that fills up as threads put into it, so a pass ends once it
// reaches its target; the test drains it to stand for the playback.
long HangQueued(void*) {
  std::lock_guard<std::mutex> guard(g_hs.lock);
  return g_hs.queued;
}
bool HangPut(void*, const void*, int bytes) {
  std::unique_lock<std::mutex> guard(g_hs.lock);
  if (g_hs.hang && !g_hs.released && g_hs.hung_thread == std::thread::id() &&
      std::this_thread::get_id() != g_hs.test_thread) {
    g_hs.hung_thread = std::this_thread::get_id();
    t_end_mark.ended = &g_hs_hung_thread_ended;
    g_hs.inside = true;
    g_hs.cv.notify_all();
    g_hs.cv.wait(guard, [] { return g_hs.released; });
    g_hs.inside = false;
    return true;
  }
  if (g_hs.released) g_hs.putters_after_release.push_back(std::this_thread::get_id());
  if (std::this_thread::get_id() != g_hs.test_thread) g_hs.queued += bytes;
  return true;
}

TEST(CoreAudioThread, ThreadAbandonedInAHungDriverLeavesWithoutTouchingTheNextGame) {
  static const CoreAudioTestStream stream = {HangQueued, HangPut, nullptr};
  CoreAudioSetTestStream(&stream);
  {
    std::lock_guard<std::mutex> guard(g_hs.lock);
    g_hs.released = false;  // a repeated run starts over
    g_hs.inside = false;
    g_hs.hung_thread = std::thread::id();
    g_hs.putters_after_release.clear();
    g_hs.queued = 0;
    g_hs.hang = true;
    g_hs.test_thread = std::this_thread::get_id();
  }
  g_hs_hung_thread_ended.store(false);
  InitAudio(48000);
  std::vector<int16_t> s(1024 * 2, 300);
  CB_AudioSampleBatch(s.data(), 1024);
  {
    std::unique_lock<std::mutex> guard(g_hs.lock);
    ASSERT_TRUE(g_hs.cv.wait_for(guard, std::chrono::seconds(30), [] { return g_hs.inside; }))
        << "the audio thread never reached the stream";
  }
  CoreStopAudio(false);  // gives up after one second
  EXPECT_FALSE(audio_initialized.load());

  // The next game starts its own audio thread while the old one is still stuck.
  InitAudio(48000);
  CB_AudioSampleBatch(s.data(), 1024);
  {
    std::lock_guard<std::mutex> guard(g_hs.lock);
    g_hs.released = true;
    g_hs.cv.notify_all();
  }
  // The game plays on until its own thread has fed the stream and the
  // abandoned one has come back and left.
  bool fed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(fed && g_hs_hung_thread_ended.load()) && std::chrono::steady_clock::now() < end) {
    CB_AudioSampleBatch(s.data(), 1024);
    {
      std::lock_guard<std::mutex> guard(g_hs.lock);
      g_hs.queued = 0;  // played
      for (std::thread::id id : g_hs.putters_after_release) fed = fed || id != g_hs.hung_thread;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(g_hs_hung_thread_ended.load()) << "the abandoned thread never left";
  CoreStopAudio(false);  // this game's thread ends in time
  EXPECT_TRUE(audio_thread_running.load() == false && h_audio_thread == nullptr);
  CoreAudioSetTestStream(nullptr);
  std::lock_guard<std::mutex> guard(g_hs.lock);
  EXPECT_FALSE(g_hs.putters_after_release.empty()) << "the new game's audio thread never fed the stream";
  for (std::thread::id id : g_hs.putters_after_release)
    EXPECT_NE(id, g_hs.hung_thread) << "the abandoned thread fed the next game's stream";
}

// The same for a driver that hangs inside the queued-bytes query: when the
// abandoned thread comes back from it, it must leave before it reads the ring
// or puts anything into the next game's stream.
struct HangingQuery {
  std::mutex lock;
  std::condition_variable cv;
  bool released = false;
  bool inside = false;
  bool returned = false;
  std::thread::id test_thread;
  std::thread::id hung_thread;
  int puts_by_hung_thread = 0;
};
HangingQuery g_hq;
std::atomic<bool> g_hq_hung_thread_ended{false};

long HangQueryQueued(void*) {
  std::unique_lock<std::mutex> guard(g_hq.lock);
  if (g_hq.hung_thread == std::thread::id() && std::this_thread::get_id() != g_hq.test_thread) {
    g_hq.hung_thread = std::this_thread::get_id();
    t_end_mark.ended = &g_hq_hung_thread_ended;
    g_hq.inside = true;
    g_hq.cv.notify_all();
    g_hq.cv.wait(guard, [] { return g_hq.released; });
    g_hq.returned = true;
    g_hq.cv.notify_all();
    return 0;  // an empty stream: a thread that went on would put a block
  }
  // Everyone else sees a stream exactly at its target and puts nothing.
  return CoreAudioActiveBlocks() * 2048L;
}
bool HangQueryPut(void*, const void*, int) {
  std::lock_guard<std::mutex> guard(g_hq.lock);
  if (std::this_thread::get_id() == g_hq.hung_thread) ++g_hq.puts_by_hung_thread;
  return true;
}

TEST(CoreAudioThread, ThreadAbandonedInsideTheQueueQueryLeavesTheNextGameAlone) {
  static const CoreAudioTestStream stream = {HangQueryQueued, HangQueryPut, nullptr};
  CoreAudioSetTestStream(&stream);
  {
    std::lock_guard<std::mutex> guard(g_hq.lock);
    g_hq.released = false;  // a repeated run starts over
    g_hq.inside = false;
    g_hq.returned = false;
    g_hq.hung_thread = std::thread::id();
    g_hq.puts_by_hung_thread = 0;
    g_hq.test_thread = std::this_thread::get_id();
  }
  g_hq_hung_thread_ended.store(false);
  InitAudio(48000);
  {
    std::unique_lock<std::mutex> guard(g_hq.lock);
    ASSERT_TRUE(g_hq.cv.wait_for(guard, std::chrono::seconds(30), [] { return g_hq.inside; }))
        << "the audio thread never asked the stream";
  }
  CoreStopAudio(false);  // gives up after one second

  InitAudio(48000);
  std::vector<int16_t> s(2048 * 2, 300);
  CB_AudioSampleBatch(s.data(), 2048);
  const long fill = CoreAudioRingFill();
  ASSERT_GT(fill, 512);
  {
    std::unique_lock<std::mutex> guard(g_hq.lock);
    g_hq.released = true;
    g_hq.cv.notify_all();
    ASSERT_TRUE(g_hq.cv.wait_for(guard, std::chrono::seconds(30), [] { return g_hq.returned; }));
  }
  // What it would do with the ring it does before it leaves.
  ASSERT_TRUE(WaitUntil([] { return g_hq_hung_thread_ended.load(); }, 30000)) << "the abandoned thread never left";
  EXPECT_EQ(CoreAudioRingFill(), fill) << "the abandoned thread drained the next game's ring";
  CoreStopAudio(false);
  CoreAudioSetTestStream(nullptr);
  std::lock_guard<std::mutex> guard(g_hq.lock);
  EXPECT_EQ(g_hq.puts_by_hung_thread, 0) << "the abandoned thread fed the next game's stream";
}

}  // namespace
