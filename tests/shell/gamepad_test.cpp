// Gamepad registry: slot allocation, axis conversion, type names and the
// input probe's override, driven by SDL virtual gamepads (headless).
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "shell/gamepad_sdl.h"
#include "support/test_support.h"

namespace {

// Virtual SDL pads are attached, driven through joystick handles and read back from the registry
// as XInput records. Two steps carry the data: Drain hands device events to the registry, which
// then fills or frees slots, and SDL_UpdateJoysticks makes new button and axis values visible. A
// test that skips the first sees no pad, and one that skips the second reads old input. The
// registry and the probe override outlive a fixture, so TearDown clears both before SDL stops.
class GamepadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        Drain();
    }
    void TearDown() override {
        // The registry lets go of its pads before the handles are closed and the devices detached.
        // The last Drain then delivers the removal events while SDL still runs, so none is left
        // for the next test.
        GamepadSetProbeState(nullptr, 0);
        GamepadShutdown();
        for (SDL_Joystick* j : joysticks_) SDL_CloseJoystick(j);
        for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
        Drain();
        SDL_Quit();
    }

    // Attaches a virtual gamepad with every standard button and axis and
    // opens a joystick handle on it to drive its inputs (unless open_handle
    // is false: then the registry's open is the device's first). update, when
    // given, runs at every update of the device, the first inside its open.
    SDL_JoystickID Attach(const char* name, Uint16 vendor = 0, Uint16 product = 0,
                          void (*update)(void*) = nullptr, bool open_handle = true) {
        SDL_VirtualJoystickDesc desc;
        // This zeroes the whole record and writes its version, so it has to come before the fields
        // are set.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.vendor_id = vendor;
        desc.product_id = product;
        // With the full standard set present, a gamepad button or axis number is also the joystick
        // index, which lets the tests pass SDL_GAMEPAD_ values to the joystick setters.
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = name;
        desc.Update = update;
        SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        attached_.push_back(id);
        if (open_handle) joysticks_.push_back(SDL_OpenJoystick(id));
        return id;
    }

    // Finds the handle by device id. It is null for a pad attached with open_handle false, since
    // no handle was kept.
    SDL_Joystick* Stick(SDL_JoystickID id) {
        for (SDL_Joystick* j : joysticks_) {
            if (j && SDL_GetJoystickID(j) == id) return j;
        }
        return nullptr;
    }

    // Unplugs one pad and forgets its handle and id, so TearDown does not close or detach them
    // again. The registry learns of it only at the next Drain. Each loop stops right after its
    // erase, which has moved the later elements down.
    void Detach(SDL_JoystickID id) {
        for (size_t i = 0; i < joysticks_.size(); i++) {
            if (joysticks_[i] && SDL_GetJoystickID(joysticks_[i]) == id) {
                SDL_CloseJoystick(joysticks_[i]);
                joysticks_.erase(joysticks_.begin() + i);
                break;
            }
        }
        SDL_DetachVirtualJoystick(id);
        for (size_t i = 0; i < attached_.size(); i++) {
            if (attached_[i] == id) {
                attached_.erase(attached_.begin() + i);
                break;
            }
        }
    }

    // Delivers pending device events to the registry, as the main loop does.
    static void Drain() {
        SDL_PumpEvents();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) GamepadHandleDeviceEvent(&ev);
    }

    // An empty slot has a null name, from which a std::string must not be built. The placeholder
    // also makes a failed comparison readable.
    static std::string SlotName(int slot) {
        const char* n = GamepadGetDeviceName(slot);
        return n ? n : "<empty>";
    }

    std::vector<SDL_JoystickID> attached_;
    std::vector<SDL_Joystick*> joysticks_;
};

