// The geometry engine on its own: command packing, ports, matrices, stacks, swap and state listing.

#include <gtest/gtest.h>

#include <vector>

#include "gfx/gx.hpp"

namespace {

using vl::Gx;
using vl::gx::Matrix;

constexpr uint32_t one = 4096;  // 1.0 in 20.12 fixed point

void feed(Gx& g, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) g.fifo(w);
}

// Only the three scale entries change; m[3][3] stays 1, as it does after a scale command.
Matrix scaled_identity(double k) {
    Matrix m = vl::gx::identity();
    for (int i = 0; i < 3; ++i) m[i][i] = k;
    return m;
}

// A command word holds up to four ids, lowest byte first. Ids queue in cmd and words collect in
// params until the front command has all it needs, so the same word can be a command or a
// parameter depending on what is pending.
TEST(GxFifo, PackedCommandsRunInOrderOnceTheirParametersArrive) {
    Gx g;
    g.fifo(0);  // nothing pending: ignored
    EXPECT_TRUE(g.cmd.empty());

    // 0x16 waits for 16 words, then 0x00 and 0x15 run straight after it.
    g.fifo(0x00150016);
    ASSERT_EQ(g.cmd, (std::vector<uint8_t>{0x16, 0x00, 0x15}));
    g.fifo(0x00000010);  // would be "mode" if it were read as a command
    EXPECT_EQ(g.params.size(), 1u);
    // Fifteen more words complete the 4x4 load. The last one puts 3 in the corner, so the
    // projection can only equal identity if 0x15 ran after the load and not before it.
    for (int i = 1; i < 16; ++i) g.fifo(i == 15 ? 3 * one : one);
    EXPECT_TRUE(g.cmd.empty());
    EXPECT_TRUE(g.params.empty());
    EXPECT_EQ(g.proj, vl::gx::identity());  // loaded, then reset by 0x15

    // A zero byte below the highest one stays as command 0; the parameterless ids all run at once.
    g.fifo(0x10);
    g.fifo(1);
    g.fifo(0x1B);
    feed(g, {2 * one, 2 * one, 2 * one});
    ASSERT_EQ(g.pos, scaled_identity(2));
    // The bytes are 0x00, 0x15 and two empty high ones. The low zero must not end the word early,
    // or the reset would be lost and pos would keep its scale of 2.
    g.fifo(0x00001500);
    EXPECT_TRUE(g.cmd.empty());
    EXPECT_EQ(g.pos, vl::gx::identity());
}

// A port write carries one parameter for the command named by its id, so a three-word scale needs
// three writes. Each case first selects the position matrix, then interrupts or completes such a
// sequence; port_open must be false once the last command has all its words.
TEST(GxPort, PortsRunAtOnceStayOpenOrRestart) {
    struct Case {
        const char* name;
        // The steps capture nothing, so the lambdas convert to plain function pointers.
        void (*steps)(Gx&);
        Matrix pos;
    };
    const std::vector<Case> cases = {
        {"identity port runs at once and keeps a half-fed scale open",
         [](Gx& g) {
             g.exec(0x10, std::vector<uint32_t>{1});
             g.port(0x1B, 2 * one);
             // The reset ignores its data word. Had it closed the open scale, the two writes after
             // it would start a new one and leave it a word short.
             g.port(0x15, 0xDEADBEEF);
             g.port(0x1B, 2 * one);
             g.port(0x1B, 2 * one);
         },
         scaled_identity(2)},
        {"a FIFO word discards the half-fed port command and is read as commands",
         [](Gx& g) {
             g.exec(0x10, std::vector<uint32_t>{1});
             g.port(0x1B, 2 * one);
             g.port(0x1B, 2 * one);
             // Taken as the third scale parameter, this word would finish the old command and
             // scale z by 0x1B / 4096.
             g.fifo(0x1B);
             feed(g, {3 * one, 3 * one, 3 * one});
         },
         scaled_identity(3)},
        {"a different port command restarts",
         [](Gx& g) {
             g.exec(0x10, std::vector<uint32_t>{1});
             g.port(0x1B, 5 * one);
             // The single word given to the scale is dropped, so no factor of 5 reaches the
             // result.
             g.port(0x1C, one);
             g.port(0x1C, 2 * one);
             g.port(0x1C, 3 * one);
         },
         [] {
             Matrix m = vl::gx::identity();
             // Row 3 holds the translation, since vectors are rows multiplied from the left.
             m[3][0] = 1, m[3][1] = 2, m[3][2] = 3;
             return m;
         }()},
        {"the address form of the command id uses its low byte",
         [](Gx& g) {
             g.exec(0x10, std::vector<uint32_t>{1});
             g.port(0x0100011B, 4 * one);
             g.port(0x0100011B, 4 * one);
             g.port(0x0100011B, 4 * one);
         },
         scaled_identity(4)},
    };
    for (const Case& c : cases) {
        Gx g;
        c.steps(g);
        EXPECT_EQ(g.pos, c.pos) << c.name;
        EXPECT_FALSE(g.port_open) << c.name;
    }
}

