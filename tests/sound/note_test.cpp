/*
 * Checks how note_on picks a channel for a note and fills it from the bank's region and the
 * track's settings. The fixture starts a player but runs no driver frame, so the sequence never
 * advances and channels keep the state that a note or the test itself gave them. Tests set track
 * or channel fields, start a note, then read back the channel and the track's wait and portamento
 * state. Channels stay taken from one note to the next within a test, so the order of the calls
 * matters.
 */
#include <gtest/gtest.h>

#include "sound/driver.hpp"
#include "sound/note.hpp"
#include "support/sound_data.hpp"

namespace vl {
namespace {

using test::region;

// Both values serve as keys into the fake source's bank and wave tables.
constexpr uint32_t kBank = 0x02100000;
constexpr uint32_t kArc = 0x02200000;

// A driver whose player 0 holds a sequence with tracks 0 and 1 over a bank of:
// 0 wave (archive link 0, wave 0), 1 square (duty 5), 2 noise, 3 wave in a missing archive,
// 4 wave whose release is 0xFF, 5 a kind that plays nothing.
struct NoteFixture : ::testing::Test {
    std::shared_ptr<test::FakeSource> src = std::make_shared<test::FakeSource>();
    // Built from src, so it must stay declared after it: members are initialised in declaration
    // order.
    snd::Driver d{src, 32768};

    void SetUp() override {
        snd::WaveArcLinks links{};
        links[0] = kArc;
        // A program number is an index into this list. Program 3 names archive link 2, which is
        // left unset above, so its wave can't be found.
        src->banks[kBank] = {test::bank_of({region(1, 0, 60, 120, 60, 100, 40, 80), region(2, 13), region(3),
                                            region(4, 0, 60, 127, 127, 127, 127, 64, 2),
                                            region(1, 0, 60, 127, 127, 127, 0xFF), region(6)}),
                             links};
        src->waves[{kArc, 0}] = test::flat_wave(64, 1000);
        // 0xFE with mask 0x0003 creates tracks 0 and 1 when the player starts; without it track(1)
        // would dereference null.
        auto data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xFE, 0x03, 0x00, 0xFF});
        ASSERT_TRUE(d.start_player(0, data, 0, kBank, false));
        // Track 1 exists but would not play until a sequence command opened it, and no command
        // runs here.
        d.players[0]->tracks[1]->playing = true;
    }
    snd::Track& track(uint32_t k = 0) { return *d.players[0]->tracks[k]; }
    // Plays one note of `program` on track k and returns the channel it took, or -1.
    int play(uint16_t program, uint8_t key = 60, int32_t length = 10, uint32_t k = 0) {
        track(k).program = program;
        const uint8_t velocity = ++serial;  // marks the channel this note sets up
        snd::note_on(d, 0, k, key, velocity, length);
        if (track(k).channels.empty()) return -1;
        // A new note goes to the front of the list. If the note failed, the front is still an
        // older channel, whose velocity differs from this serial, so the result is -1.
        const uint8_t c = track(k).channels.front();
        return d.channels[c].velocity == velocity && d.channels[c].active ? c : -1;
    }
    uint8_t serial = 0;
};

// Idle channels have a lower priority than the 128 a note gets here, so each of the sixteen notes
// takes a fresh channel and the results spell out the whole search order.
TEST_F(NoteFixture, WaveNotesVisitChannelsInSearchOrder) {
    std::vector<int> got;
    for (int i = 0; i < 16; ++i) got.push_back(play(0));
    EXPECT_EQ(got, (std::vector<int>{4, 5, 6, 7, 2, 0, 3, 1, 8, 9, 10, 11, 14, 12, 15, 13}));
    const snd::Chan& c = d.channels[4];
    EXPECT_TRUE(c.active);
    EXPECT_EQ(c.kind, snd::ChanKind::Wave);
    EXPECT_EQ(c.owner, (snd::ChanOwner{0, 0}));
    EXPECT_EQ(c.priority, 128);  // track 64 + player 64
    // The region's pan of 80 is stored relative to the centre: 80 - 64 = 16.
    EXPECT_EQ(c.instrument_pan, 16);
    EXPECT_EQ(c.attack_rate, snd::attack_rate(120));
    EXPECT_EQ(c.decay_rate, snd::envelope_rate(60));
    EXPECT_EQ(c.sustain, 100);
    EXPECT_EQ(c.release_rate, snd::envelope_rate(40));
    EXPECT_EQ(c.note_counter, 10);
    EXPECT_EQ(c.envelope_level, -92544);
}

