// A terminal as a script, for unit tests of the keyboard and of the queries that read
// answers through it: bytes that arrive, pauses measured against the waits asked for,
// signals that end a wait, a hang-up, and answers that come only once asked.
#pragma once

#include "terminal/byte_source.hpp"
#include "terminal/signals.hpp"

#include <csignal>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kvizor::platform {

class ScriptedBytes final : public ByteSource {
public:
    // Bytes that arrive at once.
    ScriptedBytes& Arrive(std::string_view bytes)
    {
        for (const char c : bytes) steps_.push_back({Kind::Byte, static_cast<unsigned char>(c)});
        return *this;
    }
    // The next byte comes this much later: a wait shorter than that times out first.
    ScriptedBytes& Delay(int ms) { return Push(Kind::Delay, ms); }
    // A signal (raised for real, so that its handler sets its flag) ends the wait.
    ScriptedBytes& Signal(int signal) { return Push(Kind::Signal, signal); }
    ScriptedBytes& HangUp() { return Push(Kind::Closed, 0); }
    // What follows comes only after the program has written its next query; until then
    // the terminal is silent.
    ScriptedBytes& AfterQuery() { return Push(Kind::Query, 0); }

    ReadStatus ReadByte(std::uint8_t& byte, int timeoutMs) override
    {
        waits.push_back(timeoutMs);
        for (;;) {
            if (steps_.empty() || (steps_.front().kind == Kind::Query && queriesAnswered_ >= queries.size()))
                return timeoutMs < 0 ? ReadStatus::Closed : ReadStatus::TimedOut;  // silent for ever
            Step& step = steps_.front();
            switch (step.kind) {
            case Kind::Byte:
                byte = static_cast<std::uint8_t>(step.value);
                steps_.pop_front();
                return ReadStatus::Byte;
            case Kind::Delay:
                if (timeoutMs >= 0 && timeoutMs < step.value) {
                    step.value -= timeoutMs;
                    return ReadStatus::TimedOut;
                }
                steps_.pop_front();
                break;
            case Kind::Signal: {
                const int signal = step.value;
                steps_.pop_front();
                std::raise(signal);
                DrainSignalWake();
                return ReadStatus::Interrupted;
            }
            case Kind::Closed: return ReadStatus::Closed;
            case Kind::Query:
                ++queriesAnswered_;
                steps_.pop_front();
                break;
            }
        }
    }

    bool InputWaiting() const override { return !steps_.empty() && steps_.front().kind == Kind::Byte; }

    void DiscardInput() override
    {
        ++discards;
        while (!steps_.empty() && steps_.front().kind == Kind::Byte) steps_.pop_front();
    }

    void Write(std::string_view bytes) override { queries.emplace_back(bytes); }

    // Answers read in blocks: the script's bytes come one at a time all the same.
    void BeginAnswers(std::uint8_t last) override
    {
        answerEnds.push_back(last);
        awaiting = true;
    }
    void EndAnswers() override { awaiting = false; }

    bool Finished() const { return steps_.empty(); }

    std::vector<int> waits;            // the time-out of every read, in order
    std::vector<std::string> queries;  // every write, in order
    int discards = 0;
    std::vector<std::uint8_t> answerEnds;  // the final byte of each round trip's last answer
    bool awaiting = false;                 // between BeginAnswers and EndAnswers

private:
    enum class Kind { Byte, Delay, Signal, Closed, Query };
    struct Step {
        Kind kind;
        int value;
    };
    ScriptedBytes& Push(Kind kind, int value)
    {
        steps_.push_back({kind, value});
        return *this;
    }

    std::deque<Step> steps_;
    std::size_t queriesAnswered_ = 0;
};

}  // namespace kvizor::platform
