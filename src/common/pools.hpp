#pragma once
// Data-parallel pools. The global pool is oneTBB's default arena; named pools are arenas of their own
// whose worker threads carry the pool's name.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vl::pools {

class Pool {
public:
    // A pool of `threads` workers (at least 1) named "<name> <index>".
    Pool(std::string name, int threads);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int threads() const;
    // Runs f(i) for i in [0, n) on this pool's workers and returns when all are done.
    void parallel_for(size_t n, const std::function<void(size_t)>& f);
    // Runs f on this pool (the caller waits).
    void run(const std::function<void()>& f);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs f(i) for i in [0, n) on the pool of the caller: inside a named pool's work it stays there,
// elsewhere it uses the global pool.
void parallel_for(size_t n, const std::function<void(size_t)>& f);

// Runs a and b at once on the pool of the caller and returns when both are done.
void parallel_pair(const std::function<void()>& a, const std::function<void()>& b);

// Runs f so that a thread of this pool that waits inside f takes only work that f itself started. Work
// done under a lock goes through here: a waiting worker can then never pick up an outer job that needs
// the same lock.
void isolate(const std::function<void()>& f);

}  // namespace vl::pools