TEST_F(NoteFixture, SquareAndNoiseUseTheirOwnChannels) {
    std::vector<int> square;
    for (int i = 0; i < 7; ++i) square.push_back(play(1));
    // The seventh note finds all six channels at its own priority of 128. Equal priority may be
    // taken, and the tie goes back to the first in order, 8.
    EXPECT_EQ(square, (std::vector<int>{8, 9, 10, 11, 12, 13, 8}));
    EXPECT_EQ(d.channels[9].kind, snd::ChanKind::Square);
    EXPECT_EQ(d.channels[9].duty, 5);
    EXPECT_EQ(d.channels[9].timer, 8006);
    std::vector<int> noise;
    for (int i = 0; i < 3; ++i) noise.push_back(play(2));
    EXPECT_EQ(noise, (std::vector<int>{14, 15, 14}));
    EXPECT_EQ(d.channels[15].kind, snd::ChanKind::Noise);

    d.locked_channels = 1u << 14;
    d.channels[15].priority = 0;
    EXPECT_EQ(play(2), 15);
    EXPECT_EQ(play(2), 15);  // never the locked 14
    // With 14 locked and 15 masked out for this track, noise has no channel left.
    track().allowed_channels = uint16_t(~(1u << 15));
    EXPECT_EQ(play(2), -1);
}

TEST_F(NoteFixture, PriorityGainAndStealing) {
    for (auto& c : d.channels) {
        c.active = true;
        c.priority = 64;
        c.gain = 0.5f;
    }
    d.channels[9].gain = 0.25f;
    d.channels[3].gain = 0.25f;
    // The note's total is 0 + 64 = 64, equal to every channel, so gain decides. Channels 3 and 9
    // share the lowest, and the wave order reaches 3 before 9.
    track().priority = 0;
    EXPECT_EQ(play(0), 3);  // lowest gain, first of the two in search order

    d.channels[3].priority = 64;
    d.players[0]->priority = 63;
    EXPECT_EQ(play(0), -1);  // total 63 is below every channel

    // A channel taken from another track leaves that track's list.
    d.players[0]->priority = 64;
    for (auto& c : d.channels) c.priority = 200;
    d.channels[7].priority = 100;
    track(1).priority = 200;
    EXPECT_EQ(play(0, 60, 10, 1), 7);
    EXPECT_EQ(track(1).channels, std::vector<uint8_t>{7});
    // The last note gave channel 7 a new priority. At 100 it is again the only one within reach of
    // track 0's 100 + 64 = 164, as the others stand at 200.
    d.channels[7].priority = 100;
    track(0).priority = 100;
    EXPECT_EQ(play(0, 62, 10, 0), 7);
    EXPECT_TRUE(track(1).channels.empty());
    EXPECT_EQ(d.channels[7].owner, (snd::ChanOwner{0, 0}));
}

TEST_F(NoteFixture, NotesThatSoundNothing) {
    struct Case {
        uint16_t program;
        bool channel_reset;  // the chosen channel was taken before the wave lookup failed
    };
    const Case cases[] = {{3, true}, {5, false}, {99, false}};
    for (const auto& c : cases) {
        // Channel 4 comes first in the wave order and has the default priority, so a wave note
        // picks it even though it is active. Whether it stays active shows how far note_on got.
        d.channels[4] = snd::Chan{};
        d.channels[4].active = true;
        d.channels[4].key = 99;
        EXPECT_EQ(play(c.program), -1) << c.program;
        EXPECT_EQ(d.channels[4].active, !c.channel_reset) << c.program;
        // A note that makes no sound still moves the portamento key and sets the wait, so the
        // track's timing does not shift.
        EXPECT_EQ(track().portamento_key, 60);
        EXPECT_EQ(track().wait, 10);
    }
}

TEST_F(NoteFixture, MutedTrackKeepsTimingOnly) {
    track().mute = true;
    track().portamento_key = 10;
    EXPECT_EQ(play(0, 70, 0), -1);
    EXPECT_EQ(track().portamento_key, 70);
    EXPECT_EQ(track().wait, 0);
    EXPECT_TRUE(track().wait_for_channels);  // length 0 waits for the channels
    for (const auto& c : d.channels) EXPECT_FALSE(c.active);

    track().mute = false;
    // With note wait off, a note of length 5 leaves the wait at 0 and the track goes straight on.
    track().note_wait = false;
    track().wait_for_channels = false;
    play(0, 70, 5);
    EXPECT_EQ(track().wait, 0);
    EXPECT_FALSE(track().wait_for_channels);
}

