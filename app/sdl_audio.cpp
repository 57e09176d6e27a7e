/*
 * Plays and captures sound through SDL's callback-driven devices. make_sdl_audio starts SDL's
 * audio service and returns the host, whose open calls build one SdlStream per device, list it in
 * open_devices and unpause it last. SDL then runs output_callback or input_callback with that
 * stream as user pointer, moving samples between the device and the queue shared with the caller.
 * Destroying a stream unlists it and then closes its device; sdl_audio_device_removed finds a lost
 * device through the same list, so both sides take open_lock.
 */
#include "app/sdl_audio.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/audio_render.hpp"

namespace vl::game {

namespace {

// The open devices and the line their loss prints; the removal arrives on the main thread, the opens
// and closes on the main and game threads.
struct OpenDevice {
    SDL_AudioDeviceID id;
    bool capture;
    // Borrowed, not owned: the console must outlive the entry, which stays until its stream is
    // destroyed.
    Console* console;
};
std::mutex open_lock;
std::vector<OpenDevice> open_devices;

// SDL reports "no message" as an empty string, so that case gets a fixed text and a printed reason
// is not left blank.
std::string sdl_error() {
    const char* e = SDL_GetError();
    return e && *e ? std::string(e) : std::string("the audio service failed");
}

// Gives short names such as "i16", "u8" or "f32". The float test comes first because SDL's float
// formats carry the signed bit too and would otherwise be named "i32".
std::string format_name(SDL_AudioFormat f) {
    const bool is_float = SDL_AUDIO_ISFLOAT(f);
    const char sign = is_float ? 'f' : (SDL_AUDIO_ISSIGNED(f) ? 'i' : 'u');
    return fmt::format("{}{}", sign, SDL_AUDIO_BITSIZE(f));
}

// A stream's device and what its callback reads. Devices open paused, so the fields are filled between
// the open and the start.
class SdlStream final : public AudioStream {
public:
    SdlStream(bool capture, Console& console) : capture_(capture), console_(console) {}
    ~SdlStream() override {
        // SDL gives out no device with id 0, so 0 means the open failed and attach did not run:
        // nothing is listed or open.
        if (id_ == 0) return;
        {
            // The entry goes before the device closes, so a removal handled meanwhile cannot pause
            // an id that is already closed. The members are destroyed only after this body, so a
            // callback still running during the close finds render and mic alive.
            std::lock_guard g(open_lock);
            std::erase_if(open_devices, [&](const OpenDevice& d) { return d.id == id_; });
        }
        SDL_CloseAudioDevice(id_);  // waits for a running callback
    }
    // Called right after a successful open: from here on destroying the stream closes the device,
    // whatever happens before the start.
    void attach(SDL_AudioDeviceID id) {
        id_ = id;
        std::lock_guard g(open_lock);
        open_devices.push_back({id, capture_, &console_});
    }

    std::unique_ptr<OutputRender> render;
    std::shared_ptr<MicQueue> mic;
    uint64_t mic_limit = 0;
    uint16_t channels = 0;
    SDL_AudioFormat format = 0;

private:
    SDL_AudioDeviceID id_ = 0;
    bool capture_;
    Console& console_;
};

// len counts bytes over all channels: 4096 bytes are 1024 floats, or 512 stereo frames. The cast
// to float holds because open_output asks for float and lets SDL change only the rate and channel
// count.
void output_callback(void* user, Uint8* stream, int len) {
    auto* s = static_cast<SdlStream*>(user);
    s->render->render(std::span(reinterpret_cast<float*>(stream), size_t(len) / sizeof(float)));
}

void input_callback(void* user, Uint8* stream, int len) {
    auto* s = static_cast<SdlStream*>(user);
    const size_t n = size_t(len);
    // The cast must match the format the device was opened with; the byte count is divided by the
    // sample size, so 960 bytes give 480 16-bit values or 240 floats.
    switch (s->format) {
        case AUDIO_S16SYS:
            mic_push(*s->mic, s->mic_limit, s->channels, std::span(reinterpret_cast<const int16_t*>(stream), n / 2));
            break;
        case AUDIO_U16SYS:
            mic_push(*s->mic, s->mic_limit, s->channels, std::span(reinterpret_cast<const uint16_t*>(stream), n / 2));
            break;
        // Float is what remains, since start_mic refuses formats other than these three.
        default:
            mic_push(*s->mic, s->mic_limit, s->channels, std::span(reinterpret_cast<const float*>(stream), n / 4));
            break;
    }
}

// The device's own format: its default when the driver can tell, else what it gives for a plain request.
SDL_AudioSpec device_spec(const char* name, int index, bool capture) {
    SDL_AudioSpec spec{};
    // An index of -1 means no particular device was picked. A rate of 0 counts as unknown, so the
    // next source is tried.
    if (index >= 0 && SDL_GetAudioDeviceSpec(index, capture, &spec) == 0 && spec.freq > 0) return spec;
    // The default's format is asked for only when no name is given; a named device whose own query
    // failed must not take over another device's format.
    if (!name) {
        char* def = nullptr;
        if (SDL_GetDefaultAudioInfo(&def, &spec, capture) == 0 && spec.freq > 0) {
            SDL_free(def);
            return spec;
        }
    }
    // Clears whatever a failed query left behind before the plain request is filled in.
    spec = SDL_AudioSpec{};
    spec.freq = 48000;
    spec.channels = capture ? 1 : 2;
    spec.format = capture ? AUDIO_S16SYS : AUDIO_F32SYS;
    return spec;
}

class SdlAudio final : public AudioHost {
public:
    SdlAudio(Clock& clock, Console& console) : clock_(clock), console_(console) {}
    // Pairs with the SDL_InitSubSystem call in make_sdl_audio.
    ~SdlAudio() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

