// How a test's screens reach the terminal: each one in a single write, sent when the
// program waits for a key. The terminal here is a packet socket, which keeps every
// write the program makes a message of its own, so that the writes can be counted.
#include "banks/banks.hpp"
#include "console_fixture.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_display.hpp"
#include "testrun/run.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kvizor::testrun {
namespace {

class ScreenWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);  // a write after the test's end of the socket is closed
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0);
        terminal_ = platform::Terminal::Adopt(fds_[0]);
    }
    void TearDown() override
    {
        if (fds_[1] >= 0) close(fds_[1]);
        if (program_.joinable()) program_.join();
        terminal_.reset();
    }

    void Start()
    {
        program_ = std::thread([this] {
            platform::TerminalDisplay display(*terminal_, 25, 80);
            platform::TerminalKeyboard keyboard(*terminal_);
            NotingSpeaker speaker;
            FakeHost host;
            TestConsole console(display, keyboard, speaker, host);
            RunTest(console, banks::kTest10);
        });
    }

    // Each byte a message of its own, as the program reads one byte at a time.
    void Type(std::string_view keys)
    {
        for (const char c : keys) ASSERT_EQ(send(fds_[1], &c, 1, 0), 1);
    }

    // The writes that arrive until one ends with `last`, by polling with a deadline.
    std::vector<std::string> WritesUntil(std::string_view last)
    {
        std::vector<std::string> writes;
        for (int waits = 0; waits < 100 && (writes.empty() || !writes.back().ends_with(last));) {
            pollfd p{fds_[1], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                ++waits;
                continue;
            }
            char buffer[65536];
            const ssize_t n = recv(fds_[1], buffer, sizeof buffer, 0);
            if (n <= 0) break;
            writes.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return writes;
    }

    int fds_[2] = {-1, -1};
    std::unique_ptr<platform::Terminal> terminal_;
    std::thread program_;
};

const std::string kPrompt = "Введите номер правильного ответа: N=";
const std::string kGoOn = "Для перехода к следующему вопросу введите число 1.\r\n";

TEST_F(ScreenWrites, EveryQuestionScreenAndEveryEchoIsOneWrite)
{
    Start();
    const auto first = WritesUntil(kPrompt);
    ASSERT_EQ(first.size(), 1u) << "the first screen came in " << first.size() << " writes";
    EXPECT_NE(first[0].find("Тест по информатике. Алгоритмы."), std::string::npos);
    EXPECT_NE(first[0].find("Вопрос №1."), std::string::npos);

    Type("2");
    EXPECT_EQ(WritesUntil("2"), std::vector<std::string>{"2"});
    Type("\r");
    const auto feedback = WritesUntil(kGoOn);
    ASSERT_EQ(feedback.size(), 1u);
    EXPECT_NE(feedback[0].find("Вы совершенно правы!"), std::string::npos);

    Type("1");
    EXPECT_EQ(WritesUntil("1"), std::vector<std::string>{"1"});
    Type("\r");
    const auto second = WritesUntil(kPrompt);
    ASSERT_EQ(second.size(), 1u) << "the second screen came in " << second.size() << " writes";
    EXPECT_NE(second[0].find("Вопрос №2."), std::string::npos);
}

TEST_F(ScreenWrites, KeysTypedAheadAreTakenWithoutSendingAPartOfTheScreen)
{
    // The answer and the number to go on typed before the first screen is drawn: the
    // first screen, the echoes, the feedback and the second screen go out together
    // when the program waits for the next answer.
    Type("2 1\r");
    Start();
    const auto writes = WritesUntil(kPrompt);
    ASSERT_FALSE(writes.empty());
    std::string all;
    for (const auto& w : writes) all += w;
    EXPECT_NE(all.find("Вопрос №2."), std::string::npos);
    EXPECT_EQ(writes.size(), 1u);
}

}  // namespace
}  // namespace kvizor::testrun