TEST(NoteRates, Conversions) {
    // Up to 108 the expected attack is 255 - r, as in 255 - 108 = 147; 200, above the range, gives
    // 0 like 127.
    const std::pair<uint8_t, uint8_t> attack[] = {{127, 0}, {0, 255}, {108, 147}, {109, 143}, {110, 137}, {126, 1}, {200, 0}};
    for (auto [r, want] : attack) EXPECT_EQ(snd::attack_rate(r), want) << int(r);
    // Below 50 the values follow 2 * r + 1, so 49 gives 99. From 50 to 125 they follow 0x1E00 /
    // (126 - r), so 50 gives 7680 / 76 = 101. 126 and 127 have values of their own.
    const std::pair<uint8_t, uint16_t> rate[] = {{127, 0xFFFF}, {126, 0x3C00}, {49, 99}, {50, 101}, {0, 1}, {125, 0x1E00}};
    for (auto [r, want] : rate) EXPECT_EQ(snd::envelope_rate(r), want) << int(r);
}

TEST_F(NoteFixture, ReleaseOfFFHoldsTheNote) {
    const int c = play(4, 60, 10);
    ASSERT_GE(c, 0);
    // The counter is -1 despite the length of 10, and the release rate is the one envelope_rate
    // gives for 0. A length of 0 also yields -1, as the last check shows.
    EXPECT_EQ(d.channels[size_t(c)].note_counter, -1);
    EXPECT_EQ(d.channels[size_t(c)].release_rate, 1);
    EXPECT_EQ(d.channels[size_t(play(0, 60, 0))].note_counter, -1);
}

TEST_F(NoteFixture, OverridesAndPortamentoSweep) {
    track().attack = 127;
    track().release = 126;
    track().portamento = true;
    track().portamento_key = 60;
    const int c = play(0, 64, 30);
    const snd::Chan& ch = d.channels[size_t(c)];
    EXPECT_EQ(ch.attack_rate, 0);
    EXPECT_EQ(ch.release_rate, 0x3C00);
    EXPECT_EQ(ch.decay_rate, snd::envelope_rate(60));  // no override
    // The slide starts at the old key, 64 units per semitone: (60 - 64) * 64 = -256. With a
    // portamento time of 0 it lasts as long as the note.
    EXPECT_EQ(ch.sweep_start, -256);
    EXPECT_EQ(ch.sweep_length, 30);
    EXPECT_FALSE(ch.sweep_per_frame);
    EXPECT_EQ(track().portamento_key, 64);

    track().portamento_time = 8;
    // The previous note moved this key to 64; unless it is set back there is no distance to slide.
    track().portamento_key = 60;
    track().sweep_pitch = 0;
    const int c2 = play(0, 64, 0);
    // A non-zero time sets the length from the distance and the time squared, 16384 >> 11 = 8,
    // whatever the note's length.
    EXPECT_EQ(d.channels[size_t(c2)].sweep_length, (256 * 8 * 8) >> 11);
    EXPECT_TRUE(d.channels[size_t(c2)].sweep_per_frame);

    track().portamento = false;
    track().portamento_time = 0;
    track().sweep_pitch = -100;
    // With portamento off only the track's own sweep pitch remains, and the negative length
    // becomes the largest 32-bit sweep length.
    const int c3 = play(0, 64, -5);
    EXPECT_EQ(d.channels[size_t(c3)].sweep_start, -100);
    EXPECT_EQ(d.channels[size_t(c3)].sweep_length, 0x7FFFFFFF);
}

TEST_F(NoteFixture, TieRetunesTheNewestChannel) {
    track().tie = true;
    const int c = play(0, 60, 10);
    // Values a fresh note would not have, so the checks below can tell a retuned channel from a
    // restarted one: key and velocity change, while counter, envelope and kind stay.
    d.channels[size_t(c)].note_counter = 4;
    d.channels[size_t(c)].envelope_level = -500;
    track().program = 1;  // ignored while tied
    snd::note_on(d, 0, 0, 67, 90, 20);
    EXPECT_EQ(track().channels.size(), 1u);
    const snd::Chan& ch = d.channels[size_t(c)];
    EXPECT_EQ(ch.key, 67);
    EXPECT_EQ(ch.velocity, 90);
    EXPECT_EQ(ch.note_counter, 4);
    EXPECT_EQ(ch.envelope_level, -500);
    EXPECT_EQ(ch.kind, snd::ChanKind::Wave);
}

}  // namespace
}  // namespace vl
