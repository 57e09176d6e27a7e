// The gamepads on SDL's game-controller service: buttons by their position on the pad (SDL's A, B, X, Y are
// the bottom, right, left and top face buttons), and the left stick with y turned so that up is positive.

#include <SDL.h>

#include <map>
#include <vector>

#include "app/gamepad.hpp"
#include "app/sdl_audio.hpp"

namespace vl::game {

namespace {

// Scales SDL's range of -32768 to 32767 to -1 to 1. The negative side is one step longer, so
// -32768 gives about -1.00003 and is cut to -1.
float axis(SDL_GameController* c, SDL_GameControllerAxis a) {
    const float v = float(SDL_GameControllerGetAxis(c, a)) / 32767.0f;
    return v < -1.0f ? -1.0f : v;
}

// Keeps each connected pad open in pads_, keyed by SDL's instance id, and turns their states into
// one key mask per poll. Pads are closed before the controller service quits.
class SdlGamepads final : public Gamepads {
public:
    ~SdlGamepads() override {
        for (auto& [id, c] : pads_) SDL_GameControllerClose(c);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    uint16_t poll() override {
        SDL_Event e;
        // Empties SDL's event queue; kinds without a case below are dropped. Lost audio devices
        // are therefore noticed only while poll keeps being called.
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_CONTROLLERDEVICEADDED:
                    // For an added pad `which` is a device index, valid only for opening; the
                    // removal event carries the instance id, hence the key used here. A pad that
                    // fails to open is skipped.
                    if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which))
                        pads_[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c))] = c;
                    break;
                case SDL_CONTROLLERDEVICEREMOVED:
                    if (auto it = pads_.find(e.cdevice.which); it != pads_.end()) {
                        SDL_GameControllerClose(it->second);
                        pads_.erase(it);
                    }
                    break;
                case SDL_AUDIODEVICEREMOVED:
                    sdl_audio_device_removed(e.adevice.which, e.adevice.iscapture != 0);
                    break;
                default:
                    break;
            }
        }
        // Read after the events, so a pad removed in this poll is already gone and its closed
        // handle is not used.
        states_.clear();
        for (auto& [id, c] : pads_) states_.push_back(state(c));
        return pads_keys(states_);
    }

private:
    static PadState state(SDL_GameController* c) {
        // The order is that of PadState's `held`: entry i here fills held[i], so the two must
        // change together.
        static constexpr SDL_GameControllerButton by_position[] = {
            SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_BACK,
            SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
            SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
            SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_Y,       SDL_CONTROLLER_BUTTON_X,
        };
        PadState p;
        for (size_t i = 0; i < p.held.size(); ++i) p.held[i] = SDL_GameControllerGetButton(c, by_position[i]) != 0;
        p.stick_x = axis(c, SDL_CONTROLLER_AXIS_LEFTX);
        // SDL counts down as positive. Full up reads -32768, which axis cuts to -1 and this turns
        // into 1.
        p.stick_y = -axis(c, SDL_CONTROLLER_AXIS_LEFTY);
        return p;
    }

    std::map<SDL_JoystickID, SDL_GameController*> pads_;
    std::vector<PadState> states_;
};

}  // namespace

Result<std::unique_ptr<Gamepads>> open_sdl_gamepads() {
    // Positions, not labels; and events without an SDL window of our own.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    // Hints are set before the service starts, so they are in force when it looks for pads.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        const char* e = SDL_GetError();
        return fail(e && *e ? e : "the game-controller service failed");
    }
    return std::unique_ptr<Gamepads>(std::make_unique<SdlGamepads>());
}

}  // namespace vl::game