// Mode 0 selects the projection, 1 the position, 2 position and vector together, and 3 the texture
// matrix. Each pass uses a fresh Gx and checks all four matrices, so a write to the wrong one
// shows as well as a missing one.
TEST(GxMatrix, ModesRouteLoadsMultipliesAndScales) {
    Matrix t = vl::gx::identity();
    t[3][0] = 1;
    struct Case {
        uint32_t mode;
        bool proj, pos, vec, tex;
    };
    for (const Case c : {Case{0, true, false, false, false}, Case{1, false, true, false, false},
                         Case{2, false, true, true, false}, Case{3, false, false, false, true}}) {
        Gx g;
        g.exec(0x10, std::vector<uint32_t>{c.mode});
        g.exec(0x1C, std::vector<uint32_t>{one, 0, 0});
        EXPECT_EQ(g.proj == t, c.proj) << c.mode;
        EXPECT_EQ(g.pos == t, c.pos) << c.mode;
        EXPECT_EQ(g.vec == t, c.vec) << c.mode;
        EXPECT_EQ(g.tex == t, c.tex) << c.mode;

        // Scale in mode 2 leaves the vector matrix alone; translation then scale composes as S x T.
        g.exec(0x1B, std::vector<uint32_t>{2 * one, 2 * one, 2 * one});
        // S x T keeps the translation at 1, while T x S would have doubled it to 2.
        if (c.mode == 2) {
            EXPECT_EQ(g.vec, t);
            Matrix st = scaled_identity(2);
            st[3][0] = 1;
            EXPECT_EQ(g.pos, st);
        }
    }

    // Loads route like multiplies: identity, 4x4 and 4x3 in mode 2 set the vector matrix as well.
    for (const uint8_t load : {uint8_t(0x15), uint8_t(0x16), uint8_t(0x17)}) {
        std::vector<uint32_t> params;
        Matrix want = vl::gx::identity();
        if (load != 0x15) {
            // Parameters come row by row. The 4x3 form leaves out the last column, which the load
            // has to fill with 0, 0, 0, 1 to match the wanted matrix.
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < (load == 0x16 ? 4 : 3); ++col) params.push_back(r == col || (r == 3 && col == 0) ? one : 0);
            want[3][0] = 1;
        }
        for (const Case c : {Case{0, true, false, false, false}, Case{1, false, true, false, false},
                             Case{2, false, true, true, false}, Case{3, false, false, false, true}}) {
            Gx g;
            // Starting from 3 instead of the default identity makes an identity load visible, and
            // shows that a load replaces the old matrix and does not multiply it.
            g.proj = g.pos = g.vec = g.tex = scaled_identity(3);
            g.exec(0x10, std::vector<uint32_t>{c.mode});
            g.exec(load, params);
            EXPECT_EQ(g.proj == want, c.proj) << int(load) << " mode " << c.mode;
            EXPECT_EQ(g.pos == want, c.pos) << int(load) << " mode " << c.mode;
            EXPECT_EQ(g.vec == want, c.vec) << int(load) << " mode " << c.mode;
            EXPECT_EQ(g.tex == want, c.tex) << int(load) << " mode " << c.mode;
        }
    }

    // The new matrix multiplies from the left: load A, multiply by B gives B x A.
    Gx g;
    g.exec(0x10, std::vector<uint32_t>{1});
    std::vector<uint32_t> a(12, 0), b(9, 0);
    a[0] = one, a[4] = one, a[8] = one, a[9] = 2 * one;  // translate x by 2
    b[1] = one, b[3] = one, b[8] = one;                  // swap x and y
    g.exec(0x17, a);
    g.exec(0x1A, b);
    // The point (1, 0, 0) swaps to (0, 1, 0), then moves to (2, 1, 0). The other order would move
    // it to (3, 0, 0) first and end at (0, 3, 0).
    const auto p = vl::gx::apply({1, 0, 0, 1}, g.pos);
    EXPECT_EQ(p, (vl::gx::Vec4{2, 1, 0, 1}));  // swapped first, then translated
    EXPECT_EQ(vl::gx::mul(g.pos, vl::gx::identity()), g.pos);
}

