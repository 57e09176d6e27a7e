/*
 * Runs work on TBB arenas: a pool's calls enter its own arena, while the free functions stay in
 * the one the calling thread is in. An observer tied to each pool's arena names its worker threads
 * as they enter.
 */
#include "common/pools.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

namespace vl::pools {

namespace {

class Namer : public tbb::task_scheduler_observer {
public:
    Namer(tbb::task_arena& arena, std::string name) : tbb::task_scheduler_observer(arena), name_(std::move(name)) {
        observe(true);
    }
    // Observation ends before name_ and next_ are destroyed, since entering threads use them.
    ~Namer() override { observe(false); }

    void on_scheduler_entry(bool worker) override {
        // A caller that joins through execute also enters here; it keeps its own name.
        if (!worker) return;
        // One flag per thread, not per pool: a worker that moves to another arena keeps its first
        // name.
        thread_local bool named = false;
        if (named) return;
        named = true;
        // Linux limits thread names to 15 bytes.
        std::string n = fmt::format("{} {}", name_, next_.fetch_add(1));
        // A longer name would be refused whole; the cut loses the index first.
        if (n.size() > 15) n.resize(15);
        pthread_setname_np(pthread_self(), n.c_str());
    }

private:
    std::string name_;
    std::atomic<int> next_{0};
};

}  // namespace

// The observer is built on the arena, so the arena is declared first and destroyed last.
struct Pool::Impl {
    tbb::task_arena arena;
    Namer namer;
    Impl(const std::string& name, int threads) : arena(std::max(1, threads)), namer(arena, name) {}
};

Pool::Pool(std::string name, int threads) : impl_(std::make_unique<Impl>(name, threads)) {}
Pool::~Pool() = default;

int Pool::threads() const { return impl_->arena.max_concurrency(); }

void Pool::parallel_for(size_t n, const std::function<void(size_t)>& f) {
    impl_->arena.execute([&] { tbb::parallel_for(size_t(0), n, [&](size_t i) { f(i); }); });
}

void Pool::run(const std::function<void()>& f) { impl_->arena.execute(f); }

void parallel_for(size_t n, const std::function<void(size_t)>& f) {
    // tbb::parallel_for runs in the arena the caller is in: a named pool's, or the default (global) one.
    tbb::parallel_for(size_t(0), n, [&](size_t i) { f(i); });
}

void parallel_pair(const std::function<void()>& a, const std::function<void()>& b) {
    tbb::parallel_invoke([&] { a(); }, [&] { b(); });
}

void isolate(const std::function<void()>& f) { tbb::this_task_arena::isolate([&] { f(); }); }

}  // namespace vl::pools
