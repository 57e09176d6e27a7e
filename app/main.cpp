// The desktop shell. Until the window, audio and set-up are built, the program says so and exits.

#include <cstdio>

int main(int argc, char** argv) {
    std::fprintf(stderr,
                 "Velmora+: the engine library is built, but the desktop shell (window, set-up, audio) is not "
                 "yet; there is nothing to run.\n");
    return 1;
}