TEST(GxStack, PushPopStoreRestoreAndOverflow) {
    Gx g;
    g.exec(0x10, std::vector<uint32_t>{2});
    // Pushes fill slots 0 to 30 and leave sp at 31, the highest value it can take; reaching it is
    // not yet an overflow.
    for (int i = 0; i < 31; ++i) g.exec(0x11, {});
    EXPECT_EQ(g.sp, 31u);
    EXPECT_FALSE(g.overflow);
    g.exec(0x1B, std::vector<uint32_t>{2 * one, one, one});
    g.exec(0x11, {});  // 32nd push: flag rises, slot 31 overwritten, sp stays
    EXPECT_TRUE(g.overflow);
    EXPECT_EQ(g.sp, 31u);
    EXPECT_EQ(g.pos_stack[31][0][0], 2.0);

    struct Pop {
        uint64_t from;
        uint32_t bits;
        uint64_t sp;
        bool overflow;
    };
    // The pop count is a signed 6-bit number subtracted from sp, so 0x3F is -1 and moves sp up.
    // Results outside 0 to 31 are clamped and raise the flag: 5 - 6 gives -1, which becomes 0 with
    // overflow.
    for (const Pop c : {Pop{31, 0x3F, 31, true},  // -1 from 31: 32, clamped
                        Pop{5, 0x02, 3, false}, Pop{5, 0x05, 0, false}, Pop{5, 0x06, 0, true},
                        Pop{0, 0x20, 31, true},   // -32
                        Pop{3, 0x3E, 5, false}}) {  // -2
        Gx h;
        h.exec(0x10, std::vector<uint32_t>{1});
        h.sp = c.from;
        // The marks go into the slot where sp ends up, because a pop moves sp first and reads
        // afterwards. The vector matrix comes back too, even though mode 1 is selected.
        h.pos_stack[c.sp][1][1] = 7;
        h.vec_stack[c.sp][2][2] = 9;
        h.exec(0x12, std::vector<uint32_t>{c.bits});
        EXPECT_EQ(h.sp, c.sp) << c.from << " " << c.bits;
        EXPECT_EQ(h.overflow, c.overflow) << c.from << " " << c.bits;
        EXPECT_EQ(h.pos[1][1], 7.0);
        EXPECT_EQ(h.vec[2][2], 9.0);
    }

    // Store and restore by slot leave sp alone; projection and texture have one slot each.
    Gx h;
    h.exec(0x10, std::vector<uint32_t>{1});
    h.exec(0x1B, std::vector<uint32_t>{3 * one, one, one});
    // The slot number keeps its low five bits: 37 is 32 + 5.
    h.exec(0x13, std::vector<uint32_t>{37});  // slot 5
    h.exec(0x15, {});
    h.exec(0x14, std::vector<uint32_t>{5});
    EXPECT_EQ(h.pos[0][0], 3.0);
    EXPECT_EQ(h.sp, 0u);
    for (uint32_t mode : {0u, 3u}) {
        h.exec(0x10, std::vector<uint32_t>{mode});
        h.exec(0x1B, std::vector<uint32_t>{5 * one, one, one});
        h.exec(0x11, {});
        h.exec(0x15, {});
        // The count is ignored here. In mode 1 or 2, -1 from sp 0 would step to slot 1, but these
        // modes reload their one slot and touch neither sp nor the flag.
        h.exec(0x12, std::vector<uint32_t>{0x3F});
        Matrix& m = mode == 0 ? h.proj : h.tex;
        EXPECT_EQ(m[0][0], 5.0) << mode;
        EXPECT_EQ(h.sp, 0u);
        EXPECT_FALSE(h.overflow);
    }
}