TEST_F(GamepadTest, PadsKeepTheirSlotsAndAFreedSlotIsReusedLowestFirst) {
    Attach("Pad A");
    SDL_JoystickID b = Attach("Pad B");
    Attach("Pad C");
    Drain();
    EXPECT_EQ(SlotName(0), "Pad A");
    EXPECT_EQ(SlotName(1), "Pad B");
    EXPECT_EQ(SlotName(2), "Pad C");
    EXPECT_EQ(SlotName(3), "<empty>");

    // B held slot 1 between two pads that stay, so this tells a freed slot from a list that closes
    // its gaps.
    Detach(b);
    Drain();
    EXPECT_EQ(SlotName(1), "<empty>") << "an unplugged pad must free its slot";
    EXPECT_EQ(SlotName(2), "Pad C") << "slots are not compacted";
    _XINPUT_STATE st;
    EXPECT_FALSE(GamepadGetState(1, &st));

    Attach("Pad D");
    Drain();
    EXPECT_EQ(SlotName(1), "Pad D") << "the new pad takes the lowest free slot";
    EXPECT_EQ(SlotName(2), "Pad C");

    std::string log = TestReadFile("quindral.log");
    EXPECT_NE(log.find("[INFO] [GAMEPAD] slot 1 desconectado\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] [GAMEPAD] slot 0: Pad A (tipo="), std::string::npos) << log;
}

TEST_F(GamepadTest, FifthPadIsIgnoredWithALogLine) {
    for (const char* name : {"P1", "P2", "P3", "P4", "P5"}) Attach(name);
    Drain();
    for (int slot = 0; slot < 4; slot++) EXPECT_NE(GamepadGetDeviceName(slot), nullptr) << slot;
    // The fifth pad must not push out the fourth: slot 3 is the last one.
    EXPECT_EQ(SlotName(3), "P4");
    std::string log = TestReadFile("quindral.log");
    EXPECT_NE(log.find("[INFO] [GAMEPAD] conectado mas os 4 slots ja estao ocupados - ignorado\n"),
              std::string::npos)
        << log;
}

TEST_F(GamepadTest, DuplicateAddedEventDoesNotTakeASecondSlot) {
    SDL_JoystickID a = Attach("Only");
    Drain();
    // Attach has queued the real event and Drain has used it up. This second one carries the same
    // device id and must be recognized by it.
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_EVENT_GAMEPAD_ADDED;
    ev.gdevice.which = a;
    GamepadHandleDeviceEvent(&ev);
    // A null event is accepted and changes nothing.
    GamepadHandleDeviceEvent(nullptr);
    EXPECT_EQ(SlotName(0), "Only");
    EXPECT_EQ(SlotName(1), "<empty>");
}

// Set by the virtual pad's update callback, which SDL runs inside the open
// of the device: whether another thread could read the registry meanwhile.
std::atomic<int> g_open_probe{0};  // 0 not run, 1 reader got through, 2 reader blocked

// Runs on the thread that opens the pad and starts a second thread that reads the registry. If the
// registry kept its lock during the open, that reader could not finish until this callback
// returned, so the timed wait turns a deadlock into the value 2.
void ProbeRegistryDuringOpen(void*) {
    // SDL calls this at later updates too; only the first call, inside the open, is measured.
    if (g_open_probe.load() != 0) return;
    // A reader as the core thread is, on a slot that needs no device call.
    // Detached: when it is blocked it may only finish after this callback.
    auto done = std::make_shared<std::promise<void>>();
    // The future is taken before the thread starts. The promise is shared with the thread because
    // a blocked reader sets it after this function has returned.
    std::future<void> reader = done->get_future();
    std::thread([done] {
        _XINPUT_STATE st;
        GamepadGetState(3, &st);
        done->set_value();
    }).detach();
    // A reader that is not blocked gets through at once; the bound only
    // keeps a blocked one from holding the open up for good.
    g_open_probe.store(reader.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? 1 : 2);
}

TEST_F(GamepadTest, NewPadIsOpenedWithoutBlockingReadersAndThenStored) {
    // The callback does nothing unless the value is 0, so a repeated run in one process needs this
    // reset.
    g_open_probe.store(0);
    // No handle is opened here: otherwise the callback's first run would fall into the test's own
    // open and say nothing about the registry.
    Attach("Slow Pad", 0, 0, ProbeRegistryDuringOpen, false);
    Drain();
    EXPECT_EQ(g_open_probe.load(), 1) << "a reader of the registry waited while the new pad was being opened";
    EXPECT_EQ(SlotName(0), "Slow Pad") << "the opened pad is stored in its slot";
    _XINPUT_STATE st;
    EXPECT_TRUE(GamepadGetState(0, &st));
}

