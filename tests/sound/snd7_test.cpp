/*
 * Drives Snd7 as the game does: a linked list of command records is written into guest RAM, its
 * address is queued, and process runs it at a given tick. The tests then look at what the commands
 * left behind in the sequence driver, the player slots, the cached banks and waves, the direct
 * channels, the alarms and the blocks written back to guest RAM. Sound comes out through render_to
 * or advance, whose first call only fixes the starting tick, so the tests that listen make that
 * call before they start anything. The expected samples follow from small hand-made waves.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "common/bytes.hpp"
#include "sound/snd7.hpp"
#include "support/sound_data.hpp"
#include "support/standard_error.hpp"

namespace vl {
namespace {

using test::Command;
using test::region;

// Guest addresses spaced so that the command list, the shared block and the sound files do not
// overwrite each other.
constexpr uint32_t kList = 0x02300000;
constexpr uint32_t kShared = 0x02310000;
constexpr uint32_t kSeq = 0x02020000;
constexpr uint32_t kBank = 0x02040000;
constexpr uint32_t kArc = 0x02050000;
constexpr uint32_t kPcm = 0x02060000;

// Unscoped, so that a name works directly as a record's id and as an index into command_counters.
enum : uint32_t {
    START_SEQ = 0, STOP_SEQ = 1, PREPARE_SEQ = 2, START_PREPARED_SEQ = 3, PAUSE_SEQ = 4, SKIP_SEQ = 5,
    PLAYER_PARAM = 6, TRACK_PARAM = 7, MUTE_TRACK = 8, ALLOCATABLE_CHANNEL = 9, PLAYER_LOCAL_VAR = 10,
    PLAYER_GLOBAL_VAR = 11, START_TIMER = 12, STOP_TIMER = 13, SETUP_CHANNEL_PCM = 14, SETUP_ALARM = 18,
    CHANNEL_TIMER = 19, CHANNEL_VOLUME = 20, CHANNEL_PAN = 21, MASTER_VOLUME = 23, LOCK_CHANNEL = 26,
    UNLOCK_CHANNEL = 27, SHARED_WORK = 29, INVALIDATE_SEQ = 30, INVALIDATE_BANK = 31, INVALIDATE_WAVE = 32,
    READ_DRIVER_INFO = 33,
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid after the variable changes.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Empty means the variable was not set at all, which is different from set to an empty text;
    // the destructor then removes it.
    std::optional<std::string> old_;
};

struct Snd7Fixture : ::testing::Test {
    test::GuestRam ram;
    Snd7 snd;
    uint64_t tick = 1000;

    // Every call writes its list at the same address, over the one before. That works because
    // process consumes the list before run returns; a test that queues kList by itself has to
    // write its records again after any run. The 7 and the tick are what the log prints as f7 and
    // t1000.
    void run(const std::vector<Command>& commands) {
        snd.queue.push_back(test::put_commands(ram, kList, commands));
        snd.process(ram, tick, 7);
    }
    // A sequence file at kSeq + 28 and a bank at kBank with a PCM16 wave in an archive.
    uint32_t load_sequence(const test::Seq& code, uint32_t seq_at = kSeq) {
        ram.put(seq_at, test::sseq(code.code));
        // 32 bytes of 0x40 make 16 samples of 0x4040.
        ram.put(kArc, test::swar({test::swav(1, true, 32768, 0, 8, test::ByteVec(32, 0x40))}));
        // The bank names its archive by guest address, so starting a sequence with kBank is enough
        // to bring in kArc as well.
        ram.put(kBank, test::SbnkBuilder().single(1, region(1, 0)).single(2, region(2, 3)).link(0, kArc).build());
        // The result is the address of the sequence data behind the 28-byte header, which is what
        // START_SEQ takes.
        return seq_at + 28;
    }
    // Copies and clears under the queue's lock, so each call returns only what was rendered since
    // the last one. The samples are left and right in turn, two per frame. An output queue must
    // have been set first.
    std::vector<float> take_output() {
        std::lock_guard g(snd.output_queue->lock);
        std::vector<float> out(snd.output_queue->samples.begin(), snd.output_queue->samples.end());
        snd.output_queue->samples.clear();
        return out;
    }
};

TEST_F(Snd7Fixture, ListThatLoopsIsCutAndStillReports) {
    // A record whose next word points back at itself.
    ram.write(kList, kList, 4);
    ram.write(kList + 4, SKIP_SEQ, 4);
    run({Command{SHARED_WORK, {kShared}}});  // first register the shared work block
    // A start value of 41 makes the single count for the cut list visible as 42.
    ram.write(kShared, 41, 4);
    snd.queue.push_back(kList);
    // Written again because run put the SHARED_WORK record at kList.
    ram.write(kList, kList, 4);
    ram.write(kList + 4, SKIP_SEQ, 4);
    snd.process(ram, tick, 7);
    // A list is given up after 4096 records, and here each of them is the same SKIP_SEQ.
    EXPECT_EQ(snd.command_counters[SKIP_SEQ], 4096u);
    EXPECT_EQ(ram.u32(kShared), 42u);
    EXPECT_TRUE(snd.queue.empty());
}

TEST_F(Snd7Fixture, CountsIdsPastTheTableInOneEntry) {
    run({Command{5}, Command{34}, Command{0xFFFFFFFF}, Command{33, {0}}, Command{5}});
    EXPECT_EQ(snd.command_counters[5], 2u);
    EXPECT_EQ(snd.command_counters[33], 1u);
    // Ids 34 and 0xFFFFFFFF share the one extra entry behind the table, so a wild id cannot index
    // past the counters.
    EXPECT_EQ(snd.command_counters[snd7::kCommandCount], 2u);
    EXPECT_STREQ(snd7::command_name(34), "?");
    EXPECT_STREQ(snd7::command_name(29), "SHARED_WORK");
}

TEST_F(Snd7Fixture, LogLines) {
    const std::vector<Command> list{Command{READ_DRIVER_INFO, {0}}, Command{34, {0x1A, 0, 0xFF, 2}}};
    {
        // The same snd runs under each setting in turn, so the variable has to be looked up again
        // for each run and not kept from the first.
        ScopedEnv env("VL_SND_LOG", "all");
        testing::internal::CaptureStderr();
        run(list);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("snd f7 t1000 READ_DRIVER_INFO [0, 0, 0, 0]\n"), std::string::npos) << out;
        EXPECT_NE(out.find("snd f7 t1000 ? [1a, 0, ff, 2]\n"), std::string::npos) << out;
    }
    {
        ScopedEnv env("VL_SND_LOG", "1");
        testing::internal::CaptureStderr();
        run(list);
        const std::string out = testing::internal::GetCapturedStderr();
        // With 1, the known command is left out while the id without a name is still logged.
        EXPECT_EQ(out.find("READ_DRIVER_INFO"), std::string::npos) << out;
        EXPECT_NE(out.find(" ? [1a, 0, ff, 2]"), std::string::npos) << out;
    }
    {
        ScopedEnv env("VL_SND_LOG", nullptr);
        testing::internal::CaptureStderr();
        run(list);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        ScopedEnv env("VL_SND_LOG", "\xff\xfe");  // set, but not valid text
        testing::internal::CaptureStderr();
        run(list);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        // An error stream that refuses the lines loses them; the commands run all the same.
        ScopedEnv env("VL_SND_LOG", "all");
        // Writes to /dev/full fail with a no-space error, which stands for a log that cannot be
        // written.
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const uint64_t before = snd.command_counters[snd7::kCommandCount];
        {
            test::StandardErrorOn on(full);
            run(list);
        }
        ::close(full);
        // Of the two commands only id 34 goes to the extra entry, so one more there shows that the
        // list ran to its end.
        EXPECT_EQ(snd.command_counters[snd7::kCommandCount], before + 1);
    }
}

TEST_F(Snd7Fixture, StartSeqTakesTheLengthFromItsHeader) {
    const uint32_t g = load_sequence(test::Seq().note(60, 100, 5).wait(100));
    run({Command{START_SEQ, {3, g, 0, kBank}}});
    ASSERT_TRUE(snd.driver().players[3]);
    // Equal to the code alone: neither the 28 header bytes nor the default length may show up
    // here.
    EXPECT_EQ(snd.driver().players[3]->data->size(), test::Seq().note(60, 100, 5).wait(100).size());
    EXPECT_EQ(snd.player_slots[3].active, 1u);
    EXPECT_EQ(snd.player_slots[3].sequence, g);
    EXPECT_EQ(snd.player_slots[3].bank, kBank);
    // Starting the sequence cached the bank, the archive it links to and the wave inside.
    EXPECT_TRUE(snd.source->has_bank(kBank));
    EXPECT_TRUE(snd.source->has_archive(kArc));
    EXPECT_TRUE(snd.source->wave(kArc, 0));
    EXPECT_FALSE(snd.driver().players[3]->prepared);
}

TEST_F(Snd7Fixture, StartSeqLengthFromAnArchiveOrTheDefault) {
    load_sequence(test::Seq().wait(1));
    // An SSAR 0x1000 bytes before the data whose file ends 0x40 bytes after it.
    const uint32_t g = 0x02080000, ssar = g - 0x1000;
    ram.put(ssar, test::ByteVec{'S', 'S', 'A', 'R'});
    ram.write(ssar + 8, 0x1040, 4);
    ram.write(ssar + 24, 0x1000, 4);
    run({Command{START_SEQ, {0, g, 0, kBank}}});
    ASSERT_TRUE(snd.driver().players[0]);
    EXPECT_EQ(snd.driver().players[0]->data->size(), 0x40u);

    // An archive that does not hold the data (wrong offset) is passed over: no header at all gives 0x10000.
    ram.write(ssar + 24, 0x0FFC, 4);
    // Each step uses a new player, so that one left from the step before cannot pass for a result.
    // With 0x0FFC the archive's data would begin at g - 4, which is no match.
    run({Command{START_SEQ, {1, g, 0, kBank}}});
    ASSERT_TRUE(snd.driver().players[1]);
    EXPECT_EQ(snd.driver().players[1]->data->size(), 0x10000u);

    // An archive that ends below the data ends the command.
    ram.write(ssar + 24, 0x1000, 4);
    ram.write(ssar + 8, 0x0800, 4);
    // 0x0800 - 0x1000 would be negative, and as an unsigned length it would be huge.
    run({Command{START_SEQ, {2, g, 0, kBank}}});
    EXPECT_FALSE(snd.driver().players[2]);
    EXPECT_EQ(snd.player_slots[2].active, 0u);
}

TEST_F(Snd7Fixture, StartSeqChecksFail) {
    const uint32_t g = load_sequence(test::Seq().wait(1));
    const uint32_t empty = 0x02090000;  // zeros: no SBNK
    struct Case {
        const char* what;
        std::array<uint32_t, 4> args;
    };
    // Main RAM ends at 0x02400000. 0xFFFF8000 plus the default length of 0x10000 wraps to 0x8000
    // in 32 bits, so the end alone looks low enough. Player 16 is the first number without a slot.
    const Case cases[] = {
        {"no bank magic", {0, g, 0, empty}},
        {"bank outside main RAM", {0, g, 0, 0x01000000}},
        {"data outside main RAM", {0, 0x027F0000, 0, kBank}},
        {"data past the top", {0, 0xFFFF8000, 0, kBank}},
        {"player above 15", {16, g, 0, kBank}},
    };
    for (const auto& c : cases) {
        run({Command{START_SEQ, c.args}});
        // All players are checked, not just the one asked for, since 16 cut to four bits would
        // start player 0.
        for (uint32_t p = 0; p < 16; ++p) {
            EXPECT_FALSE(snd.driver().players[p]) << c.what;
            EXPECT_EQ(snd.player_slots[p].active, 0u) << c.what;
        }
    }
    // A bank whose size runs past main RAM, or that does not parse.
    ram.write(kBank + 8, 0x00400000, 4);
    // 0x02040000 + 0x00400000 is 0x02440000, past the end of main RAM.
    run({Command{START_SEQ, {0, g, 0, kBank}}});
    EXPECT_FALSE(snd.driver().players[0]);
    // This size stays inside main RAM, so the range check passes and the refusal must come from
    // parsing the bank.
    ram.write(kBank + 8, 0x3B, 4);
    run({Command{START_SEQ, {0, g, 0, kBank}}});
    EXPECT_FALSE(snd.driver().players[0]);
}

TEST_F(Snd7Fixture, PlayerCommands) {
    // The mask 0x0006 gives the player tracks 1 and 2 besides track 0, while track 3 stays absent.
    const uint32_t g = load_sequence(test::Seq().raw({0xFE, 0x06, 0x00}).wait(100));
    run({Command{PREPARE_SEQ, {2, g, 0, kBank}}});
    auto& d = snd.driver();
    ASSERT_TRUE(d.players[2]);
    EXPECT_TRUE(d.players[2]->prepared);
    // The second argument of PLAYER_PARAM and the third of TRACK_PARAM pick the field. Several
    // values are wider than their field to show how they are cut: 0x1FF leaves 0xFF, 0xFFF6 reads
    // as -10, 0xFF00 as -256, 0x12345 leaves 0x2345 and 0x18000 leaves 0x8000. Variable 16 and the
    // idle player 9 must be passed over without harm to the rest of the list.
    run({Command{START_PREPARED_SEQ, {2}}, Command{PAUSE_SEQ, {2, 1}}, Command{PLAYER_PARAM, {2, 4, 0x1FF}},
         Command{PLAYER_PARAM, {2, 5, 90}}, Command{PLAYER_PARAM, {2, 6, 0xFFF6}}, Command{PLAYER_PARAM, {2, 24, 150}},
         Command{PLAYER_PARAM, {2, 26, 300}}, Command{PLAYER_PARAM, {2, 7, 1}},
         Command{TRACK_PARAM, {0x55000002, 0b101, 4, 50}}, Command{TRACK_PARAM, {2, 0b101, 12, 0xFF00}},
         Command{TRACK_PARAM, {2, 0b11, 8, 0xF0}}, Command{MUTE_TRACK, {2, 0b10, 1}},
         Command{ALLOCATABLE_CHANNEL, {2, 0b110, 0x12345}}, Command{PLAYER_LOCAL_VAR, {2, 15, 0x18000}},
         Command{PLAYER_LOCAL_VAR, {2, 16, 5}}, Command{PLAYER_GLOBAL_VAR, {4, 0x7FFF}},
         Command{PLAYER_GLOBAL_VAR, {16, 1}}, Command{LOCK_CHANNEL, {0x10003}}, Command{UNLOCK_CHANNEL, {1}},
         Command{PAUSE_SEQ, {9, 1}}});
    // Refers into the player itself, so it must not be read once STOP_SEQ below has removed that
    // player.
    const auto& s = *d.players[2];
    EXPECT_FALSE(s.prepared);
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(s.priority, 0xFF);
    EXPECT_EQ(s.volume, 90);
    EXPECT_EQ(s.extra_fader, -10);
    EXPECT_EQ(s.tempo, 150);
    EXPECT_EQ(s.tempo_ratio, 300);
    EXPECT_EQ(s.tracks[0]->volume, 50);  // the top byte of a0 is not the player
    EXPECT_FALSE(s.tracks[3]);           // absent tracks in the mask are passed over
    EXPECT_EQ(s.tracks[2]->extra_pitch, -256);
    EXPECT_EQ(s.tracks[1]->pan, int8_t(0xF0));
    EXPECT_TRUE(s.tracks[1]->mute);
    EXPECT_FALSE(s.tracks[0]->mute);
    EXPECT_EQ(s.tracks[1]->allowed_channels, 0x2345);
    EXPECT_EQ(s.tracks[0]->allowed_channels, 0xFFFF);
    EXPECT_EQ(s.local_vars[15], int16_t(0x8000));
    EXPECT_EQ(d.global_vars[4], 0x7FFF);
    // 0x10003 is cut to 16 bits and locks channels 0 and 1; the unlock then frees channel 0.
    EXPECT_EQ(d.locked_channels, 0x0002);
    EXPECT_FALSE(d.players[9]);

    run({Command{STOP_SEQ, {2}}});
    EXPECT_FALSE(d.players[2]);
    EXPECT_EQ(snd.player_slots[2].active, 1u);  // the slot stays set
}

TEST_F(Snd7Fixture, PlayerCommandsBuildTheDriverEvenForAnUnknownPlayer) {
    // The driver takes the output rate in force when it is built, so building it late would mix at a later rate.
    for (uint32_t id : {STOP_SEQ, START_PREPARED_SEQ, PAUSE_SEQ, PLAYER_PARAM, TRACK_PARAM, MUTE_TRACK,
                        ALLOCATABLE_CHANNEL, PLAYER_LOCAL_VAR, PLAYER_GLOBAL_VAR, LOCK_CHANNEL, UNLOCK_CHANNEL}) {
        SCOPED_TRACE(id);
        // A new Snd7 for each id, so that no earlier command can have built the driver.
        Snd7 fresh;
        fresh.queue.push_back(test::put_commands(ram, kList, {Command{id, {0xFFFFFF, 1, 4, 1}}}));
        fresh.process(ram, tick, 7);
        fresh.set_output(nullptr, 48000);
        // The rate moved to 48000 only after the command ran. A driver first built by this call
        // would report 48000, so 32768 proves that it already existed.
        EXPECT_EQ(fresh.driver().output_rate, 32768.0);
    }
}

TEST_F(Snd7Fixture, InvalidateCommands) {
    const uint32_t g = load_sequence(test::Seq().wait(100));
    // Player 3 is stopped but its slot still names the sequence, while player 4 is running. The
    // invalidation has to clear both slots and stop the running player.
    run({Command{START_SEQ, {3, g, 0, kBank}}, Command{START_SEQ, {4, g, 0, kBank}}, Command{STOP_SEQ, {3}}});
    run({Command{INVALIDATE_SEQ, {g, g + 1}}});
    EXPECT_EQ(snd.player_slots[3].active, 0u);
    EXPECT_EQ(snd.player_slots[4].active, 0u);
    EXPECT_FALSE(snd.driver().players[4]);
    EXPECT_TRUE(snd.source->has_bank(kBank));

    run({Command{START_SEQ, {5, g, 0, kBank}}});
    run({Command{INVALIDATE_BANK, {kBank + 1, kBank + 2}}});  // inside the bank, not at its address
    EXPECT_EQ(snd.player_slots[5].active, 1u);
    EXPECT_FALSE(snd.source->has_bank(kBank));  // but the purge drops the bank's bytes
    // The bank's bytes are already gone, but the slot still holds the bank's address, and that is
    // what this range is matched against.
    run({Command{INVALIDATE_BANK, {kBank, kBank + 1}}});
    EXPECT_EQ(snd.player_slots[5].active, 0u);

    // Starting again loads the bank and its waves anew, after the purge above.
    run({Command{START_SEQ, {6, g, 0, kBank}}});
    const uint32_t wave_at = kArc + 64;
    ASSERT_TRUE(snd.source->has_wave(wave_at));
    // The range begins 4 bytes into the wave, so touching any part of a wave is enough to drop it.
    // The archive's own entry stays.
    run({Command{INVALIDATE_WAVE, {wave_at + 4, wave_at + 5}}});
    EXPECT_FALSE(snd.source->has_wave(wave_at));
    EXPECT_TRUE(snd.source->has_archive(kArc));
    EXPECT_TRUE(snd.driver().players[6]);  // a running player keeps what it holds
}

TEST_F(Snd7Fixture, SharedWorkBlock) {
    const uint32_t g = load_sequence(test::Seq().note(60, 100, 50).wait(100));
    run({Command{SHARED_WORK, {kShared}}, Command{START_SEQ, {1, g, 0, kBank}},
         Command{PLAYER_LOCAL_VAR, {1, 2, 0xBEEF}}, Command{PLAYER_GLOBAL_VAR, {15, 0x1234}},
         Command{SETUP_CHANNEL_PCM, {(1u << 16) | 5, kPcm, 1, 0}}, Command{START_TIMER, {1u << 5}}});
    snd.driver().driver_frame();  // player 1 ticks and its note takes channel 4
    // Filled beforehand, so the zero found afterwards must have been written by update_shared.
    ram.write(kShared + 10, 0xFFFF, 2);
    snd.update_shared(ram);
    EXPECT_EQ(ram.u32(kShared), 1u);  // one list so far
    EXPECT_EQ(ram.u32(kShared + 4), 1u << 1);
    // Bit 4 is the sequence's note and bit 5 the direct channel: both kinds of playback share one
    // mask.
    EXPECT_EQ(ram.u16(kShared + 8), (1u << 4) | (1u << 5));
    EXPECT_EQ(ram.u16(kShared + 10), 0u);
    // Player records of 36 bytes begin at +32, with 16 two-byte variables followed by the tick
    // count. Player 1's variable 2 is therefore at 32 + 36 + 4 and its tick count at 32 + 36 + 32.
    // The global variables come after 16 records, at 32 + 16 x 36 = 608.
    EXPECT_EQ(ram.u16(kShared + 32 + 36 + 4), 0xBEEF);
    EXPECT_EQ(ram.u16(kShared + 32 + 36), 0xFFFF);  // locals start at -1
    EXPECT_EQ(ram.u32(kShared + 64 + 36), 1u);      // tick count
    EXPECT_EQ(ram.u16(kShared + 608 + 30), 0x1234);
    EXPECT_EQ(ram.u16(kShared + 608), 0xFFFF);
    EXPECT_EQ(ram.u32(kShared + 32), 0u);  // player 0 holds nothing: not written
}

TEST_F(Snd7Fixture, DriverInfoNumbersTracksUpToThirtyTwo) {
    test::Seq all;
    // FE FF FF opens all 16 tracks. C7 00 turns off the wait after a note, so both notes sound
    // together and track 0 holds two channels.
    all.raw({0xFE, 0xFF, 0xFF}).raw({0xC7, 0x00}).note(60, 100, 50).note(60, 100, 50).wait(100);
    const uint32_t g = load_sequence(all);
    // Three players with 16 tracks each want 48 track records, but the block numbers only 32.
    run({Command{START_SEQ, {0, g, 0, kBank}}, Command{START_SEQ, {1, g, 0, kBank}},
         Command{START_SEQ, {2, g, 0, kBank}}, Command{LOCK_CHANNEL, {0x8000}}});
    snd.driver().driver_frame();
    const uint32_t x = 0x02320000;
    run({Command{READ_DRIVER_INFO, {x}}});
    // 16 channel records of 84 bytes fill the block up to 0x540, and 16 player records of 36 bytes
    // reach 0x780, where the 64-byte track records start.
    for (uint32_t c = 0; c < 16; ++c) EXPECT_EQ(ram.u8(x + 84 * c), c);
    for (uint32_t p = 0; p < 4; ++p) {
        // Player 2 still counts as active although no track numbers are left for it; its 16
        // entries below are all 0xFF.
        EXPECT_EQ(ram.u8(x + 0x540 + 36 * p), p < 3 ? 1 : 0);
        EXPECT_EQ(ram.u8(x + 0x540 + 36 * p + 1), p);
        for (uint32_t k = 0; k < 16; ++k)
            EXPECT_EQ(ram.u8(x + 0x540 + 36 * p + 8 + k), p < 2 ? 16 * p + k : 0xFF) << p << " " << k;
    }
    // Player 0's track 0 holds two channels, newest first, chained through +80.
    const auto& t = *snd.driver().players[0]->tracks[0];
    ASSERT_EQ(t.channels.size(), 2u);
    // The pointers in the block are built on the driver's own base address and do not point into
    // the copy at x.
    const uint32_t first = snd7::kChannelPointerBase + 84 * t.channels[0];
    const uint32_t second = snd7::kChannelPointerBase + 84 * t.channels[1];
    EXPECT_EQ(ram.u32(x + 0x780 + 0x3C), first);
    EXPECT_EQ(ram.u32(x + 84 * t.channels[0] + 80), second);
    EXPECT_EQ(ram.u32(x + 84 * t.channels[1] + 80), 0u);
    EXPECT_EQ(ram.u32(x + 0x780 + 64 + 0x3C), 0u);  // track 1 plays nothing
    EXPECT_EQ(ram.u8(x + 0x780 + 4), 127);
    EXPECT_EQ(ram.u8(x + 0x780 + 7), 2);
    EXPECT_EQ(ram.u32(x + 0x11C0), 0x03800000u);
    EXPECT_EQ(ram.u32(x + 0x11C4), 0x8000u);
}

TEST_F(Snd7Fixture, MasterVolumeAndChannelCommands) {
    run({Command{MASTER_VOLUME, {200}}});
    // 200 is held at full level, 1.0, and not scaled past it.
    EXPECT_EQ(snd.master_volume, 1.0f);
    run({Command{MASTER_VOLUME, {0}}});
    EXPECT_EQ(snd.master_volume, 0.0f);
    // Each packed field gets its own value, so a wrong shift or mask shows up in the checks below.
    // The first argument holds the channel in its low half and the timer in its high half; the
    // third holds length, volume divider and volume; the fourth holds loop start, pan, format and
    // loop mode. The second record names channel 16, one past the last.
    run({Command{SETUP_CHANNEL_PCM, {(0x1234u << 16) | 3, kPcm, (0x55u << 24) | (2u << 22) | 0x3FFFFF,
                                     (2u << 26) | (1u << 24) | (0x60u << 16) | 0x0102}},
         Command{SETUP_CHANNEL_PCM, {(1u << 16) | 16, kPcm, 0, 0}}});
    const auto& c = snd.direct_channels[3];
    EXPECT_EQ(c.timer, 0x1234);
    EXPECT_EQ(c.source, kPcm);
    EXPECT_EQ(c.length, 0x3FFFFFu);
    EXPECT_EQ(c.volume_divider, 2);
    EXPECT_EQ(c.volume, 0x55);
    EXPECT_EQ(c.loop_start, 0x0102u);
    EXPECT_EQ(c.pan, 0x60);
    EXPECT_EQ(c.format, 1);
    EXPECT_EQ(c.loop_mode, 2);
    EXPECT_TRUE(c.set_up);
    EXPECT_FALSE(c.running);
    // The mask 0b1001 selects channels 0 and 3. The values again carry extra high bits that must
    // be cut: 0x10077 to 0x77, 0x17F to 0x7F, 0x103 to 3 and 0x120 to 0x20.
    run({Command{CHANNEL_TIMER, {0b1001, 0x10077}}, Command{CHANNEL_VOLUME, {0b1000, 0x17F, 0x103}},
         Command{CHANNEL_PAN, {0b1000, 0x120}}, Command{START_TIMER, {0b1001}}});
    EXPECT_EQ(c.timer, 0x77);
    EXPECT_EQ(c.volume, 0x7F);
    EXPECT_EQ(c.volume_divider, 3);
    EXPECT_EQ(c.pan, 0x20);
    EXPECT_TRUE(c.running);
    EXPECT_FALSE(snd.direct_channels[0].running);  // never set up
    // The timer is stored even in a channel that was not set up; only starting it is refused.
    EXPECT_EQ(snd.direct_channels[0].timer, 0x77);
    run({Command{STOP_TIMER, {0b1000}}});
    EXPECT_FALSE(c.running);
}

TEST_F(Snd7Fixture, RenderToCountsFramesAndCarriesTheFraction) {
    snd.set_output(std::make_shared<AudioQueue>(), 32768);
    snd.render_to(ram, 5000);
    EXPECT_EQ(snd.output_queue->size(), 0u);  // the first call only sets the start
    // One second of ticks in eight calls (each below the queue's quarter-second bound).
    size_t frames = 0;
    for (uint64_t k = 1; k <= 8; ++k) {
        // A tick is 64 cycles of the 33513982 Hz clock, so 523656 ticks are 2 cycles more than a
        // second. Those 2 cycles are 2 / 33513982 x 32768 = 0.00196 frames, the fraction checked
        // below. Losing the fraction between calls would make the total come out short.
        snd.render_to(ram, 5000 + 523656 * k / 8);
        frames += take_output().size() / 2;
    }
    EXPECT_EQ(frames, 32768u);
    EXPECT_NEAR(snd.sample_fraction, 0.00196, 0.0001);
    snd.render_to(ram, 5000 + 523656);  // not later: nothing
    snd.render_to(ram, 4000);
    EXPECT_EQ(*snd.last_rendered_tick, 5000u + 523656);
    const double before = snd.sample_fraction;
    snd.render_to(ram, 5000 + 523657);
    // One tick is 64 / 33513982 x 32768 = 0.0626 frames: too little for a sample, but it must be
    // kept for the next call.
    EXPECT_NEAR(snd.sample_fraction - before, 0.0626, 0.0001);
    EXPECT_EQ(snd.output_queue->size(), 0u);
}

TEST_F(Snd7Fixture, QueueKeepsTheNewestQuarterSecond) {
    auto q = std::make_shared<AudioQueue>();
    // 16384 values are 8192 stereo frames, a quarter of a second at 32768 Hz, so the queue is
    // exactly full.
    q->samples.assign(16384, 9.0f);
    snd.set_output(q, 32768);
    snd.render_to(ram, 0);
    snd.render_to(ram, 100);  // about 6 frames of silence
    // The new frames push as many of the oldest values out at the front, so the size stays the
    // same.
    EXPECT_EQ(q->size(), 16384u);
    EXPECT_EQ(q->samples.back(), 0.0f);
    EXPECT_EQ(q->samples.front(), 9.0f);
    // Without a queue the samples go nowhere but time still moves.
    Snd7 quiet;
    quiet.render_to(ram, 0);
    quiet.render_to(ram, 1000);
    EXPECT_EQ(*quiet.last_rendered_tick, 1000u);
}

// Direct channels at a rate where one tick is 32 frames and timer 1 steps one sample per frame.
struct DirectFixture : Snd7Fixture {
    void SetUp() override {
        // Half of the 33513982 Hz clock. A tick of 64 clock cycles is then 32 output frames.
        snd.set_output(std::make_shared<AudioQueue>(), 16756991);
        // Fixes the starting tick, so that the first play renders exactly the ticks it asks for.
        snd.render_to(ram, tick);
    }
    // Left-channel samples, scaled back to 16-bit values, for `ticks` ticks of output.
    std::vector<int> play(uint32_t format, uint32_t loop_mode, uint32_t loop_start, uint32_t length, uint64_t ticks) {
        // Volume 127 with divider 0, and pan 0, which is fully left. The samples arrive at their
        // full value on the left and the right side must be silent, so multiplying by 32768 gives
        // back the 16-bit value.
        run({Command{SETUP_CHANNEL_PCM, {(1u << 16) | 2, kPcm, (127u << 24) | length,
                                         (loop_mode << 26) | (format << 24) | loop_start}},
             Command{START_TIMER, {1u << 2}}});
        // The fixture's own tick moves on, so a second play in the same test continues from where
        // this one ended.
        tick += ticks;
        snd.render_to(ram, tick);
        std::vector<int> left;
        const auto out = take_output();
        for (size_t i = 0; i < out.size(); i += 2) {
            EXPECT_EQ(out[i + 1], 0.0f);
            left.push_back(int(std::lround(out[i] * 32768.0f)));
        }
        return left;
    }
};

TEST_F(DirectFixture, Pcm16RepeatLoop) {
    for (uint32_t i = 0; i < 12; ++i) ram.write(kPcm + 2 * i, 100 * i, 2);
    // Loop start and length are counted in 32-bit words, two samples each here: 2 words give
    // sample 4, and 4 more words give the end at sample 12.
    const auto got = play(1, 1, 2, 4, 1);
    ASSERT_EQ(got.size(), 32u);
    // Starts one step in, plays to sample 11, then 4..11 over and over.
    std::vector<int> want;
    for (int i = 1; i < 12; ++i) want.push_back(100 * i);
    while (want.size() < 32)
        for (int i = 4; i < 12 && want.size() < 32; ++i) want.push_back(100 * i);
    EXPECT_EQ(got, want);
}

TEST_F(DirectFixture, Pcm8OneShotStopsAndLeavesTheSharedBits) {
    run({Command{SHARED_WORK, {kShared}}});
    for (uint32_t i = 0; i < 8; ++i) ram.set_u8(kPcm + i, uint8_t(i + 1));
    // One word before the loop and one word of loop are 8 samples. The first is stepped over, so 7
    // are heard, each 8-bit value times 256, and the rest is silence.
    const auto got = play(0, 2, 1, 1, 1);  // 8 samples in all
    std::vector<int> want{512, 768, 1024, 1280, 1536, 1792, 2048};
    want.resize(32, 0);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(snd.direct_channels[2].running);
    snd.update_shared(ram);
    EXPECT_EQ(ram.u16(kShared + 8), 0u);
}

TEST_F(DirectFixture, ManualModePlaysOnPastTheEnd) {
    for (uint32_t i = 0; i < 40; ++i) ram.write(kPcm + 2 * i, i, 2);
    const auto got = play(1, 0, 0, 2, 1);  // 4 samples of loop, but it plays on
    // Frame 31 plays sample 32, far behind the 4 samples that were set up.
    EXPECT_EQ(got.back(), 32);
    EXPECT_TRUE(snd.direct_channels[2].running);
}

TEST_F(DirectFixture, AdpcmLoopRestoresTheSavedState) {
    // Header (predictor 1000, index 0), then small steps up: each sample differs from the last.
    test::ByteVec data = test::adpcm(1000, 0, std::vector<uint8_t>(24, 0x3));
    ram.put(kPcm, data);
    // Loop start 2 words (sample 8 after the header word), 1 word of loop: samples 8..15 repeat.
    const auto got = play(2, 1, 2, 1, 1);
    ASSERT_EQ(got.size(), 32u);
    // Frame f plays sample f + 1, so sample 8 is at index 7.
    std::vector<int> first_pass(got.begin() + 7, got.begin() + 15);  // samples 8..15
    // ADPCM samples are differences from the one before. Without restoring the predictor and index
    // saved at the loop start, the second pass would go on rising from the end of the first.
    for (size_t i = 15; i + 8 <= got.size(); i += 8)
        EXPECT_EQ(std::vector<int>(got.begin() + long(i), got.begin() + long(i) + 8), first_pass) << i;
    // The signal does change inside the loop, so the equal passes above are not just a flat line.
    EXPECT_NE(got[7], got[14]);
    // The decoder's first sample comes from the header predictor.
    EXPECT_GT(got[0], 1000);
}

TEST_F(DirectFixture, EveryFormatRepeatsItsLoop) {
    // One word holds four 8-bit samples, two 16-bit samples or eight ADPCM samples. A loop start
    // of 2 words is therefore sample 8, 4 or 16, and for format 2 it is (2 - 1) x 8 = 8 because
    // the header word holds no samples.
    struct Case {
        uint32_t format;
        uint64_t loop_start, loop_len;  // in samples, for loop start 2 words and length 1 word
        std::vector<int> first;         // the first 20 frames exactly
    };
    // IMA-ADPCM counts the header as the loop start's first word (format 2), format 3 does not.
    const Case cases[] = {
        {0, 8, 4, {512, 768, 1024, 1280, 1536, 1792, 2048, 2304, 2560, 2816, 3072, 2304, 2560, 2816, 3072, 2304,
                   2560, 2816, 3072, 2304}},
        {1, 4, 2, {200, 300, 400, 500, 600, 500, 600, 500, 600, 500, 600, 500, 600, 500, 600, 500, 600, 500, 600, 500}},
        {2, 8, 8, {1008, 1012, 1016, 1020, 1024, 1028, 1032, 1036, 1040, 1044, 1048, 1052, 1056, 1060, 1064, 1036,
                   1040, 1044, 1048, 1052}},
        {3, 16, 8, {1008, 1012, 1016, 1020, 1024, 1028, 1032, 1036, 1040, 1044, 1048, 1052, 1056, 1060, 1064, 1068,
                    1072, 1076, 1080, 1084}},
    };
    for (const auto& c : cases) {
        test::ByteVec data;
        if (c.format == 0)
            for (int i = 0; i < 16; ++i) data.push_back(uint8_t(i + 1));
        else if (c.format == 1)
            for (int i = 0; i < 16; ++i) bytes::put16(data, uint16_t(100 * (i + 1)));
        else
            data = test::adpcm(1000, 0, std::vector<uint8_t>(48, 0x3));
        ram.put(kPcm, data);
        const auto got = play(c.format, 1, 2, 1, 2);
        ASSERT_EQ(got.size(), 64u);
        EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 20), c.first) << "format " << c.format;
        const uint64_t end = c.loop_start + c.loop_len;
        std::map<uint64_t, int> first_value;
        for (size_t f = 0; f < got.size(); ++f) {
            uint64_t i = f + 1;  // the channel starts one step in
            // Folds a position past the end back into the loop. For format 0 the end is 12, so
            // frame 11 asks for sample 12 and gets 8 + (12 - 8) % 4 = 8, the value 2304.
            if (i >= end) i = c.loop_start + (i - c.loop_start) % c.loop_len;
            // emplace keeps the value heard first at a sample position; each later pass over that
            // position must match it.
            auto [it, fresh] = first_value.emplace(i, got[f]);
            EXPECT_EQ(got[f], it->second) << "format " << c.format << " frame " << f;
            // Until the end is first reached, neighbouring frames must differ, since a constant
            // output would also pass the repeat check.
            if (f > 0 && f + 1 < end) {
                EXPECT_NE(got[f], got[f - 1]) << "format " << c.format;
            }
        }
        if (c.format < 2) {
            // The data counts up from 1, so sample n holds n + 1: format 0 loops to 9 x 256,
            // format 1 to 500.
            EXPECT_EQ(first_value[c.loop_start], c.format == 0 ? int(c.loop_start + 1) << 8 : 100 * int(c.loop_start + 1));
        }
    }
}

TEST_F(Snd7Fixture, AlarmsFireInTickOrder) {
    std::vector<std::pair<uint32_t, uint64_t>> fired;  // word, rendered tick at the call
    auto fire = [&](uint32_t word) { fired.emplace_back(word, *snd.last_rendered_tick); };
    snd.render_to(ram, tick);
    // The arguments are alarm, delay, period and a value for the callback. Alarm 3 is set up
    // before alarm 2 with the same delay, so the order of firing cannot come from the order of
    // set-up. START_TIMER takes the alarms as a mask in its third argument, here 0, 2 and 3.
    run({Command{SETUP_ALARM, {0, 0, 0, 0x1AB}}, Command{SETUP_ALARM, {3, 5, 0, 7}}, Command{SETUP_ALARM, {2, 5, 0, 6}},
         Command{SETUP_ALARM, {8, 1, 1, 1}}, Command{START_TIMER, {0, 0, 0b1101}}});
    snd.advance(ram, tick, fire);
    EXPECT_TRUE(fired.empty());  // delay 0 fires one tick later, not at once
    snd.advance(ram, tick + 1, fire);
    ASSERT_EQ(fired.size(), 1u);
    // The word holds the alarm number in its low byte and the low byte of the value above it, so
    // 0x1AB arrives as 0xAB.
    EXPECT_EQ(fired[0], (std::pair<uint32_t, uint64_t>{0 | (0xAB << 8), tick + 1}));
    snd.advance(ram, tick + 100, fire);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[1].first, 2u | (6 << 8));  // same tick: lower number first
    EXPECT_EQ(fired[2].first, 3u | (7 << 8));
    // advance goes on to tick + 100, but the output has only reached the alarm's own tick when the
    // callback runs. Commands issued by the callback thus take effect at the right place in the
    // sound.
    EXPECT_EQ(fired[1].second, tick + 5);
    EXPECT_FALSE(snd.alarms[0].enabled);  // period 0: once
    snd.advance(ram, tick + 1000, fire);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(*snd.last_rendered_tick, tick + 1000);
}

TEST_F(Snd7Fixture, OverduePeriodicAlarmCatchesUp) {
    std::vector<uint64_t> at;
    snd.render_to(ram, tick);
    run({Command{SETUP_ALARM, {5, 10, 10, 0}}, Command{START_TIMER, {0, 0, 1u << 5}}});
    // 45 ticks in one call cover four periods. Each is fired at its own tick, and the next one is
    // left waiting at tick + 50.
    snd.advance(ram, tick + 10 + 35, [&](uint32_t) { at.push_back(*snd.last_rendered_tick); });
    EXPECT_EQ(at, (std::vector<uint64_t>{tick + 10, tick + 20, tick + 30, tick + 40}));
    EXPECT_EQ(snd.alarms[5].fire_tick, tick + 50);
    // A callback that stops the alarm (as the game's handler may) is honoured at once.
    run({Command{SETUP_ALARM, {1, 1, 1, 0}}, Command{START_TIMER, {0, 0, 1u << 1}}, Command{STOP_TIMER, {0, 0, 1u << 5}}});
    int calls = 0;
    snd.advance(ram, tick + 100, [&](uint32_t) {
        ++calls;
        // This calls process from inside advance, so advance has to look at the alarm again after
        // each callback. With a period of 1 the alarm would otherwise keep firing up to tick +
        // 100.
        run({Command{STOP_TIMER, {0, 0, 1u << 1}}});
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(Snd7Fixture, SequencePlaysWavesIntoTheQueue) {
    const uint32_t g = load_sequence(test::Seq().note(60, 127, 100).wait(100));
    snd.set_output(std::make_shared<AudioQueue>(), 32768);
    // Sets the starting tick before the sequence starts; without it the call below would only set
    // the start and render nothing.
    snd.render_to(ram, tick);
    run({Command{START_SEQ, {0, g, 0, kBank}}});
    // 8753 ticks are about 1/60 of a second, some 547 frames, well below the queue's limit.
    snd.render_to(ram, tick + 8753);
    const auto out = take_output();
    ASSERT_FALSE(out.empty());
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::abs(v));
    // 0x4040 is about 0.502 of full scale, so the bounds accept a clearly audible wave that has
    // lost some level on its way to either side.
    EXPECT_GT(peak, 0.1f);  // 0x4040 samples at full level, centred
    EXPECT_LT(peak, 0.5f);
}

}  // namespace
}  // namespace vl
