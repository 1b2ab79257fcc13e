// An allowance that fills at a steady rate up to a burst: of messages a page may send,
// or of bytes of keys a session's terminal may take.
#pragma once

#include <algorithm>
#include <chrono>

namespace kvizor::web {

class Allowance {
public:
    using Clock = std::chrono::steady_clock;

    // Full at the start.
    Allowance(double perSecond, double burst, Clock::time_point now)
        : perSecond_(perSecond), burst_(burst), left_(burst), at_(now)
    {}

    double Available(Clock::time_point now)
    {
        if (now > at_) {
            left_ = std::min(burst_, left_ + perSecond_ * std::chrono::duration<double>(now - at_).count());
            at_ = now;
        }
        return left_;
    }
    void Spend(double amount) { left_ -= amount; }
    // How long until amount (at most the burst) is available.
    Clock::duration Until(double amount, Clock::time_point now)
    {
        const double missing = std::min(amount, burst_) - Available(now);
        if (missing <= 0) return Clock::duration::zero();
        return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(missing / perSecond_));
    }

private:
    double perSecond_;
    double burst_;
    double left_;
    Clock::time_point at_;
};

}  // namespace kvizor::web
