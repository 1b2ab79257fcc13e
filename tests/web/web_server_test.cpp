// kvizor-web through real WebSocket clients on 127.0.0.1: sessions kept apart, the
// openings it refuses, the limits it keeps, and nothing left behind by a session.
#include "web_client.hpp"

#include "web/account.hpp"
#include "web/admission.hpp"
#include "web/options.hpp"
#include "web/pty_child.hpp"
#include "web/server_folder.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

namespace kvizor::web_test {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;

// The launcher shows typed keys right after this prompt, so the tests look for the prompt with the
// keys appended.
const std::string kTestPrompt = "Для вызова теста введите его номер N=";
// Shown by a running test and not by the launcher: seeing it after "10\r" proves that the test was
// started.
const std::string kAnswerPrompt = "Введите номер правильного ответа: N=";

// Has the signature Client::WaitFor takes. The tests wait for it before they type, since it shows
// that the launcher is up and reading.
bool AtTestPrompt(const Client& c) { return c.ScreenContains(kTestPrompt); }

std::string ReadAll(const fs::path& path)
{
    // Reads to the end of the stream without asking for a size, as files of /proc report 0. NUL
    // bytes are kept, which splitting an environ file needs. A file that cannot be opened gives an
    // empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned HttpStatus(int port, const std::string& target, const std::string& host = "")
{
    // Uses a connection of its own for each request. A failed connection or an unreadable answer
    // gives 0, which no expected status equals. The target is sent as written, so "/../etc/passwd"
    // reaches the server with its dots.
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code error;
    stream.expires_after(kTimeout);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
    if (error) return 0;
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    http::write(stream, request, error);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, error);
    return error ? 0 : response.result_int();
}

// The HTTP status of the answer to a WebSocket opening: 101 when it is taken.
unsigned UpgradeStatus(const WebServer& server, Opening opening)
{
    const int port = server.port();
    if (opening.token) opening.target = server.WithToken(opening.target);
    boost::asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code error;
    stream.expires_after(kTimeout);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
    if (error) return 0;
    const std::string own = "127.0.0.1:" + std::to_string(port);
    http::request<http::empty_body> request{http::verb::get, opening.target, 11};
    request.set(http::field::host, opening.host.empty() ? own : opening.host);
    if (!opening.origin.empty())
        request.set(http::field::origin, opening.origin == "own" ? "http://" + own : opening.origin);
    // These four fields make the GET a WebSocket opening. The accept value in the answer is not
    // compared with the key, since only the status matters here.
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::sec_websocket_version, "13");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    http::write(stream, request, error);
    beast::flat_buffer buffer;
    // Only the header is read: after a 101 the connection carries WebSocket frames, and waiting
    // for an HTTP body would be waiting for nothing.
    http::response_parser<http::empty_body> response;
    response.skip(true);
    http::read_header(stream, buffer, response, error);
    return error ? 0 : response.get().result_int();
}

// kvizor-web run to its end: exit status and what it wrote on standard error.
// Variables to set may come first: "NAME=VALUE --option".
std::pair<int, std::string> RunToEnd(const std::string& args)
{
    // Splits at the first "--": "A=1 --token x" becomes "A=1 timeout 20 PROGRAM --token x", so the
    // shell sets the variable for the command alone. The shell also reads the quotes, so callers
    // quote values that hold blanks.
    const auto program = args.find("--");
    // A kvizor-web that started after all is stopped, and fails the case.
    const std::string command =
        (program == std::string::npos ? args + " " : args.substr(0, program)) + "timeout 20 " + KVIZOR_WEB_PROGRAM +
        " " + (program == std::string::npos ? std::string() : args.substr(program)) + " 2>&1 >/dev/null";
    // The command's redirections are in this order for a reason: standard error goes to the pipe
    // first, and then standard output is dropped. The other way round both would be lost.
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[1024];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // The shell passes on the program's exit status. A run cut off by timeout gives 124, which
    // none of the cases expects.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Types different letters into two sessions and looks for each other's in everything the server
// sent, then in the log. The letters are chosen to be found nowhere else by chance.
TEST(WebServer, TwoSessionsAtOnceDoNotSeeEachOthersKeysAndTheLogHoldsNone)
{
    // A session outlives its page by the grace time, so one second keeps the wait for its end
    // short.
    WebServer server({"--grace", "1"});
    Client a(server);
    Client b(server);
    ASSERT_TRUE(a.opened() && b.opened());
    ASSERT_TRUE(a.WaitFor(AtTestPrompt)) << a.Screen() << server.LogText();
    ASSERT_TRUE(b.WaitFor(AtTestPrompt)) << b.Screen();
    // The log comes by the reader thread and the screen by the socket, so a prompt on the screen
    // does not mean that the line with the group has been read.
    ASSERT_TRUE(server.WaitForGroups(2));
    const auto groups = server.Groups();
    EXPECT_NE(groups[0], groups[1]);

    // The launcher's entry has room for three characters on the prompt's row.
    a.SendKeys("qzx");
    b.SendKeys("wvj");
    ASSERT_TRUE(a.WaitForText(kTestPrompt + "qzx")) << a.Screen();
    ASSERT_TRUE(b.WaitForText(kTestPrompt + "wvj")) << b.Screen();
    // Three deletes clear the entry before the test's number is typed. The literal is split
    // because "\x7f10" would be read as one long hexadecimal escape.
    a.SendKeys("\x7f\x7f\x7f"
               "10\r");
    ASSERT_TRUE(a.WaitForText(kAnswerPrompt)) << a.Screen();
    // b's screen, read on after a's test started, still holds only its own keys.
    b.SendKeys("\x7f");
    // The newline closes the row in Screen's text, so this asks that nothing follows "wv", neither
    // the erased letter nor one from the other session.
    ASSERT_TRUE(b.WaitFor([](const Client& c) { return c.ScreenContains(kTestPrompt + "wv\n"); })) << b.Screen();
    // Raw holds all that was ever sent, including what has since been overwritten on the screen.
    EXPECT_EQ(b.Raw().find("qzx"), std::string::npos);
    EXPECT_EQ(b.Raw().find("Вопрос"), std::string::npos);
    EXPECT_EQ(a.Raw().find("wvj"), std::string::npos);

    a.Close();
    b.Close();
    ASSERT_TRUE(PollUntil([&] { return !SessionAlive(groups[0]) && !SessionAlive(groups[1]); }));
    // Waiting for the end of the second session first lets the log that is searched below cover
    // the sessions' whole lives.
    ASSERT_TRUE(server.WaitForLog("session 2 ended"));
    const std::string log = server.LogText();
    EXPECT_EQ(log.find("qzx"), std::string::npos) << log;
    EXPECT_EQ(log.find("wvj"), std::string::npos) << log;
    EXPECT_NE(log.find("session 1 from 127.0.0.1:"), std::string::npos) << log;
}

// Each refused opening carries the right token, which both helpers add, so the refusal can come
// only from the Origin, the Host or the path.
TEST(WebServer, RefusesAnOpeningFromAnotherOriginOrUnderAnotherName)
{
    WebServer server;
    const std::string own = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* what;
        Opening opening;
        unsigned status;
    };
    // An Origin of "" leaves the header out altogether. The rebound name appears in both Origin
    // and Host, so the two agree with each other and still must not be taken.
    const Case cases[] = {
        {"no Origin", {""}, 403},
        {"another site's page", {"http://evil.example"}, 403},
        {"another port", {"http://127.0.0.1:1"}, 403},
        {"the loopback under a rebound name",
         {"http://evil.example:" + std::to_string(server.port()), "/session",
          "evil.example:" + std::to_string(server.port())},
         403},
        {"another place", {"own", "/other"}, 404},
    };
    for (const auto& c : cases) {
        // Tried twice: once by a bare request for the exact status, and once by the client the
        // other tests use.
        EXPECT_EQ(UpgradeStatus(server, c.opening), c.status) << c.what;
        EXPECT_FALSE(Client(server, c.opening).opened()) << c.what;
    }
    // A refusal must come before any launcher is started.
    EXPECT_TRUE(server.Groups().empty()) << server.LogText();
    EXPECT_TRUE(server.WaitForLog("a page of another origin"));
    // The server's own page still opens one.
    Client own_page(server, {"http://" + own});
    EXPECT_TRUE(own_page.opened());
    EXPECT_TRUE(own_page.WaitFor(AtTestPrompt)) << own_page.Screen();
}