    Result<OutputStart> open_output(const std::optional<std::string>& device, uint32_t priming_ms,
                                    std::shared_ptr<std::atomic<uint32_t>> volume) override {
        std::optional<std::string> pick;
        int index = -1;
        if (device) {
            const int n = SDL_GetNumAudioDevices(0);
            // The first exact name match wins when several devices share a name. The index serves
            // only the format query; the open itself goes by name.
            for (int i = 0; i < n; ++i) {
                const char* name = SDL_GetAudioDeviceName(i, 0);
                if (name && *device == name) {
                    pick = name;
                    index = i;
                    break;
                }
            }
            if (!pick) console_.print(fmt::format("the output device \"{}\" is not there: the default plays\n", *device));
        }
        const SDL_AudioSpec own = device_spec(pick ? pick->c_str() : nullptr, index, false);
        SDL_AudioSpec want{};
        want.freq = own.freq;
        want.channels = own.channels;
        want.format = AUDIO_F32SYS;
        want.samples = 0;  // the driver's own buffer size
        auto stream = std::make_unique<SdlStream>(false, console_);
        want.callback = output_callback;
        // The stream lives on the heap, so this pointer stays good when its unique_ptr is moved
        // into the result.
        want.userdata = stream.get();
        SDL_AudioSpec got{};
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(pick ? pick->c_str() : nullptr, 0, &want, &got,
                                                         SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (id == 0) {
            // The plainer message is for a machine without outputs; a failed open of a picked
            // device reports SDL's own reason.
            if (!pick && SDL_GetNumAudioDevices(0) == 0) return fail("no output device");
            return fail(sdl_error());
        }
        stream->attach(id);
        auto queue = std::make_shared<AudioQueue>();
        // Taken from what SDL opened, not from the request, because the rate is allowed to change.
        const uint32_t rate = uint32_t(got.freq);
        const Priming p = priming_for(rate, priming_ms);
        // The sound driver never queues more than a quarter second, so a deeper priming would never play.
        if (p.capped)
            console_.print(fmt::format("--audio-ms {} is more than the 250 ms of sound ever queued: priming with "
                                       "250 ms\n",
                                       priming_ms));
        stream->render = std::make_unique<OutputRender>(queue, std::move(volume), p.samples, uint16_t(got.channels),
                                                        clock_, console_);
        SDL_PauseAudioDevice(id, 0);
        return OutputStart{std::move(stream), std::move(queue), rate};
    }

    std::vector<std::string> output_devices() override {
        std::vector<std::string> names;
        const int n = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < n; ++i)
            if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);  // unnamed ones are left out
        return names;
    }

    Result<MicStart> start_mic() override {
        // Only an exact 0 stops here: SDL answers -1 when it cannot list the devices, and the
        // default may still open then.
        if (SDL_GetNumAudioDevices(1) == 0) return fail("no input device");
        const SDL_AudioSpec own = device_spec(nullptr, -1, true);
        if (own.format != AUDIO_S16SYS && own.format != AUDIO_U16SYS && own.format != AUDIO_F32SYS)
            return fail(fmt::format("unsupported sample format {}", format_name(own.format)));
        auto queue = std::make_shared<MicQueue>();
        auto stream = std::make_unique<SdlStream>(true, console_);
        SDL_AudioSpec want = own;
        want.samples = 0;
        want.callback = input_callback;
        want.userdata = stream.get();
        SDL_AudioSpec got{};
        // No changes are allowed, so SDL converts where the hardware differs and the callback gets
        // the format checked above.
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 1, &want, &got, 0);
        if (id == 0) return fail(sdl_error());
        stream->attach(id);
        stream->mic = queue;
        // The limit handed to mic_push equals the sample rate, 48000 at 48000 Hz.
        stream->mic_limit = uint64_t(got.freq);
        stream->channels = got.channels;
        stream->format = got.format;
        SDL_PauseAudioDevice(id, 0);
        return MicStart{std::move(stream), std::move(queue), uint32_t(got.freq)};
    }

private:
    Clock& clock_;
    Console& console_;
};

}  // namespace

std::unique_ptr<AudioHost> make_sdl_audio(Clock& clock, Console& console) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        console.print(fmt::format("no audio service: {}\n", sdl_error()));
        return nullptr;
    }
    return std::make_unique<SdlAudio>(clock, console);
}

void sdl_audio_device_removed(uint32_t device, bool capture) {
    // Held through the pause and the print, so the stream cannot be closed halfway. The mutex is
    // not recursive: nothing called below may open or close a stream on this thread.
    std::lock_guard g(open_lock);
    for (const OpenDevice& d : open_devices) {
        // Both the id and the direction must match. The entry is left in place, since the stream's
        // owner still has to destroy it.
        if (d.id != device || d.capture != capture) continue;
        SDL_PauseAudioDevice(d.id, 1);
        d.console->print(fmt::format("{} stream error: The requested device is no longer available\n",
                                     capture ? "microphone" : "audio"));
    }
}

}  // namespace vl::game
