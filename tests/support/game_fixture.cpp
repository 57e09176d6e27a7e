/*
 * Turns an image and a temporary folder into a running machine by writing the files first and
 * opening the folder afterwards.
 */
#include "support/game_fixture.hpp"

#include "common/error.hpp"
#include "game/assemble.hpp"

namespace vl::test {

Machine open_machine(GameFolder& folder, const ImageBuilder& image,
                     const std::function<void(GameFolder&)>& prepare) {
    folder.static_image(image.base(), image.image());
    // Runs after the image is written, so it can replace that too, and before the folder is
    // opened.
    if (prepare) prepare(folder);
    auto rom = Rom::open(folder.content());
    if (!rom) broken_invariant("game fixture: " + rom.error().message);
    return assemble::machine(std::move(*rom));
}

SmallGame::SmallGame() {
    ImageBuilder image(0x02000000, 0x100);
    image.word(0x02000010, 0x0203DAF4);
    for (uint32_t routine : {0x02034A08u, 0x02000B60u, 0x02031BA0u, 0x0203D8B0u, 0x0203D8F4u})
        image.word(routine, 0xE12FFF1E);  // bx lr
    static_image(image.base(), image.image());
}

// The folder is declared before the game and so is constructed first, as open_machine writes into
// it.
GameFixture::GameFixture(const ImageBuilder& image, const std::function<void(GameFolder&)>& prepare)
    : folder(), game(open_machine(folder, image, prepare)) {}

}  // namespace vl::test
