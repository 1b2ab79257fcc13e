// kvizor-web as a class: a pupil's session outlives its page, every test's end is kept,
// and the teacher's page sees the sessions and the results. Through real WebSocket
// clients, the real programs behind them.
#include "web_client.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kvizor::web_test {
namespace {

namespace fs = std::filesystem;

// The prompts are matched as text on the pupil's screen. The two that end in N= stop where the
// echo of typed keys begins, so a prompt joined with keys, as in kTestPrompt + "12", checks that
// those keys stand right after it.
const std::string kTestPrompt = "Для вызова теста введите его номер N=";
const std::string kAnswerPrompt = "Введите номер правильного ответа: N=";
const std::string kNextPrompt = "Для перехода к следующему вопросу введите число 1.";
const std::string kLastPrompt = "Для выхода из программы введите число 1.";

// A plain function, so that it can be handed to WaitFor as the condition.
bool AtTestPrompt(const Client& c) { return c.ScreenContains(kTestPrompt); }

// The full stop closes the number: a search for question 1 cannot be met by a number that merely
// begins with 1.
std::string Question(int n) { return "Вопрос №" + std::to_string(n) + "."; }

// Test 10 from the launcher's prompt, answered as given, to its last prompt.
void PlayTest10(Client& pupil, const std::vector<std::string>& answers)
{
    // The pupil must stand at the launcher's prompt, or these keys go to whatever else is asking.
    // A failed ASSERT below leaves just this helper, and the calling test goes on to its own
    // waits.
    pupil.SendKeys("10\r");
    // Fewer than five answers leave the test under way: {"2", "3"} answers two questions, sends
    // the 1 that asks for the third and returns without waiting for it to be drawn. The caller
    // waits for Question(3) itself.
    for (std::size_t q = 0; q < answers.size(); ++q) {
        ASSERT_TRUE(pupil.WaitForText(Question(static_cast<int>(q) + 1))) << pupil.Screen();
        ASSERT_TRUE(pupil.WaitForText(kAnswerPrompt)) << pupil.Screen();
        pupil.SendKeys(answers[q] + "\r");
        // The fifth answer has no next question to go on to. With q = 4 the condition is 5 < 5, so
        // the helper returns straight after the Enter, and the caller waits for the score.
        if (q + 1 < 5) {
            ASSERT_TRUE(pupil.WaitForText(kNextPrompt)) << pupil.Screen();
            pupil.SendKeys("1\r");
        }
    }
}

// The lines of an HTTP answer's body, by a plain GET.
std::pair<unsigned, std::string> HttpGet(int port, const std::string& target)
{
    // /dev/tcp is a feature of bash, while popen runs sh, hence the inner bash -c. The target
    // lands in a printf format within two layers of quotes, so it must hold no percent sign,
    // quote, dollar or backslash; an ampersand is fine. The answer is read until the connection
    // closes, and timeout bounds that wait to 10 seconds.
    const std::string command = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && printf 'GET " + target +
                                " HTTP/1.0\\r\\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\\r\\n\\r\\n' >&3 && timeout 10 cat <&3";
    FILE* pipe = popen(("bash -c \"" + command + "\"").c_str(), "r");
    std::string out;
    char buffer[4096];
    // Appended by length, so a zero byte in the answer does not end it early.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    // Stays 0 when no HTTP answer came, which no expected status equals.
    unsigned status = 0;
    // "HTTP/1.1 " is nine characters long, so in "HTTP/1.1 200 OK" the three characters from
    // position 9 are 200.
    if (out.starts_with("HTTP/1.")) status = static_cast<unsigned>(std::stoul(out.substr(9, 3)));
    const auto body = out.find("\r\n\r\n");
    // The four characters skipped are the two line ends that close the headers. Without them the
    // body is given as empty.
    return {status, body == std::string::npos ? "" : out.substr(body + 4)};
}

// Drops the CR of a CR LF ending and leaves out blank lines, so "a\r\n\r\nb" gives two lines. The
// row counts in the tests below therefore hold the CSV's header and its results, and no empty last
// line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Asks the server anew at each call, so it can be polled until a row appears. The query is joined
// to the key as it stands and has to begin with an ampersand.
std::string Csv(const WebServer& server, const std::string& query = "")
{
    return HttpGet(server.port(), "/teacher/results.csv?key=" + server.teacherKey() + query).second;
}

// The form a page sends to get its session back: the resume key it was given, and how many keys it
// has sent so far. The name goes in as it stands, so it has to be form-encoded already.
Opening Returning(const std::string& resume, const std::string& name = "Pupil", std::uint64_t keys = 0)
{
    return {"own", "/session", "", true, "name=" + name + "&resume=" + resume + "&keys=" + std::to_string(keys)};
}

// Leaves a test in its third question, drops the page, and comes back with the resume key. An
// unchanged screen shows that the copy is right; an unchanged process group and a further accepted
// answer show that the same program is still running behind it.
TEST(ClassSession, APageThatComesBackWithItsKeyFindsItsTestAsItWasAndGoesOn)
{
    WebServer server;
    Client first(server, {"own", "/session", "", true, "name=%D0%98%D0%B2%D0%B0%D0%BD%D0%BE%D0%B2&class=7%D0%91"});
    ASSERT_TRUE(first.WaitFor(AtTestPrompt)) << first.Screen();
    ASSERT_TRUE(first.WaitForMessage("\"t\":\"session\"")) << server.LogText();
    const std::string resume = first.ResumeKey();
    // The key is the session's number, a dot and 32 hex digits. This is the server's first
    // session, so the number is 1, as in the log lines below.
    ASSERT_TRUE(std::regex_match(resume, std::regex("1\\.[0-9a-f]{32}"))) << resume;
    PlayTest10(first, {"2", "3"});
    // PlayTest10 returns before this question is drawn. Copying the screen without this wait could
    // catch the one before it.
    ASSERT_TRUE(first.WaitForText(Question(3))) << first.Screen();
    const std::string before = first.Screen();
    ASSERT_TRUE(server.WaitForGroups(1));
    // Kept to compare after the return: a program started afresh would have another group.
    const pid_t group = server.Groups()[0];
    first.Vanish();
    // The server must have noticed the loss before the page returns; otherwise this would be a
    // second page taking over a live session, which the next test covers.
    ASSERT_TRUE(server.WaitForLog("session 1: the page closed; it waits 120 s")) << server.LogText();

    // A reload: the same session, its screen drawn from the server's copy, its test on.
    Client again(server, Returning(resume));
    ASSERT_TRUE(again.WaitForText(Question(3))) << again.Screen();
    EXPECT_EQ(again.Screen(), before);
    EXPECT_TRUE(again.WaitForMessage("\"test\":true"));
    EXPECT_TRUE(server.WaitForLog("session 1: the page came back from 127.0.0.1:"));
    EXPECT_EQ(server.Groups(), std::vector<pid_t>{group});
    // 5 is the right answer to question 3, so the praise proves that the key reached the test that
    // was left.
    again.SendKeys("5\r");
    EXPECT_TRUE(again.WaitForText("Вы совершенно правы!")) << again.Screen();
    EXPECT_TRUE(again.WaitForText(kNextPrompt)) << again.Screen();
}

// Both pages are open at once here. The later one, with the first one's key, gets the half-typed
// prompt, and the first is closed with a reason.
TEST(ClassSession, ASecondPageTakesTheSessionAndTheFirstIsToldSo)
{
    WebServer server;
    Client first(server);
    ASSERT_TRUE(first.WaitFor(AtTestPrompt));
    ASSERT_TRUE(first.WaitForMessage("\"t\":\"session\""));
    // No Enter: the digits stay on the prompt line, where the second page must show them too.
    first.SendKeys("12");
    ASSERT_TRUE(first.WaitForText(kTestPrompt + "12"));
    Client second(server, Returning(first.ResumeKey(), "Pupil", 2));
    ASSERT_TRUE(second.WaitForText(kTestPrompt + "12")) << second.Screen();
    // The server has both keys, and says so: the second page sends nothing again.
    EXPECT_TRUE(second.WaitForMessage("\"keys\":2")) << testing::PrintToString(second.Messages());
    // 1000 is WebSocket's code for a normal closure, so the reason has to be read apart from it.
    EXPECT_EQ(first.WaitForClose(), std::optional<unsigned>(1000));
    EXPECT_EQ(first.EndedWhy(), "taken");
    EXPECT_EQ(server.Groups().size(), 1u);
}

// Tries four keys near to the right one or of the wrong form. None is refused outright: the page
// gets a new session with a key of its own, and the first session is left undisturbed.
TEST(ClassSession, AKeyThatIsNotTheSessionsOpensASessionOfItsOwn)
{
    WebServer server;
    Client first(server);
    ASSERT_TRUE(first.WaitFor(AtTestPrompt));
    ASSERT_TRUE(first.WaitForMessage("\"t\":\"session\""));
    const std::string resume = first.ResumeKey();
    std::string wrong = resume;
    // The last digit becomes another hex digit whatever it was, so the key keeps its form and
    // differs in one place.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    // In turn: a wrong last digit, a session number with no secret, the right secret under another
    // number (substr(2) drops the "1."), and no number at all.
    for (const std::string& key : {wrong, std::string("1"), std::string("99.") + resume.substr(2), std::string("x")}) {
        Client other(server, Returning(key));
        EXPECT_TRUE(other.WaitFor(AtTestPrompt)) << key;
        EXPECT_TRUE(other.WaitForMessage("\"t\":\"session\""));
        EXPECT_NE(other.ResumeKey(), resume);
        other.Close();
    }
    // The first session's program and one for each of the four keys; closing a page leaves its
    // program waiting, so the closed ones still count.
    EXPECT_EQ(server.Groups().size(), 5u);
    EXPECT_EQ(first.EndedWhy(), "");
}

// Plays one test to the end and breaks off a second in the same session, then reads both rows
// back.
TEST(ClassResults, EveryTestsEndIsKeptAndListedInTheCsv)
{
    WebServer server;
    // The form-encoded name holds a comma and quotation marks, so that the CSV has to put the
    // field in quotes and double the marks inside, as the row below expects.
    Client pupil(server, {"own", "/session", "", true, "name=Smith%2C+%22Jo%22&class=7b"});
    ASSERT_TRUE(pupil.WaitFor(AtTestPrompt));
    PlayTest10(pupil, {"2", "3", "5", "1", "4"});
    ASSERT_TRUE(pupil.WaitForText("Ваша оценка ОТЛИЧНО.")) << pupil.Screen();
    // Kept before the score was on the screen.
    const auto rows = Lines(Csv(server));
    // The header and one result.
    ASSERT_EQ(rows.size(), 2u) << Csv(server);
    EXPECT_TRUE(rows[0].starts_with("pupil,class,test,score,grade,ended,answers,outcome,")) << rows[0];
    EXPECT_TRUE(rows[1].starts_with("\"Smith, \"\"Jo\"\"\",7b,10,5,ОТЛИЧНО,")) << rows[1];
    EXPECT_NE(rows[1].find(",\"2,3,5,1,4\",finished,"), std::string::npos) << rows[1];
    ASSERT_TRUE(pupil.WaitForText(kLastPrompt)) << pupil.Screen();
    // Leaves the finished test for the launcher, where the second one is begun.
    pupil.SendKeys("1\r");
    ASSERT_TRUE(pupil.WaitFor(AtTestPrompt));

    // A break, and a test left by the page for good: each kept as what it was.
    pupil.SendKeys("10\r");
    ASSERT_TRUE(pupil.WaitForText(kAnswerPrompt));
    pupil.SendKeys("3\r");
    ASSERT_TRUE(pupil.WaitForText(kNextPrompt));
    // This byte breaks the test off; the ^C on the screen shows that it was taken.
    pupil.SendKeys("\x1c");
    ASSERT_TRUE(pupil.WaitForText("^C")) << pupil.Screen();
    // Polled, since the row need not be there as soon as ^C is. Three lines are the header, the
    // finished test and the broken one.
    EXPECT_TRUE(PollUntil([&] { return Lines(Csv(server)).size() == 3; }));
    // Score and grade are empty for a test without a result, which leaves three commas in a row
    // after the 10.
    EXPECT_NE(Lines(Csv(server))[2].find(",10,,,"), std::string::npos) << Csv(server);
    EXPECT_NE(Lines(Csv(server))[2].find(",3,break,"), std::string::npos) << Csv(server);

    // Only the class asked for.
    EXPECT_EQ(Lines(Csv(server, "&class=7b")).size(), 3u);
    // No pupil of this class has a result, so the header stands alone.
    EXPECT_EQ(Lines(Csv(server, "&class=8a")).size(), 1u);
}

// Kills the server once the score is seen, then starts another on the same folder. The row can be
// found there only if it was stored by the time the score was shown.
TEST(ClassResults, AResultOnThePupilsScreenOutlivesAKillOfTheServer)
{
    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    const std::string data = fs::temp_directory_path() / ("kvizor-web-kill-" + std::to_string(getpid()));
    fs::create_directories(data);
    // The server may run as another user, who has to be able to pass through this folder to reach
    // its own below.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const std::string folder = data + "/data";
    {
        WebServer server({"--data", folder});
        Client pupil(server);
        ASSERT_TRUE(pupil.WaitFor(AtTestPrompt));
        // Against the right answers 2, 3, 5, 1, 4 the last two agree, hence S=2.
        PlayTest10(pupil, {"1", "1", "1", "1", "4"});
        ASSERT_TRUE(pupil.WaitForText("S=2")) << pupil.Screen();
        server.Kill();
    }
    WebServer again({"--data", folder});
    const auto rows = Lines(Csv(again));
    ASSERT_EQ(rows.size(), 2u) << Csv(again);
    EXPECT_NE(rows[1].find(",10,2,НЕУДОВЛЕТВОРИТЕЛЬНО,"), std::string::npos) << rows[1];
    // Taken by remove_all in place of throwing, so a failed clean-up does not fail the test.
    std::error_code ignored;
    fs::remove_all(data, ignored);
}

// kvizor-web with a launcher of the test's own beside it: a script, in a folder that
// the server's user (nobody, when the tests run as root) may enter.
class OwnLauncher {
public:
    // Builds a bin and share tree in a new temporary folder, with the real server program and the
    // given shell lines as its launcher. If the folder cannot be made, top_ stays empty and
    // nothing else is touched.
    explicit OwnLauncher(const std::string& script)
    {
        // A writable array, as mkdtemp puts the name it chose in place of the X's.
        char name[] = "/tmp/kvizor-web-launcher-XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        top_ = name;
        const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        // mkdtemp makes a folder for its owner alone, so it has to be opened to the server's user.
        fs::permissions(top_, readable);
        fs::create_directories(top_ / "bin");
        fs::create_directories(top_ / "share/kvizor");
        // Set outright, because the umask may have narrowed what create_directories made.
        for (const auto& folder : {top_ / "bin", top_ / "share", top_ / "share/kvizor"})
            fs::permissions(folder, readable);
        const fs::path built = fs::path(KVIZOR_WEB_PROGRAM).parent_path();
        fs::copy_file(KVIZOR_WEB_PROGRAM, top_ / "bin/kvizor-web");
        // The page's files are linked, not copied. remove_all deletes the link and leaves the
        // folder it points to.
        fs::create_directory_symlink(built.parent_path() / "share/kvizor/web", top_ / "share/kvizor/web");
        // The stream is a temporary, closed at the end of this statement, so the script is wholly
        // written before it is made executable and run.
        std::ofstream(top_ / "bin/kvizor") << "#!/bin/sh\n" << script;
        fs::permissions(top_ / "bin/kvizor", readable);
    }
    ~OwnLauncher()
    {
        std::error_code ignored;
        if (!top_.empty()) fs::remove_all(top_, ignored);
    }
    std::string program() const { return (top_ / "bin/kvizor-web").string(); }

private:
    fs::path top_;
};

// A script stands in for the launcher, so that the test decides which reports are printed. It
// takes the genuine secret from its environment.
TEST(ClassResults, AReportWithAnotherSecretIsDroppedAndNoReportReachesThePage)
{
    // The forged result comes first, with a secret of the right form that is not the
    // session's; then the genuine one.
    const OwnLauncher launcher(
        "printf '\\033]5379;test;%s;10\\a' \"$KVIZOR_REPORT\"\n"
        "printf '\\033]5379;result;0123456789abcdef0123456789abcdef;10;2,3,5,1,4;5;ОТЛИЧНО\\a'\n"
        "printf 'forged\\r\\n'\n"
        "printf '\\033]5379;result;%s;10;1,1,1,1,1;0;НЕУДОВЛЕТВОРИТЕЛЬНО\\a' \"$KVIZOR_REPORT\"\n"
        "printf 'genuine\\r\\n'\n"
        "read line\n");
    // Declared after the launcher, so it is destroyed first, before the folder it runs from is
    // removed.
    WebServer server({}, ServerStart{}, launcher.program());
    ASSERT_NE(server.port(), 0) << server.LogText();
    Client pupil(server);
    // Printed after both results, so both have been through the server by now. The script then
    // waits in read and keeps its session open.
    ASSERT_TRUE(pupil.WaitForText("genuine")) << pupil.Screen() << server.LogText();
    EXPECT_TRUE(pupil.ScreenContains("forged"));
    EXPECT_EQ(pupil.Raw().find("5379;result"), std::string::npos) << testing::PrintToString(pupil.Raw());
    EXPECT_EQ(pupil.Raw().find("5379;test"), std::string::npos);
    const auto rows = Lines(Csv(server));
    ASSERT_EQ(rows.size(), 2u) << Csv(server);
    // Score 0 is the genuine report's; the forged one claimed 5.
    EXPECT_NE(rows[1].find(",10,0,НЕУДОВЛЕТВОРИТЕЛЬНО,"), std::string::npos) << rows[1];
    EXPECT_TRUE(server.WaitForLog("session 1: dropped a report (wrong secret)")) << server.LogText();
    // The refused secret is not repeated in the log.
    EXPECT_EQ(server.LogText().find("0123456789abcdef"), std::string::npos);
}

TEST(ClassTeacher, TheTeachersPageOpensWithItsKeyAloneAndThePupilsTokenOpensNone)
{
    WebServer server;
    const int port = server.port();
    EXPECT_EQ(HttpGet(port, "/teacher?key=" + server.teacherKey()).first, 200u);
    // No key, a wrong key, and the pupils' token under either name, for the page and for the CSV
    // alike.
    const std::vector<std::string> refused = {"/teacher",
                                              "/teacher?key=wrong",
                                              "/teacher?token=" + server.token(),
                                              "/teacher?key=" + server.token(),
                                              "/teacher/results.csv",
                                              "/teacher/results.csv?key=" + server.token()};
    for (const std::string& target : refused) {
        const auto [status, body] = HttpGet(port, target);
        EXPECT_EQ(status, 403u) << target;
        EXPECT_NE(body.find("ключом учителя"), std::string::npos) << body;
    }
    // It holds the other way too: the teacher's key does not open the pupils' page.
    EXPECT_EQ(HttpGet(port, "/?key=" + server.teacherKey()).first, 403u);
    Client live(server, {"own", "/teacher/live?key=" + server.token(), "", false, ""});
    EXPECT_FALSE(live.opened());
    EXPECT_TRUE(server.WaitForLog("refused the teacher's page to 127.0.0.1:"));
    // The log tells of the refusal without the key that was tried.
    EXPECT_EQ(server.LogText().find("key=wrong"), std::string::npos);
    // The key is the server's to keep, its owner's alone.
    const fs::path file = fs::path(server.dataFolder()) / "teacher-key";
    // Compared exactly, so a read bit for the group or others fails the test.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::string kept;
    std::getline(std::ifstream(file), kept);
    EXPECT_EQ(kept, server.teacherKey());
}

// Follows two pupils from one teacher's page, then opens a second one late, and ends one pupil's
// session while the other's goes on.
TEST(ClassTeacher, TheTeacherSeesEveryPupilLiveAndEachResultAndEndsASession)
{
    WebServer server;
    Client live(server, {"own", "/teacher/live?key=" + server.teacherKey(), "", false, ""});
    ASSERT_TRUE(live.opened());
    // Waited for before the pupils join, so that this page hears of them as they come. The
    // messages are matched as raw text, so the order of their fields matters to the checks below.
    ASSERT_TRUE(live.WaitForMessage("\"t\":\"hello\""));
    Client ann(server, {"own", "/session", "", true, "name=Ann&class=7a"});
    Client bob(server, {"own", "/session", "", true, "name=Bob&class=7a"});
    ASSERT_TRUE(ann.WaitFor(AtTestPrompt) && bob.WaitFor(AtTestPrompt));
    EXPECT_TRUE(live.WaitForMessage("\"pupil\":\"Ann\",\"class\":\"7a\",\"state\":\"menu\""));
    EXPECT_TRUE(live.WaitForMessage("\"pupil\":\"Bob\""));
    // The pupil's keys show on the teacher's copy of the screen.
    ann.SendKeys("10\r");
    EXPECT_TRUE(live.WaitForMessage("\"state\":\"test\",\"mode\":80,\"server\""));
    EXPECT_TRUE(live.WaitForMessage("\"test\":10,\"question\":1"));
    EXPECT_TRUE(live.WaitForMessage("Вопрос №1."));
    // The last answer should be 4, so the score is 4 of 5 and the grade ХОРОШО.
    PlayTest10(bob, {"2", "3", "5", "1", "1"});
    EXPECT_TRUE(live.WaitForMessage("\"t\":\"result\",\"result\":{")) << testing::PrintToString(live.Messages());
    EXPECT_TRUE(live.WaitForMessage("\"pupil\":\"Bob\",\"class\":\"7a\",\"test\":10,\"answers\":[2,3,5,1,1],"
                                    "\"score\":4,\"grade\":\"ХОРОШО\",\"outcome\":\"finished\""));
    // While the score is on Bob's screen his card says how the test ended.
    EXPECT_TRUE(live.WaitForMessage("\"pupil\":\"Bob\",\"class\":\"7a\",\"state\":\"finished\""));
    EXPECT_TRUE(live.WaitForMessage("\"test\":10,\"outcome\":\"finished\",\"grade\":\"ХОРОШО\"}"));

    // A teacher's page opened later is told all there is at once.
    Client late(server, {"own", "/teacher/live?key=" + server.teacherKey(), "", false, ""});
    ASSERT_TRUE(late.WaitForMessage("\"t\":\"hello\""));
    // Bob's result came before this page was opened, so it can only be here if the server tells of
    // earlier results.
    EXPECT_TRUE(late.WaitForMessage("\"answers\":[2,3,5,1,1]"));
    EXPECT_TRUE(late.WaitForMessage("\"id\":\"1\",\"screen\":{"));

    // Ann's session was opened first, which makes it number 1; swapping the two pupils above would
    // end Bob's.
    const std::string annId = "1";
    live.SendText("end " + annId);
    EXPECT_EQ(ann.WaitForClose(), std::optional<unsigned>(1000));
    EXPECT_EQ(ann.EndedWhy(), "teacher");
    EXPECT_TRUE(live.WaitForMessage("\"t\":\"gone\",\"server\":"));
    // The test she had begun is kept as ended without a result.
    EXPECT_TRUE(PollUntil([&] { return Csv(server).find("Ann,7a,10,,,") != std::string::npos; })) << Csv(server);
    // Ending one session leaves the other's page open.
    EXPECT_EQ(bob.EndedWhy(), "");
}

}  // namespace
}  // namespace kvizor::web_test