TEST(GamepadAxis, ConversionTable) {
    struct Case {
        int16_t sdl;
        uint8_t trigger;
        int16_t stick_y;
    };
    // The trigger column is value * 255 / 32767 rounded down. 128 * 255 is 32640, still below
    // 32767, and gives 0; 129 * 255 is 32895 and gives 1. A plain shift by 7 bits would give 1 for
    // 128 already, so these rows tell the two apart.
    const Case cases[] = {
        {0, 0, 0},
        {-32768, 0, 32767},   // fully up: the negation saturates
        {32767, 255, -32767}, // fully down
        {-1, 0, 1},           // negative trigger readings count as released
        {16384, 127, -16384},
        {128, 0, -128},
        {129, 1, -129},
        {32638, 253, -32638},
        {32639, 254, -32639},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GamepadConvertTrigger(c.sdl), c.trigger) << "trigger " << c.sdl;
        EXPECT_EQ(GamepadConvertStickY(c.sdl), c.stick_y) << "stick y " << c.sdl;
    }
}

TEST_F(GamepadTest, StateMapsButtonsSticksAndTriggersOfARealPad) {
    SDL_JoystickID id = Attach("Driven");
    Drain();
    SDL_Joystick* j = Stick(id);
    ASSERT_NE(j, nullptr);

    struct Button {
        SDL_GamepadButton button;
        uint16_t bit;
    };
    const Button buttons[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, XINPUT_GAMEPAD_A},
        {SDL_GAMEPAD_BUTTON_EAST, XINPUT_GAMEPAD_B},
        {SDL_GAMEPAD_BUTTON_WEST, XINPUT_GAMEPAD_X},
        {SDL_GAMEPAD_BUTTON_NORTH, XINPUT_GAMEPAD_Y},
        {SDL_GAMEPAD_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
        {SDL_GAMEPAD_BUTTON_START, XINPUT_GAMEPAD_START},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, XINPUT_GAMEPAD_LEFT_THUMB},
        {SDL_GAMEPAD_BUTTON_RIGHT_STICK, XINPUT_GAMEPAD_RIGHT_THUMB},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
    };
    for (const Button& b : buttons) {
        // The release at the end of the loop body takes effect at the next round's update,
        // together with the next press. Each read therefore has to show exactly one bit.
        SDL_SetJoystickVirtualButton(j, b.button, true);
        SDL_UpdateJoysticks();
        _XINPUT_STATE st;
        ASSERT_TRUE(GamepadGetState(0, &st));
        EXPECT_EQ(st.wButtons, b.bit) << "SDL button " << (int)b.button;
        SDL_SetJoystickVirtualButton(j, b.button, false);
    }

    // SDL counts up as negative and XInput as positive, so only the Y axes change sign: -32768
    // becomes 32767, as 32768 does not fit in 16 bits. The X axes pass unchanged.
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTX, -32768);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFTY, -32768);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHTX, 32767);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHTY, 32767);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    // A virtual trigger spans the whole axis: its middle reads 16383 in SDL.
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 0);
    SDL_UpdateJoysticks();
    _XINPUT_STATE st;
    // The filler shows that the call writes the fields itself: a packet number left alone would
    // read 0xABABABAB and not 0.
    memset(&st, 0xAB, sizeof(st));
    ASSERT_TRUE(GamepadGetState(0, &st));
    EXPECT_EQ(st.dwPacketNumber, 0u);
    EXPECT_EQ(st.wButtons, 0);
    EXPECT_EQ(st.sThumbLX, -32768);
    EXPECT_EQ(st.sThumbLY, 32767) << "stick fully up reads as +32767";
    EXPECT_EQ(st.sThumbRX, 32767);
    EXPECT_EQ(st.sThumbRY, -32767) << "stick fully down reads as -32767";
    EXPECT_EQ(st.bLeftTrigger, 255);
    // 16383 * 255 / 32767 is just under 127.5 and is cut to 127.
    EXPECT_EQ(st.bRightTrigger, 127);

    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    SDL_UpdateJoysticks();
    ASSERT_TRUE(GamepadGetState(0, &st));
    EXPECT_EQ(st.bLeftTrigger, 0) << "a released trigger reads 0";
}

