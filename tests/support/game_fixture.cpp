#include "support/game_fixture.hpp"

#include "common/error.hpp"

namespace vl::test {

Machine open_machine(GameFolder& folder, const ImageBuilder& image,
                     const std::function<void(GameFolder&)>& prepare) {
    folder.static_image(image.base(), image.image());
    if (prepare) prepare(folder);
    auto rom = Rom::open(folder.content());
    if (!rom) broken_invariant("game fixture: " + rom.error().message);
    return Machine(std::move(*rom));
}

GameFixture::GameFixture(const ImageBuilder& image, const std::function<void(GameFolder&)>& prepare)
    : folder(), game(open_machine(folder, image, prepare)) {}

}  // namespace vl::test