// A private folder of the test's own, removed at its end.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp fills in the X's in place and makes the folder with mode 0700. On failure path_
        // stays empty, which the tests assert on before they use it.
        std::string name = (fs::temp_directory_path() / "kvizor-web-test-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) path_ = name;
    }
    ~TempFolder()
    {
        // The overload with an error code does not throw, as a destructor must not.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // A file of this folder with text and mode.
    std::string Write(const std::string& name, const std::string& text, fs::perms mode = fs::perms::owner_read) const
    {
        const fs::path file = path_ / name;
        // The temporary stream is closed at the end of this statement, so the text is written
        // before the mode changes. The default mode lets nobody write, so each name is meant to be
        // written once.
        std::ofstream(file, std::ios::binary) << text;
        fs::permissions(file, mode);
        return file.string();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Starts a server for each way of giving the token and expects the same from all of them: the page
// and the session need the token, while the page's script does not.
TEST(WebServer, WithATokenOnlyTheAddressThatHoldsItOpensThePageAndASession)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    struct Form {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    // The same token, given each way a teacher can give it.
    const Form forms[] = {
        {"--token", {"--token", "s3cret"}, {}},
        {"--token-file", {"--token-file", folder.Write("token", "s3cret\n")}, {}},
        {"--token-file without a newline", {"--token-file", folder.Write("bare", "s3cret")}, {}},
        {"the environment", {}, {"KVIZOR_WEB_TOKEN=s3cret"}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        WebServer server(form.args, form.env);
        ASSERT_NE(server.port(), 0) << server.LogText();
        // Missing and wrong tokens get the same status, so the answer does not tell them apart.
        EXPECT_EQ(HttpStatus(server.port(), "/"), 403u);
        EXPECT_EQ(HttpStatus(server.port(), "/?token=wrong"), 403u);
        EXPECT_EQ(HttpStatus(server.port(), "/?token=s3cret"), 200u);
        EXPECT_EQ(HttpStatus(server.port(), "/xterm.js"), 200u);
        EXPECT_EQ(HttpStatus(server.port(), "/../etc/passwd"), 404u);
        struct Case {
            std::string target;
            bool opens;
        };
        // Near misses as well as plain ones: an empty value, a token cut short by one letter, and
        // one with an escaped newline. The newline is dropped from the end of a token file, but it
        // must not be dropped from an address.
        const Case cases[] = {
            {"/session", false},
            {"/session?token=", false},
            {"/session?token=wrong", false},
            {"/session?token=s3cre", false},
            {"/session?token=s3cret%0A", false},
            {"/session?token=s3cret", true},
        };
        for (const auto& c : cases) {
            // The false keeps the helpers from adding the server's token to the targets that lack
            // one.
            const Opening opening("own", c.target, "", false);
            // The right token is left to the Client below, so that one opening, and no more,
            // succeeds for each server.
            if (!c.opens) {
                EXPECT_EQ(UpgradeStatus(server, opening), 403u) << c.target;
            }
            Client client(server, opening);
            EXPECT_EQ(client.opened(), c.opens) << c.target;
            if (c.opens) {
                EXPECT_TRUE(client.WaitFor(AtTestPrompt)) << client.Screen();
            }
        }
        // One session for the one good target; the refused openings started none.
        ASSERT_EQ(server.Groups().size(), 1u);
        // The token reaches no program of a session; the log holds it only in the
        // address to hand out, and never a token tried.
        EXPECT_EQ(ReadAll("/proc/" + std::to_string(server.Groups()[0]) + "/environ").find("s3cret"),
                  std::string::npos);
        // Searching for the shorter "s3cre" also finds the token that was tried one letter short.
        // A line that holds either must be exactly the line with the address.
        for (const auto& line : server.Log()) {
            if (line.find("s3cre") == std::string::npos) continue;
            EXPECT_EQ(line,
                      "kvizor-web: pupils open http://127.0.0.1:" + std::to_string(server.port()) + "/?token=s3cret");
        }
        EXPECT_EQ(server.LogText().find("wrong"), std::string::npos) << server.LogText();
        EXPECT_TRUE(server.WaitForLog("refused a session to 127.0.0.1:")) << server.LogText();
        EXPECT_TRUE(server.WaitForLog("refused the page to 127.0.0.1:")) << server.LogText();
    }
}

// Covers files, the environment and combinations. One newline at the end of a file is allowed and
// two are not, a variable that is set but empty is an error and not the same as none, and the same
// token given twice is refused even though both agree.
TEST(WebServer, ATokenGivenBadlyOrTwiceIsOneLineOnStandardErrorAndStatus2)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string good = folder.Write("good", "s3cret\n");
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    // The text in says is only the telling part of the message. Its start and its length of one
    // line are checked for all cases together below.
    const struct {
        std::string command;  // the environment, then kvizor-web's arguments
        std::string says;
    } cases[] = {
        {"--token-file " + folder.Write("empty", ""), "is empty"},
        {"--token-file " + folder.Write("newline", "\n"), "is empty"},
        {"--token-file " + folder.Write("two", "s3cret\n\n"), "must hold one token"},
        {"--token-file " + folder.Write("blank", "s3 cret\n"), "must hold one token"},
        {"--token-file " + folder.Write("long", std::string(5000, 'a')), "is too long"},
        {"--token-file " + folder.Write("group", "s3cret\n", rw | fs::perms::group_read), "chmod 600"},
        {"--token-file " + folder.Write("others", "s3cret\n", rw | fs::perms::others_read), "chmod 600"},
        {"--token-file " + folder.Write("writable", "s3cret\n", rw | fs::perms::others_write), "chmod 600"},
        {"--token-file " + folder.path().string(), "not a regular file"},
        {"--token-file " + (folder.path() / "none").string(), "No such file"},
        {"KVIZOR_WEB_TOKEN= ", "bad KVIZOR_WEB_TOKEN"},
        {"KVIZOR_WEB_TOKEN='a b' ", "bad KVIZOR_WEB_TOKEN"},
        {"KVIZOR_WEB_TOKEN=s3cret --token-file " + good, "more than once"},
        {"--token s3cret --token-file " + good, "more than once"},
        {"KVIZOR_WEB_TOKEN=s3cret --token s3cret", "more than once"},
    };
    for (const auto& c : cases) {
        // Port 0 keeps a case that started after all from colliding with another server; timeout
        // then ends it with a status other than 2.
        const auto [status, said] = RunToEnd(c.command + " --listen 127.0.0.1:0");
        EXPECT_EQ(status, 2) << c.command;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.command << ": " << said;
        EXPECT_TRUE(said.starts_with("kvizor-web: ")) << said;
        // Exactly one newline: neither a usage text nor a second message may follow.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// A line of /proc/PID/status after its name, e.g. the four ids of "Uid:".
std::string StatusLine(pid_t pid, const std::string& name)
{
    std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) {
            // The kernel puts a tab after the colon. "Uid:\t65534\t..." gives "65534\t...", and a
            // Groups line without groups gives an empty string.
            const auto value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    // A marker rather than an empty string, so that a process that is gone is not taken for one
    // without groups.
    return "(no " + name + ")";
}

std::string FourTimes(unsigned id)
{
    // The kernel separates the four ids by tabs: 65534 gives 65534 four times with a tab between.
    const std::string one = std::to_string(id);
    return one + "\t" + one + "\t" + one + "\t" + one;
}

// Supplementary groups for this process, and so for the servers it starts, while it lives.
class ExtraGroups {
public:
    explicit ExtraGroups(std::vector<gid_t> groups)
    {
        // The first call, with size 0, only counts the groups; the second fills them in and trims
        // the list to what was returned. max turns an error's -1 into an empty list.
        saved_.resize(static_cast<std::size_t>(std::max(0, getgroups(0, nullptr))));
        saved_.resize(static_cast<std::size_t>(std::max(0, getgroups(static_cast<int>(saved_.size()), saved_.data()))));
        // Setting groups needs root's rights. A failure leaves the process as it was, and the
        // destructor then restores nothing.
        set_ = setgroups(groups.size(), groups.data()) == 0;
    }
    ~ExtraGroups()
    {
        if (set_) setgroups(saved_.size(), saved_.data());
    }
    ExtraGroups(const ExtraGroups&) = delete;
    ExtraGroups& operator=(const ExtraGroups&) = delete;
    bool set() const { return set_; }

private:
    std::vector<gid_t> saved_;
    bool set_ = false;
};

// Compares what the kernel says about the server, about its data folder and about each process of
// a session with the account it should have become. Last come the names that must be refused.
TEST(WebServer, StartedAsRootItRunsItselfAndEverySessionAsAnUnprivilegedUserForGood)
{
    if (geteuid() != 0) GTEST_SKIP() << "kvizor-web gives up root only when started as root";
    // Root's groups, root's own among them, that the server must not keep.
    const ExtraGroups rootsGroups({0, 4});
    // Without these groups the later check for an empty list could pass merely because the test
    // had none to give away.
    ASSERT_TRUE(rootsGroups.set());
    TempFolder secrets;
    ASSERT_FALSE(secrets.path().empty());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string user;
        std::string target;
    };
    // The token file has mode 0400 in a folder of mode 0700, both root's, so a server that gave up
    // root first could not read it.
    const Case cases[] = {
        {"by default", {"--grace", "1"}, "nobody", "/session"},
        // The token file, root's alone, is read before root is given up.
        {"--user",
         {"--grace", "1", "--user", "daemon", "--token-file", secrets.Write("token", "s3cret\n")},
         "daemon",
         "/session?token=s3cret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // getpwnam returns storage that its next call may overwrite, so the two ids are copied at
        // once.
        const passwd* account = getpwnam(c.user.c_str());
        ASSERT_NE(account, nullptr) << c.user;
        const uid_t uid = account->pw_uid;
        const gid_t gid = account->pw_gid;
        // With uid 0 the comparisons below would hold for a server that gave nothing up.
        ASSERT_NE(uid, 0u);

        WebServer server(c.args);
        ASSERT_NE(server.port(), 0) << server.LogText();
        EXPECT_TRUE(server.WaitForLog("the sessions run as user " + c.user + " (uid " + std::to_string(uid) + ")"));
        // Real, effective, saved and file system ids alike: nothing of root is left to take back.
        EXPECT_EQ(StatusLine(server.pid(), "Uid"), FourTimes(uid));
        EXPECT_EQ(StatusLine(server.pid(), "Gid"), FourTimes(gid));
        // An empty list means that neither of the two groups set above came along.
        EXPECT_EQ(StatusLine(server.pid(), "Groups"), "");
        // Its data folder, made for it, is its own: the results it keeps are nobody else's.
        struct stat data {};
        ASSERT_EQ(stat(server.dataFolder().c_str(), &data), 0) << server.dataFolder();
        EXPECT_EQ(data.st_uid, uid);
        // The mask keeps the set-id and sticky bits in the comparison, so 0700 means exactly that.
        EXPECT_EQ(data.st_mode & 07777, 0700u);

        Client client(server, {"own", c.target});
        ASSERT_TRUE(client.WaitFor(AtTestPrompt)) << client.Screen() << server.LogText();
        ASSERT_TRUE(server.WaitForGroups(1));
        // The launcher leads its group, so the group's number is also the pid under /proc, and its
        // working directory is the session's folder.
        const pid_t group = server.Groups()[0];
        const fs::path folder = fs::read_symlink("/proc/" + std::to_string(group) + "/cwd");
        struct stat folderStatus {};
        ASSERT_EQ(stat(folder.c_str(), &folderStatus), 0) << folder;
        EXPECT_EQ(folderStatus.st_uid, uid);
        EXPECT_EQ(folderStatus.st_mode & 07777, 0700u);

        // The test the pupil starts, a job of the launcher's, is the user's too.
        client.SendKeys("10\r");
        // The answer prompt shows that the test's process is running, so the list of members taken
        // next holds it beside the launcher.
        ASSERT_TRUE(client.WaitForText(kAnswerPrompt)) << client.Screen();
        const auto members = web::SessionMembers(group);
        EXPECT_GE(members.size(), 2u);
        for (const pid_t member : members) {
            EXPECT_EQ(StatusLine(member, "Uid"), FourTimes(uid)) << member;
            EXPECT_EQ(StatusLine(member, "Gid"), FourTimes(gid)) << member;
            EXPECT_EQ(StatusLine(member, "Groups"), "") << member;
        }
        client.Close();
        EXPECT_TRUE(PollUntil([&] { return !SessionAlive(group); }));
        // The link under /proc was resolved while the launcher lived; the path is still good for
        // asking whether the folder is gone.
        EXPECT_TRUE(PollUntil([&] { return !fs::exists(folder); })) << folder;
    }

    // Both are refused before anything listens: root itself, and a name without an account.
    const struct {
        std::string args;
        std::string says;
    } refused[] = {
        {"--user root", "would run the pupils' programs as root"},
        {"--user kvizor-no-such-user", "no user kvizor-no-such-user"},
    };
    for (const auto& c : refused) {
        const auto [status, said] = RunToEnd(c.args + " --listen 127.0.0.1:0");
        EXPECT_EQ(status, 2) << c.args;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// A server without root's rights cannot change its user, so naming the user it already runs as is
// accepted and another name is an error.
TEST(WebServer, StartedAsAnotherUserItTakesOnlyThatUsersOwnName)
{
    if (geteuid() == 0) GTEST_SKIP() << "as root, --user names the account to become";
    const passwd* own = getpwuid(getuid());
    ASSERT_NE(own, nullptr);
    WebServer server({"--user", own->pw_name});
    EXPECT_NE(server.port(), 0) << server.LogText();
    const auto [status, said] = RunToEnd("--user root --listen 127.0.0.1:0");
    EXPECT_EQ(status, 2);
    EXPECT_NE(said.find("needs kvizor-web started as root"), std::string::npos) << said;
}

// Sends one bad message per client and checks three things: the close code, the reason told to the
// page, and the end of the session's processes. The limit is 100 bytes with the type letter
// counted, so "i" and 100 digits make 101 and are too long.
TEST(WebServer, AMessageTooLongMalformedOrInTextClosesThePageAndItsSessionEndsAfterItsGrace)
{
    WebServer server({"--max-message", "100", "--grace", "1"});
    struct Case {
        const char* what;
        std::string message;
        bool binary;
        unsigned code;
    };
    // Code 1009 is the WebSocket protocol's "message too big" and 1008 its "policy violation". The
    // resize is built with an explicit length because its NUL bytes would otherwise end the
    // string; it carries 0 and 25, where a good one carries 80 and 25.
    const Case cases[] = {
        {"too long", "i" + std::string(100, '1'), true, 1009},
        {"of no known type", "x1", true, 1008},
        {"a resize out of range", std::string("r\0\0\0\x19", 5), true, 1008},
        {"a second hello", "hname=Again", true, 1008},
        {"in text", "i1", false, 1008},
    };
    std::size_t started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(server);
        ASSERT_TRUE(client.WaitFor(AtTestPrompt)) << client.Screen();
        // Groups keeps ended sessions too, so the number to wait for grows by one with each case,
        // and the last entry is the newest.
        ASSERT_TRUE(server.WaitForGroups(++started));
        const pid_t group = server.Groups().back();
        if (c.binary) client.SendBinary(c.message);
        else client.SendText(c.message);
        EXPECT_EQ(client.WaitForClose(), std::optional<unsigned>(c.code)) << client.closeReason();
        // The page gets a message with the reason only for the malformed ones; for a message too
        // long the close code alone is checked.
        if (c.code == 1008) {
            EXPECT_EQ(client.EndedWhy(), "malformed");
        }
        EXPECT_TRUE(PollUntil([&] { return !SessionAlive(group); }, 5s));
    }
    // A page whose first message is not its hello gets no session at all.
    for (const std::string& first : {std::string("i10\r"), std::string("r\0\x50\0\x19", 5)}) {
        // The empty last argument keeps the client from sending its hello, so the keys, or a
        // well-formed resize, come first.
        Client client(server, {"own", "/session", "", true, ""});
        client.SendBinary(first);
        EXPECT_EQ(client.WaitForClose(), std::optional<unsigned>(1008));
        EXPECT_EQ(client.EndedWhy(), "malformed");
    }
    // The count stays where the cases left it, so no launcher was started for the pages without a
    // hello.
    EXPECT_EQ(server.Groups().size(), started) << server.LogText();
    // The longest message allowed passes.
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    // The type letter and 99 digits make exactly 100 bytes, the boundary on the allowed side.
    client.SendBinary("i" + std::string(99, '1'));
    EXPECT_TRUE(client.WaitForText("1111111111")) << client.Screen();
}

// Bytes the process has read so far, from any file: for the launcher, its keys.
long long BytesRead(pid_t pid)
{
    // rchar counts the bytes that read calls returned, from terminals as well as files. It covers
    // the launcher's whole life, so the tests take a value first and look at the difference.
    std::istringstream io(ReadAll("/proc/" + std::to_string(pid) + "/io"));
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar:")) return std::stoll(line.substr(6));
    // Lets a caller tell an unreadable file from a process that has read nothing.
    return -1;
}

// Each message is a digit and its deletion, so 60 of them make 120 bytes and leave the prompt as
// it was. With 20 let through at once and 10 a second after that, the other 40 take about 4 s,
// well within the 20 s allowed.
TEST(WebServer, MessagesPastTheirRateWaitAndEveryKeyArrives)
{
    WebServer server({"--rate", "10"});
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    ASSERT_TRUE(server.WaitForGroups(1));
    const pid_t launcher = server.Groups()[0];
    const long long before = BytesRead(launcher);
    // Twenty come at once (the burst), forty more are held up by the rate, none lost.
    for (int i = 0; i < 60; ++i) client.SendKeys("1\x7f");
    // At least and not exactly 120, because the launcher may read other things meanwhile.
    EXPECT_TRUE(PollUntil([&] { return BytesRead(launcher) - before >= 120; }, 20s))
        << BytesRead(launcher) - before << " bytes read";
    EXPECT_TRUE(client.WaitFor(AtTestPrompt));
    // Being held back is not a reason to be ended.
    EXPECT_EQ(client.EndedWhy(), "");
}

// The client sends its hello and then no key, which is what counts as idle here.
TEST(WebServer, APageThatSendsNothingForTheIdleTimeIsEnded)
{
    WebServer server({"--idle", "1"});
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    ASSERT_TRUE(server.WaitForGroups(1));
    const pid_t group = server.Groups()[0];
    // Waiting for the close goes on reading, so the message with the reason has arrived by the
    // time it is looked at.
    EXPECT_EQ(client.WaitForClose(), std::optional<unsigned>(1008));
    EXPECT_EQ(client.EndedWhy(), "idle");
    EXPECT_TRUE(PollUntil([&] { return !SessionAlive(group); }));
    EXPECT_TRUE(server.WaitForLog("no key from the page for 1 s"));
}

// Drops the connection without a close frame while a test is running. Both the launcher and the
// test it started must go, and the session's folder with them.
TEST(WebServer, APageThatVanishesMidTestLeavesNoProcessAndNoFolderOnceItsGraceIsOver)
{
    WebServer server({"--grace", "1"});
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    ASSERT_TRUE(server.WaitForGroups(1));
    const pid_t group = server.Groups()[0];
    // Read while the launcher lives, since its entry under /proc goes with it.
    const fs::path folder = fs::read_symlink("/proc/" + std::to_string(group) + "/cwd");
    client.SendKeys("10\r");
    ASSERT_TRUE(client.WaitForText(kAnswerPrompt)) << client.Screen();
    // The test runs as a job of the launcher's, in another process group of the session.
    EXPECT_GE(web::SessionMembers(group).size(), 2u);
    client.Vanish();
    // The log tells of the closed page at once and of the session's end later, so the session is
    // kept for the page during the grace time.
    EXPECT_TRUE(server.WaitForLog("session 1: the page closed; it waits 1 s for the page to come back"))
        << server.LogText();
    // Three seconds leave two for ending the processes after the one second of grace.
    EXPECT_TRUE(PollUntil([&] { return !SessionAlive(group); }, 3s)) << server.LogText();
    EXPECT_TRUE(PollUntil([&] { return !fs::exists(folder); })) << folder;
    EXPECT_TRUE(server.WaitForLog("session 1 ended: the page did not come back within 1 s")) << server.LogText();
}

// Six pages vanish one right after another, so the server ends several sessions at the same time.
// The second wave shows that it still works after the first.
TEST(WebServer, PagesThatVanishTogetherMidTestLeaveNoProcessAndNoFolder)
{
    // Two waves, one after the other: a class closing its pages together, then another.
    constexpr std::size_t kPages = 6;
    WebServer server({"--grace", "1"});
    for (std::size_t wave = 0; wave < 2; ++wave) {
        // The groups of earlier waves stay in the log. In the second wave the first 6 entries are
        // skipped and the next 6 are this wave's.
        const auto before = server.Groups();
        std::vector<std::unique_ptr<Client>> clients;
        // Opens them all before waiting for any, so the launchers start side by side. That is also
        // why the waits below allow 30 s.
        for (std::size_t i = 0; i < kPages; ++i) clients.push_back(std::make_unique<Client>(server));
        for (auto& client : clients) ASSERT_TRUE(client->WaitFor(AtTestPrompt, 30s)) << client->Screen();
        ASSERT_TRUE(server.WaitForGroups(before.size() + kPages, 30s)) << server.LogText();
        const auto all = server.Groups();
        const std::vector<pid_t> groups(all.begin() + static_cast<long>(before.size()), all.end());
        std::vector<fs::path> folders;
        for (const pid_t group : groups) folders.push_back(fs::read_symlink("/proc/" + std::to_string(group) + "/cwd"));
        // Keys go to all the pages first and the prompts are awaited afterwards, so the tests run
        // at the same time too.
        for (auto& client : clients) client->SendKeys("10\r");
        for (auto& client : clients) ASSERT_TRUE(client->WaitForText(kAnswerPrompt, 30s)) << client->Screen();
        // A separate loop, so that no page waits for the end of another's session before it
        // vanishes.
        for (auto& client : clients) client->Vanish();
        for (const pid_t group : groups)
            EXPECT_TRUE(PollUntil([&] { return !SessionAlive(group); }, 8s))
                << "wave " << wave << ", group " << group << "\n"
                << server.LogText();
        for (const auto& folder : folders) EXPECT_TRUE(PollUntil([&] { return !fs::exists(folder); })) << folder;
    }
}

// Reads the launcher's folder, environment, limits and descriptors from /proc. The server is
// started with a variable of its own and with another COMSPEC, and neither may reach the programs.
TEST(WebServer, TheProgramsGetTheirOwnEnvironmentFolderAndLimitsAndNothingOfTheServers)
{
    // Under the sanitizers a program needs more address space than any limit allows.
    const bool sanitized = !std::string_view(KVIZOR_WEB_TEST_ARGS).empty();
    // An uncommon number, so that finding it among the limits shows that the option was what set
    // it.
    std::vector<std::string> args = {"--cpu", "77"};
    // 300 megabytes are 300 * 1024 * 1024 = 314572800 bytes, the number looked for among the
    // limits below.
    if (!sanitized) args.insert(args.end(), {"--memory", "300"});
    // The server raises its own limit of open files to the hard one; the programs keep
    // the one it was started with.
    WebServer server(args, ServerStart{{"KVIZOR_WEB_SECRET=1", "COMSPEC=/usr/bin/env"}, 1000, 4000});
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    ASSERT_TRUE(server.WaitForGroups(1));
    const std::string proc = "/proc/" + std::to_string(server.Groups()[0]);
    const fs::path folder = fs::read_symlink(proc + "/cwd");
    EXPECT_TRUE(folder.filename().string().starts_with("session-")) << folder;
    // The launcher waits at its prompt and has made nothing yet, so whatever lay here would be the
    // server's.
    EXPECT_TRUE(fs::is_empty(folder));
    // In the server's own folder, beside the lock it holds.
    EXPECT_TRUE(folder.parent_path().filename().string().starts_with("kvizor-web-server-")) << folder;
    EXPECT_EQ(fs::status(folder.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_regular_file(folder.parent_path() / "lock"));
    // The kernel pads the columns of this table, so the blanks are part of the text. The soft
    // limit comes first and then the hard one: 4000 twice shows that the server raised its own
    // from 1000.
    EXPECT_NE(ReadAll("/proc/" + std::to_string(server.pid()) + "/limits")
                  .find("Max open files            4000                 4000                 files"),
              std::string::npos);

    std::set<std::string> environment;
    const std::string environ = ReadAll(proc + "/environ");
    // The entries are separated by NUL bytes, and each turn takes one and steps over its NUL.
    for (std::size_t at = 0; at < environ.size();) {
        const std::size_t end = environ.find('\0', at);
        environment.insert(environ.substr(at, end - at));
        at = end + 1;
    }
    // The secret the programs report to the server with, the session's alone.
    const auto secret = std::find_if(environment.begin(), environment.end(),
                                     [](const std::string& e) { return e.starts_with("KVIZOR_REPORT="); });
    ASSERT_NE(secret, environment.end());
    // The value is made for the session, so only its form can be checked. It is then taken out,
    // because the rest is compared whole.
    EXPECT_TRUE(std::regex_match(*secret, std::regex("KVIZOR_REPORT=[0-9a-f]{32}"))) << *secret;
    environment.erase(secret);
    const std::string bin = fs::path(KVIZOR_WEB_PROGRAM).parent_path().string();
    // Compared as a whole set, so one variable too many fails as surely as one missing. The first
    // folder in PATH is the program's own.
    EXPECT_EQ(environment, (std::set<std::string>{"PATH=" + bin + ":/usr/bin:/bin", "TERM=xterm-256color",
                                                  "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "HOME=" + folder.string(),
                                                  "COMSPEC=/bin/sh", "KVIZOR_SPEAKER=osc"}));

    const std::string limits = ReadAll(proc + "/limits");
    EXPECT_NE(limits.find("Max cpu time              77                   77                   seconds"),
              std::string::npos)
        << limits;
    // The launcher has the limits the server was started with, 1000 and 4000, and not the server's
    // raised soft one.
    EXPECT_NE(limits.find("Max open files            1000                 4000                 files"),
              std::string::npos)
        << limits;
    if (!sanitized) {
        EXPECT_NE(limits.find("Max address space         314572800            314572800            bytes"),
                  std::string::npos)
            << limits;
    }
    // No descriptor of the server's (its sockets above all) reached the launcher.
    for (const auto& fd : fs::directory_iterator(proc + "/fd")) {
        // Each entry of the fd folder is a link that names what the descriptor is; for a socket
        // that is "socket:" and a number.
        const std::string target = fs::read_symlink(fd.path()).string();
        EXPECT_FALSE(target.starts_with("socket:")) << fd.path() << " -> " << target;
    }
}

// Fills the server to its default of 64 sessions, tries one more, then gives one place up and
// takes it again.
TEST(WebServer, HoldsSixtyFourSessionsAndRefusesOneMoreWithAClearMessage)
{
    WebServer server({"--grace", "1"});
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<Client>(server));
        ASSERT_TRUE(clients.back()->opened()) << i;
    }
    // Waits for all 64 launchers, so the places are taken in fact before the extra page asks for
    // one.
    ASSERT_TRUE(server.WaitForGroups(64, 30s)) << server.LogText();
    for (auto& client : clients) ASSERT_TRUE(client->WaitFor(AtTestPrompt, 30s)) << client->Screen();

    Client one_more(server);
    // The WebSocket is accepted and closed afterwards, which is what allows the server to send the
    // page its reason.
    ASSERT_TRUE(one_more.opened());
    EXPECT_EQ(one_more.WaitForClose(), std::optional<unsigned>(1008));
    EXPECT_EQ(one_more.EndedWhy(), "full");
    EXPECT_TRUE(server.WaitForLog("all 64 sessions taken"));

    // A place given up is a place for the next pupil.
    clients.front()->Close();
    // The place is free only when the session has ended, one second of grace after the page
    // closed. Opening the next page earlier could meet a server that is still full.
    ASSERT_TRUE(server.WaitForLog("session 1 ended"));
    Client next(server);
    EXPECT_TRUE(next.WaitFor(AtTestPrompt)) << next.Screen();
    // The 64 and the one that came later: the page turned away started no launcher.
    EXPECT_EQ(server.Groups().size(), 65u);
}

// Status 2 stands for arguments or an address the server cannot use. Each case must end by itself,
// with one line that names what was wrong.
TEST(WebServer, APortInUseOrABadAddressIsOneLineOnStandardErrorAndStatus2)
{
    // Keeps its port in use for the first case and so must live through the loop.
    WebServer server;
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"--listen 127.0.0.1:" + std::to_string(server.port()), "Address already in use"},
        {"--listen 999.1.1.1:8080", "not an IP address"},
        {"--listen 127.0.0.1", "bad --listen"},
        {"--max-sessions none", "bad --max-sessions"},
        // Unknown, whatever follows it.
        {"--bogus", "unknown option --bogus"},
        {"--bogus 1", "unknown option --bogus"},
        {"--bogus --listen 127.0.0.1:0", "unknown option --bogus"},
        {"--no-token --token s3cret", "--no-token with a token"},
        {"--host evil.example:80", "bad --host"},
    };
    for (const auto& c : cases) {
        // The arguments hold no variables here, so they begin with "--" and follow the program's
        // name unchanged.
        const auto [status, said] = RunToEnd(c.args);
        EXPECT_EQ(status, 2) << c.args;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_TRUE(said.starts_with("kvizor-web: ")) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// The arguments are fine here and the place for the folders is not, so the status is 1 and not the
// 2 of a bad option.
TEST(WebServer, AUserThatCannotMakeTheSessionsFoldersIsOneLineOnStandardErrorAndStatus1)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const fs::path closed = folder.path() / "closed";
    fs::create_directory(closed);
    // Open to root, but not to the user a root server becomes, nor to anyone else.
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // One folder does not exist, and the other can be read and entered but not written to.
    for (const fs::path& temporary : {folder.path() / "none", closed}) {
        const auto [status, said] = RunToEnd("TMPDIR=" + temporary.string() + " --listen 127.0.0.1:0");
        EXPECT_EQ(status, 1) << temporary;
        EXPECT_NE(said.find("the sessions' folders cannot be made in " + temporary.string()), std::string::npos)
            << said;
        // The check comes before the server listens, so no pupil can reach a server that could not
        // start a session.
        EXPECT_EQ(said.find("listening"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

// A TCP connection to the server from source, one of the loopback's addresses, sending
// nothing; -1 when it could not be made.
int SilentConnection(const std::string& source, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        // The first condition may have failed already, and then there is no descriptor to close.
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection: it reads as ended, or reset.
bool ClosedByServer(int fd)
{
    // A timeout of zero makes this a look and not a wait; no event means that the connection is
    // still open.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char byte;
    // Zero is an orderly end and -1 a reset. The end stays readable, so asking again about the
    // same connection gives the same answer, which the counting loops below need.
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Descriptors closed at the end of the scope.
struct Descriptors {
    std::vector<int> fds;
    ~Descriptors()
    {
        // Failed connections are kept in the list as -1, so that its size stays the number tried.
        for (const int fd : fds)
            if (fd >= 0) close(fd);
    }
};

// Opens twice as many silent connections as the server may have files, then asks whether a pupil
// still gets a session and can start a test. The pupil comes while the flood is still held open by
// the test.
TEST(WebServerAdmission, AFloodOfSilentConnectionsPastItsOpenFilesKeepsNoPupilFromTheTitleScreen)
{
    // A hard limit low enough for the test to flood past, and a soft one lower still
    // that the server raises.
    constexpr rlim_t kHard = 160;
    WebServer server({}, ServerStart{{}, 64, kHard});
    ASSERT_NE(server.port(), 0) << server.LogText();
    // Both columns show 160: the server raised its soft limit from 64 to the hard one.
    EXPECT_NE(ReadAll("/proc/" + std::to_string(server.pid()) + "/limits")
                  .find("Max open files            160                  160                  files"),
              std::string::npos);
    // Twice as many connections as it may open, from 15 addresses of the loopback, none
    // sending a byte.
    Descriptors flood;
    for (int i = 0; i < 2 * static_cast<int>(kHard); ++i)
        flood.fds.push_back(SilentConnection("127.0.0." + std::to_string(2 + i % 15), server.port()));
    // A few may fail to connect, but fewer than 300 would be no flood worth testing with.
    ASSERT_GE(std::count_if(flood.fds.begin(), flood.fds.end(), [](int fd) { return fd >= 0; }), 300);

    Client pupil(server);
    EXPECT_TRUE(pupil.opened()) << server.LogText();
    EXPECT_TRUE(pupil.WaitFor(AtTestPrompt)) << pupil.Screen() << server.LogText();
    // The flood was held to its share: most of it closed.
    const auto limits = web::LimitsForFiles(kHard, 64);
    EXPECT_TRUE(PollUntil([&] {
        // A connection that was never made counts as turned away. At most limits.pending of the
        // 320 may still be open.
        return std::count_if(flood.fds.begin(), flood.fds.end(), [](int fd) { return fd < 0 || ClosedByServer(fd); }) >=
               static_cast<long>(flood.fds.size() - limits.pending);
    })) << server.LogText();
    EXPECT_TRUE(server.WaitForLog("places for connections are taken")) << server.LogText();
    // And a pupil still types as before.
    pupil.SendKeys("10\r");
    EXPECT_TRUE(pupil.WaitForText(kAnswerPrompt)) << pupil.Screen();
}

// Opens ten connections more than one address may hold, from an address no pupil uses here. The
// share is worked out for 20000 open files and is expected to be the same for this server.
TEST(WebServerAdmission, OneAddressHoldsOnlyItsShareOfWaitingConnections)
{
    WebServer server;
    const auto limits = web::LimitsForFiles(20000, 64);
    Descriptors many;
    for (std::size_t i = 0; i < limits.pending_per_address + 10; ++i)
        many.fds.push_back(SilentConnection("127.0.0.9", server.port()));
    // The ones past its share are turned away at once, the others wait.
    EXPECT_TRUE(PollUntil([&] {
        // Exactly ten: fewer would mean that the share is not kept, and more that waiting
        // connections were closed too.
        return std::count_if(many.fds.begin(), many.fds.end(), [](int fd) { return fd < 0 || ClosedByServer(fd); }) ==
               10;
    })) << server.LogText();
    EXPECT_TRUE(server.WaitForLog("refused a connection from 127.0.0.9:")) << server.LogText();
    // Another address is not held back by it.
    Client pupil(server);
    EXPECT_TRUE(pupil.WaitFor(AtTestPrompt)) << pupil.Screen();
}

// One connection sends nothing at all, and the other sends headers without the blank line that
// ends a request. Both must be closed by the server, since neither gives it anything to answer.
TEST(WebServerAdmission, AConnectionSilentOrHalfwayThroughARequestIsClosedWithinSeconds)
{
    WebServer server;
    Descriptors connections;
    connections.fds.push_back(SilentConnection("127.0.0.1", server.port()));
    connections.fds.push_back(SilentConnection("127.0.0.1", server.port()));
    const std::string half = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // All of it must have been sent, or the second case would be the same as the first.
    ASSERT_EQ(send(connections.fds[1], half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
    // A few seconds, where it once waited half a minute.
    for (const int fd : connections.fds) EXPECT_TRUE(PollUntil([&] { return ClosedByServer(fd); }, 8s)) << fd;
}

// There is no token here, so the name in the Host header is all that decides. A page under a
// foreign name that was pointed at this machine must be refused, both the page and the session.
TEST(WebServerAdmission, ItAnswersOnlyToItsOwnNamesEvenOffTheLoopbackAndWithNoToken)
{
    // 127.0.0.1 as an IPv4 address on an IPv6 socket: to the server an address that is
    // not the loopback's, as 0.0.0.0 is, while the test's traffic stays on the loopback.
    WebServer server({"--no-token", "--listen", "[::ffff:127.0.0.1]:0", "--host", "class.example"});
    ASSERT_NE(server.port(), 0) << server.LogText();
    const std::string port = ":" + std::to_string(server.port());
    struct Case {
        const char* what;
        std::string host;
        unsigned status;  // of the WebSocket's opening
    };
    // The second name ends in "class.example" without being it, so a comparison of endings alone
    // would let it in.
    const Case cases[] = {
        {"a page of another site, its name rebound to this machine", "evil.example" + port, 403},
        {"the same under a name that ends like one of the server's", "evil-class.example" + port, 403},
        {"the name the teacher added", "class.example" + port, 101},
        {"the loopback's address", "127.0.0.1" + port, 101},
        {"localhost", "localhost" + port, 101},
    };
    for (const auto& c : cases) {
        // Its own page's Origin, as a page of that name has.
        EXPECT_EQ(UpgradeStatus(server, {"http://" + c.host, "/session", c.host}), c.status) << c.what;
        // The plain page follows the same rule with other numbers: 200 where the opening gets 101,
        // and 403 where it is refused.
        EXPECT_EQ(HttpStatus(server.port(), "/", c.host), c.status == 101 ? 200u : 403u) << c.what;
    }
    EXPECT_TRUE(server.WaitForLog("for the name evil.example" + port + ", not one of this server's"))
        << server.LogText();
}

// Compares three servers: two that make a token of their own, and one told to do without.
TEST(WebServerToken, WithNoTokenGivenItMakesOneAndSaysTheAddressWithIt)
{
    WebServer server;
    ASSERT_NE(server.port(), 0) << server.LogText();
    const std::string token = server.token();
    EXPECT_EQ(token.size(), 22u) << server.LogText();
    EXPECT_TRUE(web::PlainToken(token)) << token;
    // One copy of the log is kept for the whole search. Each call of Log returns a new one, and
    // iterators of two copies could not be compared.
    const auto& log = server.Log();
    const auto listening = std::find_if(
        log.begin(), log.end(), [](const std::string& line) { return line.find("listening on") != std::string::npos; });
    ASSERT_NE(listening, log.end());
    // Makes sure that there is a next line before it is read.
    ASSERT_NE(listening + 1, log.end());
    EXPECT_EQ(*(listening + 1),
              "kvizor-web: pupils open http://127.0.0.1:" + std::to_string(server.port()) + "/?token=" + token);

    EXPECT_EQ(HttpStatus(server.port(), "/"), 403u);
    EXPECT_EQ(HttpStatus(server.port(), "/?token=" + token), 200u);
    // The right Origin and Host do not make up for a missing token.
    EXPECT_EQ(UpgradeStatus(server, {"own", "/session", "", false}), 403u);
    Client pupil(server);
    EXPECT_TRUE(pupil.WaitFor(AtTestPrompt)) << pupil.Screen();
    EXPECT_TRUE(server.WaitForLog("refused a session to 127.0.0.1:")) << server.LogText();

    // Each start makes its own.
    WebServer another;
    EXPECT_EQ(another.token().size(), 22u);
    // A token that came out the same at each start would be no secret.
    EXPECT_NE(another.token(), token);

    // --no-token: the teacher's word that the class is open to anyone who reaches it.
    WebServer open({"--no-token"});
    EXPECT_TRUE(open.token().empty()) << open.LogText();
    EXPECT_TRUE(open.WaitForLog("pupils open http://127.0.0.1:" + std::to_string(open.port()) + "/"));
    // Opens without a token on purpose, which the first server refused above.
    Client anyone(open, {"own", "/session", "", false});
    EXPECT_TRUE(anyone.WaitFor(AtTestPrompt)) << anyone.Screen();
}

// The frame's first byte, 0x82, marks a whole binary message, and the second, 0x02, gives its
// length of 2 with the mask bit 0x80 missing. The protocol requires that bit from a client, so the
// server must close the link and must not wait for the page to agree.
TEST(WebServerSession, AProtocolErrorEndsTheLinkWithinSecondsThoughTheCloseGoesUnanswered)
{
    WebServer server({"--grace", "1"});
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    ASSERT_TRUE(server.WaitForGroups(1));
    const pid_t group = server.Groups()[0];
    // A binary frame from the page without its mask, which the page must always give;
    // the client is not read after it, so the server's close frame is never answered.
    client.SendRaw(std::string("\x82\x02i1", 4));
    // This wait reads the log and does not pump the client, which is what leaves the server's
    // close without an answer.
    EXPECT_TRUE(server.WaitForLog("session 1: the page did not answer a close", 4s)) << server.LogText();
    EXPECT_TRUE(PollUntil([&] { return !SessionAlive(group); }, 5s)) << server.LogText();
    EXPECT_TRUE(server.WaitForLog("session 1 ended")) << server.LogText();
}

// Sends 20 KB at once under an allowance of 4 KB a second, then checks that all of it arrived,
// that it did not arrive too early, and that the session still works.
TEST(WebServerSession, KeysPastTheirAllowanceWaitAndArriveWholeAtItsPace)
{
    constexpr int kRate = 4096;  // bytes a second, and as many at once
    WebServer server({"--key-rate", std::to_string(kRate)});
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    ASSERT_TRUE(server.WaitForGroups(1));
    const pid_t launcher = server.Groups()[0];
    const long long before = BytesRead(launcher);
    // A -1 here would mean that the count cannot be read, and the differences below would be
    // wrong.
    ASSERT_GE(before, 0);

    // A paste of 20 KB, typed and erased at the prompt, sent at once in pieces.
    constexpr std::size_t kPaste = 20 * 1024;
    // Grows to 1024 bytes, 512 digits each followed by its deletion, so the entry is empty again
    // after each piece.
    std::string piece;
    while (piece.size() < 1024) piece += "1\x7f";
    const auto start = std::chrono::steady_clock::now();
    // 20 pieces of 1024 bytes, each a message with its own type letter.
    for (std::size_t sent = 0; sent < kPaste; sent += piece.size()) client.SendKeys(piece);
    // Waits through the client and not with PollUntil, so that the echo of all these keys is read
    // while the launcher works through them.
    ASSERT_TRUE(client.WaitFor(
        [&](const Client&) { return BytesRead(launcher) - before >= static_cast<long long>(kPaste); }, 30s))
        << BytesRead(launcher) - before << " bytes read\n"
        << server.LogText();
    const auto took = std::chrono::steady_clock::now() - start;
    // All of it, no sooner than the allowance lets it: one burst, then the rate.
    EXPECT_GE(took, std::chrono::milliseconds(900 * (kPaste - kRate) / kRate));
    EXPECT_EQ(server.LogText().find("ended"), std::string::npos) << server.LogText();
    // The typed digits were all erased, so the number goes into an empty entry.
    client.SendKeys("10\r");
    EXPECT_TRUE(client.WaitForText(kAnswerPrompt)) << client.Screen();
}

// What a folder of the temporary folder is left as: there, or gone.
bool Exists(const fs::path& path)
{
    std::error_code ignored;
    // Asks about the entry itself and does not follow a link, so a link whose target was removed
    // still counts as there.
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// Kills a server so that its folder stays behind, puts folders of several other kinds beside it,
// and starts a second server in the same place. That one must remove what no server uses any more
// and leave the rest.
TEST(WebServerFolders, AServerKilledLeavesItsFolderForTheNextToRemoveAndNothingElse)
{
    TempFolder temporary;
    ASSERT_FALSE(temporary.path().empty());
    // As /tmp is: open to the user a root server becomes, each one's folders its own.
    fs::permissions(temporary.path(), fs::perms::all | fs::perms::sticky_bit);
    // A server started by root becomes another user, and the folders it may remove are that
    // user's. The ids are worked out here so that the prepared folders can be given to the same
    // owner.
    const bool root = geteuid() == 0;
    const passwd* nobody = getpwnam(web::kDefaultUser);
    ASSERT_TRUE(!root || nobody != nullptr);
    const uid_t serversUid = root ? nobody->pw_uid : getuid();
    const gid_t serversGid = root ? nobody->pw_gid : getgid();
    const std::string tmpdir = "TMPDIR=" + temporary.path().string();

    WebServer killed({}, ServerStart{{tmpdir}});
    Client client(killed);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt)) << killed.LogText();
    ASSERT_TRUE(killed.WaitForGroups(1));
    // The launcher's folder lies inside the server's, so its parent is the folder under test.
    const fs::path session = fs::read_symlink("/proc/" + std::to_string(killed.Groups()[0]) + "/cwd");
    const fs::path left = session.parent_path();
    ASSERT_EQ(left.parent_path(), temporary.path()) << left;
    // The server gets no chance to tidy up, unlike with Stop.
    killed.Kill();
    client.Vanish();
    ASSERT_TRUE(PollUntil([&] { return !SessionAlive(killed.Groups()[0]); }));
    // Proves that the folder was really left behind, so that its absence later is the next
    // server's work.
    ASSERT_TRUE(fs::exists(session));

    // Folders of the server's kind that it must leave, and one it must take.
    const auto folder = [&](const std::string& name, uid_t uid, bool lock) {
        const fs::path path = temporary.path() / name;
        fs::create_directory(path);
        if (lock) std::ofstream(path / "lock").put('\n');
        // When the test runs as root the folder would be root's, so it is handed to the servers'
        // user. Otherwise this changes nothing.
        EXPECT_EQ(chown(path.c_str(), uid, serversGid), 0);
        if (lock) {
            EXPECT_EQ(chown((path / "lock").c_str(), uid, serversGid), 0);
        }
        return path;
    };
    // Stands for a server that is still running: its lock is taken.
    const fs::path held = folder(std::string(web::kServerFolderPrefix) + "held", serversUid, true);
    // The lock belongs to this open file and lasts until the descriptor is closed, so it stays
    // open until the next server has started and been checked.
    const int holding = open((held / "lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(holding, LOCK_EX | LOCK_NB), 0);
    // New and without a lock file, like the folder of a server that is just starting and has not
    // made its lock yet.
    const fs::path making = folder(std::string(web::kServerFolderPrefix) + "making", serversUid, false);
    // Also without a lock, but an hour old, so no starting server can be its owner. This is the
    // one that must go besides the killed server's.
    const fs::path oldUnlocked = folder(std::string(web::kServerFolderPrefix) + "old", serversUid, false);
    const utimbuf longAgo{time(nullptr) - 3600, time(nullptr) - 3600};
    // Set after the folder is complete, since making something inside it would renew its time.
    ASSERT_EQ(utime(oldUnlocked.c_str(), &longAgo), 0);
    // The link has the servers' prefix and its target does not. Following it would remove a folder
    // that is not the servers' at all.
    const fs::path target = folder("elsewhere", serversUid, true);
    const fs::path link = temporary.path() / (std::string(web::kServerFolderPrefix) + "link");
    fs::create_directory_symlink(target, link);
    // A plain file with the right prefix and owner, but not a folder.
    const fs::path file = temporary.path() / (std::string(web::kServerFolderPrefix) + "file");
    std::ofstream(file).put('\n');
    EXPECT_EQ(chown(file.c_str(), serversUid, serversGid), 0);
    // Only root can make a folder that belongs to somebody else than the servers' user.
    std::optional<fs::path> anothers;
    if (root) anothers = folder(std::string(web::kServerFolderPrefix) + "anothers", 0, true);

    WebServer next({}, ServerStart{{tmpdir}});
    ASSERT_NE(next.port(), 0) << next.LogText();
    // Checked without waiting: the old folders must be gone by the time the server tells its
    // address.
    EXPECT_FALSE(Exists(left)) << left;
    EXPECT_FALSE(Exists(oldUnlocked));
    for (const auto& kept : {held, making, target / "lock", link, file}) EXPECT_TRUE(Exists(kept)) << kept;
    if (anothers) {
        EXPECT_TRUE(Exists(*anothers / "lock"));
    }
    // Held until the checks are done, since giving up the lock would make the folder look
    // abandoned.
    close(holding);

    // The next server's own folder is there while it runs, and goes when it stops.
    Client second(next);
    ASSERT_TRUE(second.WaitFor(AtTestPrompt));
    ASSERT_TRUE(next.WaitForGroups(1));
    // Taken before the stop, while the launcher's entry under /proc still exists.
    const fs::path own = fs::read_symlink("/proc/" + std::to_string(next.Groups()[0]) + "/cwd").parent_path();
    EXPECT_EQ(own.parent_path(), temporary.path());
    EXPECT_EQ(next.Stop(), 0);
    EXPECT_FALSE(Exists(own));
}

// The page is still connected when the server is stopped. Stop returns when the server has exited,
// so processes and folder are checked at once without polling: the server must have ended the
// sessions before itself, with no grace time for the page.
TEST(WebServer, StoppedItEndsEverySessionAndRemovesTheirFolders)
{
    WebServer server;
    Client client(server);
    ASSERT_TRUE(client.WaitFor(AtTestPrompt));
    ASSERT_TRUE(server.WaitForGroups(1));
    const pid_t group = server.Groups()[0];
    const fs::path folder = fs::read_symlink("/proc/" + std::to_string(group) + "/cwd");
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(SessionAlive(group));
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace kvizor::web_test
