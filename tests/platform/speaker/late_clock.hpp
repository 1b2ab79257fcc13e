// A speaker's clock that wakes from each sleep as late as it is told, as a loaded
// machine does, and moves only when the test or a sleep moves it.
#pragma once

#include "speaker/speaker.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kvizor::platform {

class LateClock final : public SpeakerClock {
public:
    explicit LateClock(std::vector<long long> latenesses) : latenesses_(std::move(latenesses)) {}
    long long Now() override { return now_; }
    void SleepUntil(long long deadline) override
    {
        now_ = std::max(now_, deadline) + (sleeps_ < latenesses_.size() ? latenesses_[sleeps_] : 0);
        ++sleeps_;
    }
    void Work(long long nanos) { now_ += nanos; }  // the program busy between calls

private:
    long long now_ = 7'000'000'000;      // any moment of the monotonic clock
    std::vector<long long> latenesses_;  // nanoseconds, of each sleep in turn
    std::size_t sleeps_ = 0;
};

}  // namespace kvizor::platform