TEST(GxSwap, SwapHandsOverPolygonsViewportAndParameter) {
    Gx g;
    EXPECT_TRUE(g.box_result);
    EXPECT_EQ(g.viewport, (std::array<uint32_t, 4>{0, 0, 255, 191}));
    g.fifo(0x50);
    g.fifo(3);
    EXPECT_TRUE(g.frame.polys.empty());
    EXPECT_EQ(g.swap_count, 1u);
    EXPECT_EQ(g.frame.swap_param, 3u);

    // The corners are packed lowest byte first: 0x10, 0x20, 0x3F, 0x7F.
    g.exec(0x60, std::vector<uint32_t>{0x7F3F2010});
    // The attribute only takes effect at the next begin command, so it has to come before 0x40.
    g.exec(0x29, std::vector<uint32_t>{0xC0});
    g.exec(0x40, std::vector<uint32_t>{0});
    g.exec(0x24, std::vector<uint32_t>{0});
    g.exec(0x24, std::vector<uint32_t>{1});
    g.exec(0x24, std::vector<uint32_t>{2});
    g.exec(0x24, std::vector<uint32_t>{3});  // waits in the buffer across the swap
    g.exec(0x50, std::vector<uint32_t>{0});
    ASSERT_EQ(g.frame.polys.size(), 1u);
    EXPECT_EQ(g.frame.viewport, (std::array<uint32_t, 4>{0x10, 0x20, 0x3F, 0x7F}));
    EXPECT_TRUE(g.polys.empty());
    // The swap takes finished polygons only. The fourth vertex stays buffered and can still start
    // the next triangle.
    EXPECT_EQ(g.vertices.size(), 1u);
    EXPECT_EQ(g.swap_count, 2u);
}

TEST(GxSwap, PendingPolygonsAreCappedWhenNoSwapComes) {
    Gx g;
    g.exec(0x40, std::vector<uint32_t>{0});
    // Enough vertices for two triangles more than the cap; those two are dropped. The count is a
    // multiple of three, so no vertex is left over to disturb the last check.
    for (size_t i = 0; i < vl::gx::max_pending_polys * 3 + 6; ++i) g.exec(0x24, std::vector<uint32_t>{0});
    EXPECT_EQ(g.polys.size(), vl::gx::max_pending_polys);
    g.exec(0x50, std::vector<uint32_t>{0});
    EXPECT_EQ(g.frame.polys.size(), vl::gx::max_pending_polys);
    // No new begin command is needed: the triangle primitive carries over the swap.
    g.exec(0x24, std::vector<uint32_t>{0});
    g.exec(0x24, std::vector<uint32_t>{0});
    g.exec(0x24, std::vector<uint32_t>{0});
    EXPECT_EQ(g.polys.size(), 1u);  // the cap counts pending polygons only
}

TEST(GxState, ListingNamesEveryMatrixInOrder) {
    Gx g;
    g.exec(0x10, std::vector<uint32_t>{2});
    // Pushing before the translation gives sp a value different from the mode; the later store
    // into slot 31 then marks the last entries of the listing.
    g.exec(0x11, {});
    g.exec(0x1C, std::vector<uint32_t>{one, 2 * one, 3 * one});
    g.exec(0x13, std::vector<uint32_t>{31});
    const auto s = g.state();
    // Two scalars, five matrices of 16 values, and 32 stack slots with a position and a vector
    // matrix each: 2 + 80 + 32 x 32 = 1106.
    ASSERT_EQ(s.size(), 1106u);
    EXPECT_EQ(s[0], (std::pair<std::string, double>{"mode", 2}));
    EXPECT_EQ(s[1], (std::pair<std::string, double>{"sp", 1}));
    EXPECT_EQ(s[2].first, "proj[0][0]");
    EXPECT_EQ(s[2 + 32 + 12].first, "pos[3][0]");
    EXPECT_EQ(s[2 + 32 + 13].second, 2.0);
    EXPECT_EQ(s[2 + 48 + 12].first, "vec.translation[0]");
    EXPECT_EQ(s[2 + 48 + 12].second, 1.0);
    EXPECT_EQ(s[2 + 80].first, "pos_stack0[0][0]");
    EXPECT_EQ(s[2 + 80 + 16 + 15].first, "vec_stack0.translation[3]");
    EXPECT_EQ(s.back().first, "vec_stack31.translation[3]");
    EXPECT_EQ(s[s.size() - 4].second, 1.0);  // vec_stack31 row 3, column 0
}

}  // namespace