TEST_F(GamepadTest, InvalidOrEmptySlotsAnswerFalseAndLeaveTheRecord) {
    _XINPUT_STATE st;
    memset(&st, 0x5A, sizeof(st));
    _XINPUT_STATE before = st;
    // -1 and 4 lie just outside the slots; 0 and 3 are valid but empty, as no pad is attached.
    // Both kinds must answer alike.
    for (int slot : {-1, 0, 3, 4}) {
        EXPECT_FALSE(GamepadGetState(slot, &st)) << slot;
        EXPECT_FALSE(GamepadGetGuideButton(slot)) << slot;
        EXPECT_STREQ(GamepadGetDeviceTypeName(slot), "Gamepad") << slot;
        EXPECT_EQ(GamepadGetDeviceName(slot), nullptr) << slot;
        EXPECT_EQ(GamepadGetDeviceType(slot), 0) << slot;
    }
    EXPECT_EQ(memcmp(&st, &before, sizeof(st)), 0);
}

TEST_F(GamepadTest, TypeNameFollowsTheLibrarysPadType) {
    struct Case {
        const char* name;
        Uint16 vendor, product;
        const char* expected;
    };
    // The type comes from the vendor and product ids. The device names are free text and differ
    // from the expected names.
    const Case cases[] = {
        {"X360", 0x045e, 0x028e, "Xbox 360"},
        {"DS4", 0x054c, 0x05c4, "DualShock 4"},
        {"DualSense", 0x054c, 0x0ce6, "DualSense (PS5)"},
    };
    for (const Case& c : cases) {
        SDL_JoystickID id = Attach(c.name, c.vendor, c.product);
        Drain();
        EXPECT_STREQ(GamepadGetDeviceTypeName(0), c.expected) << c.name;
        EXPECT_GT(GamepadGetDeviceType(0), 0) << c.name;
        // The pad has to leave slot 0 before the next one comes, since each round reads that slot.
        Detach(id);
        Drain();
    }
}

TEST_F(GamepadTest, ProbeOverrideAnswersOnlyTheProbeSlotAndHidesGuide) {
    SDL_JoystickID id = Attach("Real");
    Drain();
    SDL_Joystick* j = Stick(id);
    SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_GUIDE, true);
    SDL_UpdateJoysticks();
    // The guide button has no bit in wButtons here and is read by its own call. This first check
    // proves it is held, so the false answers below come from the probe.
    EXPECT_TRUE(GamepadGetGuideButton(0));

    _XINPUT_STATE probe = {};
    probe.wButtons = XINPUT_GAMEPAD_X | XINPUT_GAMEPAD_START;
    probe.bRightTrigger = 255;
    probe.sThumbLY = -1234;
    // Slot 2 has no real pad, so what it answers from here on is the probe's state.
    GamepadSetProbeState(&probe, 2);
    probe.wButtons = 0;  // the registry keeps its own copy

    _XINPUT_STATE st;
    EXPECT_FALSE(GamepadGetState(0, &st)) << "the real pad must be hidden while the probe runs";
    ASSERT_TRUE(GamepadGetState(2, &st));
    EXPECT_EQ(st.wButtons, XINPUT_GAMEPAD_X | XINPUT_GAMEPAD_START);
    EXPECT_EQ(st.bRightTrigger, 255);
    EXPECT_EQ(st.sThumbLY, -1234);
    for (int slot = 0; slot < 4; slot++) EXPECT_FALSE(GamepadGetGuideButton(slot)) << slot;

    // A null state ends the override. The real pad answers again, with its guide button still
    // held, without being attached anew.
    GamepadSetProbeState(nullptr, 2);
    EXPECT_TRUE(GamepadGetState(0, &st));
    EXPECT_FALSE(GamepadGetState(2, &st));
    EXPECT_TRUE(GamepadGetGuideButton(0));
}

}  // namespace
