#pragma once
// The descriptors a program was given when it started, told apart from the ones it opened itself, so that a
// path such as /dev/stdout is written through only when it leads to an output the player handed over.

#include "common/error.hpp"

namespace vl::given_fds {

// Called first thing in main, before anything opens a descriptor. Opens /dev/null on each of 0, 1 and 2 that
// is closed (noted as closed at start), so that no file or connection of the program's own takes those
// numbers, then notes every open descriptor with the identity of its file. Called again, it takes a new note
// in place of the old one.
void take_at_start();

// Ok when `fd` was given at start and still is the same file; else an Io error that says why nothing is
// written through it: a standard descriptor that was closed at start, or one the program opened itself (or
// whose number it reused). Without a note no descriptor counts as given.
Result<void> check(int fd);

}  // namespace vl::given_fds
