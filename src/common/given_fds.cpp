#include "common/given_fds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vl::given_fds {

namespace {

// A descriptor by its number and the file it held when noted: a number closed and taken again by a file of
// the program's own is not the one the player gave.
struct Given {
    int fd;
    dev_t dev;
    ino_t ino;
};

// Read by any thread that writes a file (the game thread writes the profile).
struct Note {
    std::mutex lock;
    std::array<bool, 3> closed{};
    std::vector<Given> given;
};

Note& note() {
    static Note n;
    return n;
}

constexpr std::array<const char*, 3> stream_names = {"standard input", "standard output", "standard error"};

// How many numbers are tried when /proc cannot be read; a descriptor given above them counts as not given.
constexpr int fallback_bound = 1 << 16;

std::optional<Given> identity(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return Given{fd, st.st_dev, st.st_ino};
}

std::vector<Given> open_descriptors() {
    std::vector<Given> out;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int listing = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            int fd = -1;
            const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
            if (error != std::errc() || end != name.data() + name.size() || fd == listing) continue;
            if (const auto g = identity(fd)) out.push_back(*g);
        }
        ::closedir(dir);
        return out;
    }
    int bound = fallback_bound;
    if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(bound))
        bound = int(limit.rlim_cur);
    for (int fd = 0; fd < bound; ++fd)
        if (const auto g = identity(fd)) out.push_back(*g);
    return out;
}

}  // namespace

void take_at_start() {
    std::array<bool, 3> closed{};
    for (int fd = 0; fd < 3; ++fd) {
        closed[size_t(fd)] = ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
        // The lowest free number is taken, which is this one: those below it are open by now. Not close-on-exec,
        // so that a child started later finds its standard descriptors open too.
        if (closed[size_t(fd)]) (void)!::open("/dev/null", O_RDWR);
    }
    std::vector<Given> given = open_descriptors();
    Note& n = note();
    const std::lock_guard hold(n.lock);
    n.closed = closed;
    n.given = std::move(given);
}

Result<void> check(int fd) {
    Note& n = note();
    const std::lock_guard hold(n.lock);
    if (fd >= 0 && fd < 3 && n.closed[size_t(fd)])
        return fail(fmt::format("{} was closed when the program started; nothing is written to it",
                                stream_names[size_t(fd)]),
                    Error::Kind::Io);
    const auto now = identity(fd);
    if (!now) return fail(fmt::format("descriptor {} is not open", fd), Error::Kind::Io);
    const auto given = std::find_if(n.given.begin(), n.given.end(), [&](const Given& g) { return g.fd == fd; });
    if (given == n.given.end() || given->dev != now->dev || given->ino != now->ino)
        return fail(fmt::format("descriptor {} is one the program opened itself; it is not written through", fd),
                    Error::Kind::Io);
    return {};
}

}  // namespace vl::given_fds
