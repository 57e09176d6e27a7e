#pragma once
// Another user who puts a link at a name and takes it away again, over and over, in a process of his own:
// the race of someone who plants a link between a program's look at a name and its use of it.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vl::test {

class LinkRacer {
public:
    // Runs as `uid` (only the administrator can start one) a loop that makes the link `at` to `to` and
    // removes it. Stopped and waited for by the destructor.
    LinkRacer(const std::filesystem::path& at, const std::filesystem::path& to, uid_t uid);
    ~LinkRacer();
    LinkRacer(const LinkRacer&) = delete;
    LinkRacer& operator=(const LinkRacer&) = delete;
    bool running() const { return pid_ > 0; }
    // Why it does not run.
    const std::string& why() const { return why_; }

private:
    void stop();

    pid_t pid_ = -1;
    std::string why_;
};

}  // namespace vl::test
