// The parts of kvizor-web that decide on their own: the page's messages, the command
// line, the checks of a WebSocket's opening, the programs' environment, the font.
#include "web/admission.hpp"
#include "web/allowance.hpp"
#include "web/messages.hpp"
#include "web/names.hpp"
#include "web/options.hpp"
#include "web/pty_child.hpp"
#include "web/server.hpp"

#include "terminal/cp866.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kvizor::web {
namespace {

using namespace std::string_literals;

// A message is one type byte and its payload. After 'i' the rest is keys, handed on unchanged.
// After 'r' come exactly four bytes: two 16-bit numbers, high byte first, columns before rows. So
// "\0\x50\0\x19" is 0x0050 = 80 columns by 0x0019 = 25 rows.
TEST(ClientMessage, KeysAndResizesAreReadAsThePageFramesThem)
{
    struct Case {
        std::string message;
        // The alternative held picks the check below. A plain string stands for the bytes of a
        // Keys message, so the table can leave out the wrapper.
        std::variant<std::string, Resize, Malformed> expected;
    };
    // The s suffix matters wherever a message holds a zero byte: built from a plain literal, the
    // string would end at the first \0 and the case would test a shorter message. The size limit
    // is tried from both sides: \x01\xf4 is 500 and passes, \x01\xf5 is 501 and is refused rather
    // than cut down.
    const std::vector<Case> cases = {
        {"i1", "1"s},
        {"i10\r"s, "10\r"s},
        {"i\x1c"s, "\x1c"s},
        {"i\0\xff"s, "\0\xff"s},  // any byte passes as it is
        {"r\0\x50\0\x19"s, Resize{80, 25}},
        {"r\x01\xf4\x01\xf4"s, Resize{500, 500}},
        {""s, Malformed{}},
        {"i"s, Malformed{}},   // no key
        {"x1"s, Malformed{}},  // no such type
        {"I1"s, Malformed{}},
        {"r\0\x50\0"s, Malformed{}},        // too short
        {"r\0\x50\0\x19\0"s, Malformed{}},  // too long
        {"r\0\0\0\x19"s, Malformed{}},      // no columns
        {"r\0\x50\0\0"s, Malformed{}},      // no rows
        {"r\x01\xf5\0\x19"s, Malformed{}},  // 501 columns
        {"r\xff\xff\xff\xff"s, Malformed{}},
    };
    for (const auto& c : cases) {
        // PrintToString escapes control bytes, so a failure names its message legibly even when it
        // holds \0 or \xff.
        SCOPED_TRACE(testing::PrintToString(c.message));
        const ClientMessage parsed = ParseClientMessage(c.message);
        if (const auto* bytes = std::get_if<std::string>(&c.expected)) {
            // ASSERT rather than EXPECT: std::get on the wrong alternative would throw, and the
            // trace would no longer tell what was expected.
            ASSERT_TRUE(std::holds_alternative<Keys>(parsed));
            EXPECT_EQ(std::get<Keys>(parsed).bytes, *bytes);
        } else if (const auto* size = std::get_if<Resize>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<Resize>(parsed));
            EXPECT_EQ(std::get<Resize>(parsed), *size);
        } else {
            EXPECT_TRUE(std::holds_alternative<Malformed>(parsed));
        }
    }
}

// The hello is 'h' and then fields encoded like a web form: '&' between them, '+' or %20 for a
// blank, %XX for a byte of UTF-8. Every field may be left out and then keeps its empty or zero
// value, order is free, and a field of an unknown name is passed over.
TEST(ClientMessage, TheHelloNamesThePupilAndTheSessionToComeBackTo)
{
    struct Case {
        std::string message;
        std::optional<Hello> expected;  // nullopt: malformed
    };
    // The table separates what is repaired from what is refused. Names are tidied: a run of blanks
    // becomes one, %00 and %C2%85 (U+0085, a control) vanish, bytes that are no UTF-8 are dropped,
    // and 100 letters are cut to 60. A broken % escape, a count that is not purely digits, a
    // resume value of 81 characters or a message of 3000 letters makes the whole hello malformed,
    // since a shortened session or a guessed count would mean something else.
    const std::vector<Case> cases = {
        {"h", Hello{}},
        {"hname=Ann&class=7a", Hello{"Ann", "7a", "", 0}},
        {"hname=%D0%98%D0%B2%D0%B0%D0%BD%D0%BE%D0%B2+%D0%9F%D1%91%D1%82%D1%80", Hello{"Иванов Пётр", "", "", 0}},
        {"hresume=3.abc&keys=42&name=Bo", Hello{"Bo", "", "3.abc", 42}},
        // Blanks at the ends and in runs, and controls, are no part of a name.
        {"hname=++Ann%20%20%09Lee%0A+&class=%007%C2%85b", Hello{"Ann Lee", "7b", "", 0}},
        {"hname=" + std::string(100, 'x'), Hello{std::string(60, 'x'), "", "", 0}},
        {"hname=%FF%FEok", Hello{"ok", "", "", 0}},  // not UTF-8
        {"hother=1&name=X", Hello{"X", "", "", 0}},
        {"hname=%4", std::nullopt},
        {"hname=%zz", std::nullopt},
        {"hkeys=", std::nullopt},
        {"hkeys=-1", std::nullopt},
        {"hkeys=1x", std::nullopt},
        {"hresume=" + std::string(81, '1'), std::nullopt},
        {"h" + std::string(3000, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        const ClientMessage parsed = ParseClientMessage(c.message);
        if (!c.expected) {
            EXPECT_TRUE(std::holds_alternative<Malformed>(parsed));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Hello>(parsed));
        EXPECT_EQ(std::get<Hello>(parsed), *c.expected);
    }
}

// An empty argument list is valid and yields usable settings. The empty token, token file and user
// mean "not given", which later steps such as ResolveToken tell apart from a value.
TEST(Options, DefaultsListenOnLoopbackWithSixtyFourSessions)
{
    const ParsedOptions parsed = ParseOptions({});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->address, "127.0.0.1");
    EXPECT_EQ(parsed.options->port, 8080);
    EXPECT_EQ(parsed.options->max_sessions, 64);
    EXPECT_TRUE(parsed.options->token.empty());
    EXPECT_TRUE(parsed.options->token_file.empty());
    EXPECT_TRUE(parsed.options->user.empty());
}

TEST(Options, EveryOptionTakesItsValueAndABadOneIsAnError)
{
    // The brackets of an IPv6 listening address only separate it from the port and are stripped:
    // "[::1]:9000" gives "::1" and 9000. A --host keeps its brackets, and repeating it adds to the
    // list instead of replacing the earlier one.
    const ParsedOptions all = ParseOptions({"--listen",       "[::1]:9000",
                                            "--token",        "a.b_c~d-9",
                                            "--max-sessions", "3",
                                            "--idle",         "5",
                                            "--cpu",          "7",
                                            "--memory",       "0",
                                            "--max-message",  "100",
                                            "--rate",         "9",
                                            "--key-rate",     "300",
                                            "--host",         "class.example",
                                            "--host",         "[2001:db8::5]"});
    // The options are optional and are dereferenced from here on, so a failed parse has to end the
    // test now, with the parser's own message.
    ASSERT_TRUE(all.options) << all.error;
    EXPECT_EQ(all.options->address, "::1");
    EXPECT_EQ(all.options->port, 9000);
    EXPECT_EQ(all.options->token, "a.b_c~d-9");
    EXPECT_EQ(all.options->max_sessions, 3);
    EXPECT_EQ(all.options->idle_seconds, 5);
    EXPECT_EQ(all.options->cpu_seconds, 7);
    EXPECT_EQ(all.options->memory_mib, 0);
    EXPECT_EQ(all.options->max_message, 100);
    EXPECT_EQ(all.options->messages_per_second, 9);
    EXPECT_EQ(all.options->key_bytes_per_second, 300);
    EXPECT_EQ(all.options->hosts, (std::vector<std::string>{"class.example", "[2001:db8::5]"}));
    EXPECT_FALSE(all.options->no_token);
    // --no-token is a bare switch: the --listen after it is the next option and not its value.
    EXPECT_TRUE(ParseOptions({"--no-token", "--listen", "0.0.0.0:80"}).options->no_token);

    // Each entry breaks one rule. 65536 is one more than a 16-bit port can hold. "::1:8080" has no
    // brackets, so nothing tells where the address ends. A token with a blank or '&' could not
    // stand unescaped in the "?token=" part of an address. Zero is refused for --max-sessions
    // though --memory accepts it, and a --host is given without a port.
    const std::vector<std::vector<std::string_view>> bad = {
        {"--listen", "8080"},
        {"--listen", "0.0.0.0"},
        {"--listen", "0.0.0.0:"},
        {"--listen", "0.0.0.0:65536"},
        {"--listen", ":8080"},
        {"--listen", "::1:8080"},
        {"--listen", "[::1:8080"},
        {"--token", ""},
        {"--token", "a b"},
        {"--token", "a&b"},
        {"--token-file", ""},
        {"--token-file"},
        {"--user", ""},
        {"--user"},
        {"--max-sessions", "0"},
        {"--max-sessions", "x"},
        {"--idle", "-1"},
        {"--memory", "1.5"},
        {"--rate"},
        {"--key-rate", "15"},
        {"--host", ""},
        {"--host", "class.example:8080"},
        {"--host", "a b"},
        {"--host", "-x"},
        {"--host"},
        {"--nothing", "1"},
        {"stray"},
    };
    for (const auto& args : bad) {
        const ParsedOptions parsed = ParseOptions(args);
        // A refusal has two sides: no options at all, so that half-read settings cannot be used,
        // and a text to show the user.
        EXPECT_FALSE(parsed.options) << testing::PrintToString(args);
        EXPECT_FALSE(parsed.error.empty()) << testing::PrintToString(args);
    }
    // A request for help is reported through its own flag, so a caller can tell it from a mistake.
    EXPECT_TRUE(ParseOptions({"--help"}).help);
}

// The name of an option has to be checked before its value is looked for. Otherwise a final
// "--bogus" would be reported as lacking a value, which suggests that the option exists. The last
// two checks show that the other message is kept for options that are known.
TEST(Options, AnUnknownOptionIsToldAsSuchWhateverFollowsIt)
{
    for (const auto& args : std::vector<std::vector<std::string_view>>{{"--bogus"},
                                                                       {"--bogus", "1"},
                                                                       {"--bogus", "--listen", "0.0.0.0:80"},
                                                                       {"--listen", "0.0.0.0:80", "--bogus"}})
        EXPECT_EQ(ParseOptions(args).error, "unknown option --bogus") << testing::PrintToString(args);
    EXPECT_EQ(ParseOptions({"--listen"}).error, "--listen needs a value");
    EXPECT_EQ(ParseOptions({"--cpu"}).error, "--cpu needs a value");
}

// The 64 permitted characters carry 6 bits each, so 22 of them have room for 132 bits. With that
// much randomness a repeat among 100 tokens points to a broken source, not to chance. None of
// these characters needs escaping in a query string.
TEST(Options, AMadeTokenIsTwentyTwoUrlSafeCharactersAndNeverTheSame)
{
    std::set<std::string> made;
    for (int i = 0; i < 100; ++i) {
        std::string token, error;
        ASSERT_TRUE(MakeToken(token, error)) << error;
        EXPECT_EQ(token.size(), 22u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << token;
        made.insert(token);
    }
    EXPECT_EQ(made.size(), 100u);
}

// Parsing only records the path and the user name. The test creates no such file, and parsing has
// to succeed all the same.
TEST(Options, TheTokenFileAndTheUserAreTakenAsGiven)
{
    const ParsedOptions parsed = ParseOptions({"--token-file", "/etc/kvizor/token", "--user", "kvizor"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->token_file, "/etc/kvizor/token");
    EXPECT_EQ(parsed.options->user, "kvizor");
    EXPECT_TRUE(parsed.options->token.empty());  // read only when the server starts
}

// ResolveToken brings together the command line, the token file and the environment and leaves the
// result in options.token. Two sources at once are an error rather than a matter of precedence, so
// nobody runs a server with a different token than they think.
TEST(Options, TheTokenComesFromOnePlaceAtMost)
{
    struct Case {
        const char* what;
        std::string token;
        std::string file;
        const char* environment;
        bool resolves;
        std::string expected;
    };
    // A null environment means that the variable is not set, which is fine. An empty one is set
    // and counts as a bad token, because taking it as "no token" would quietly open the server.
    // The environment gets no allowance for a final newline, unlike a token file.
    const Case cases[] = {
        {"none at all", "", "", nullptr, true, ""},
        {"--token", "s3cret", "", nullptr, true, "s3cret"},
        {"the environment", "", "", "s3cret", true, "s3cret"},
        {"the environment, set but empty", "", "", "", false, ""},
        {"the environment, with a blank", "", "", "s3 cret", false, ""},
        {"the environment, with a newline", "", "", "s3cret\n", false, ""},
        {"--token and the environment", "s3cret", "", "s3cret", false, ""},
        {"--token and a file", "s3cret", "/nonexistent/token", nullptr, false, ""},
        {"a file and the environment", "", "/nonexistent/token", "s3cret", false, ""},
        {"a file that is not there", "", "/nonexistent/token", nullptr, false, ""},
    };
    for (const auto& c : cases) {
        // Fresh options for each case: ResolveToken writes into them, and a token left from one
        // case would count as a second source in the next.
        Options options;
        options.token = c.token;
        options.token_file = c.file;
        std::string error;
        EXPECT_EQ(ResolveToken(options, c.environment, error), c.resolves) << c.what << ": " << error;
        if (c.resolves) EXPECT_EQ(options.token, c.expected) << c.what;
        else EXPECT_FALSE(error.empty()) << c.what;
    }
    // --no-token with a token is a contradiction, however the token is given.
    for (const char* environment : {static_cast<const char*>(nullptr), "s3cret"}) {
        Options options;
        options.no_token = true;
        if (environment == nullptr) options.token = "s3cret";
        std::string error;
        EXPECT_FALSE(ResolveToken(options, environment, error));
        EXPECT_NE(error.find("--no-token"), std::string::npos) << error;
    }
    // Without any token, --no-token is accepted by itself.
    Options alone;
    alone.no_token = true;
    std::string error;
    EXPECT_TRUE(ResolveToken(alone, nullptr, error)) << error;
}

TEST(Options, ATokenFileHoldsOneTokenAndAtMostOneNewlineAfterIt)
{
    // mkdtemp replaces the six X in place, so it needs a writable string ending in them.
    // Afterwards folder holds the real name, and runs side by side do not share a directory.
    std::string folder = (std::filesystem::temp_directory_path() / "kvizor-web-units-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    struct Case {
        std::string text;
        std::optional<std::string> token;  // empty: refused
    };
    // One line ending, \n or \r\n, is forgiven because editors add it. A second newline, a lone \r
    // or a newline in front is not, and what remains must be a valid, non-empty token. The longest
    // one taken is 4096 characters; at 4097 the file is refused, not cut.
    const Case cases[] = {
        {"s3cret", "s3cret"},
        {"s3cret\n", "s3cret"},
        {"s3cret\r\n", "s3cret"},
        {"s3cret\n\n", {}},
        {"s3cret\r", {}},
        {"\ns3cret", {}},
        {"s3 cret\n", {}},
        {"", {}},
        {"\n", {}},
        {"\r\n", {}},
        {"a\nb\n", {}},
        {std::string(4096, 'a'), std::string(4096, 'a')},
        {std::string(4097, 'a'), {}},
    };
    for (const auto& c : cases) {
        const std::string path = folder + "/token";
        {
            // The inner block closes the stream, and so flushes it, before the file is read. trunc
            // removes the text of the case before, and binary keeps the \r and \n bytes exactly as
            // the table gives them.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.text;
        }
        // Setting the mode outright, to reading and writing by the owner alone, keeps the outcome
        // independent of the umask the tests run under.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::string token;
        std::string error;
        const bool read = ReadTokenFile(path, token, error);
        EXPECT_EQ(read, c.token.has_value()) << testing::PrintToString(c.text) << ": " << error;
        if (c.token) EXPECT_EQ(token, *c.token);
        else EXPECT_FALSE(error.empty());
    }
    // Reached even when cases fail, since the loop uses only EXPECT, which does not leave the
    // test.
    std::filesystem::remove_all(folder);
}

TEST(Opening, TheOriginMustBeTheServersOwn)
{
    struct Case {
        std::string_view origin;
        std::string_view host;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"https://class.example:8080", "class.example:8080", true},  // behind a TLS proxy
        {"http://CLASS.example:8080", "class.example:8080", true},
        {"", "127.0.0.1:8080", false},  // no Origin at all
        {"null", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
        {"ftp://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OriginAllowed(c.origin, c.host), c.allowed) << c.origin << " for " << c.host;
}

// Only the name in the Host value counts; its port is ignored, which is why "LOCALHOST:1" passes.
// Names compare without regard to case or to one final dot. All of 127.x.x.x is loopback, and IPv6
// addresses compare by value, so "[0:0::1]" is the same as "[::1]".
TEST(ServerNames, ALoopbackServerAnswersOnlyToLoopbackNamesAndTheTeachersOwn)
{
    const ServerNames names("127.0.0.1", MachineNames{}, {"class.example"});
    for (const auto host : {"localhost", "localhost:8080", "LOCALHOST:1", "127.0.0.1:8080", "127.1.2.3", "[::1]:8080",
                            "[0:0::1]", "class.example:8080", "Class.Example.", "localhost."})
        EXPECT_TRUE(names.Allows(host)) << host;
    // Another name for this machine's loopback, as a page of another site gets by
    // rebinding its own name there, is refused.
    for (const auto host : {"", ":8080", "evil.example:8080", "10.0.0.1:8080", "127.0.0.1.evil.example", "[::2]:80",
                            "localhost.evil", "class.example.evil", "[::1", "[]:80"})
        EXPECT_FALSE(names.Allows(host)) << host;
}

// The names are handed in rather than looked up, so the result does not depend on the machine
// running the test.
TEST(ServerNames, AServerOnEveryAddressAnswersToTheMachinesNamesAndAddressesOnly)
{
    const MachineNames machine{"teacher-pc", {"192.168.1.5", "2001:db8::5", "127.0.0.1", "::1"}};
    for (const std::string listen : {"0.0.0.0", "::"}) {
        const ServerNames names(listen, machine, {"kvizor.school.example", "10.9.8.7"});
        for (const auto host : {"teacher-pc:8080", "TEACHER-PC", "192.168.1.5:8080", "[2001:db8::5]:8080",
                                "[2001:DB8:0::5]", "kvizor.school.example:8080", "10.9.8.7:8080", "localhost:8080"})
            EXPECT_TRUE(names.Allows(host)) << listen << " " << host;
        for (const auto host : {"evil.example:8080", "0.0.0.0:8080", "[::]:8080", "192.168.1.6:8080",
                                "teacher-pc.evil.example", "evil-teacher-pc", "2001:db8::5"})
            EXPECT_FALSE(names.Allows(host)) << listen << " " << host;
    }
    // One address of the machine: that one, and the machine's other names.
    const ServerNames one("192.168.1.5", machine, {});
    EXPECT_TRUE(one.Allows("192.168.1.5:8080"));
    EXPECT_FALSE(one.Allows("evil.example:8080"));
}

TEST(ServerNames, TheAddressesHandedOutAreTheListeningOnesWithTheToken)
{
    const MachineNames machine{"teacher-pc", {"192.168.1.5", "2001:db8::5", "127.0.0.1", "::1"}};
    EXPECT_EQ(ServerAddresses("0.0.0.0", 8080, machine, "/?token=T0k"),
              (std::vector<std::string>{"http://teacher-pc:8080/?token=T0k", "http://192.168.1.5:8080/?token=T0k",
                                        "http://127.0.0.1:8080/?token=T0k"}));
    EXPECT_EQ(ServerAddresses("::", 80, machine, "/"),
              (std::vector<std::string>{"http://teacher-pc:80/", "http://192.168.1.5:80/", "http://[2001:db8::5]:80/",
                                        "http://127.0.0.1:80/", "http://[::1]:80/"}));
    EXPECT_EQ(ServerAddresses("::1", 8080, machine, "/?token=T0k"),
              (std::vector<std::string>{"http://[::1]:8080/?token=T0k"}));
    EXPECT_EQ(ServerAddresses("127.0.0.1", 9, MachineNames{}, "/"), (std::vector<std::string>{"http://127.0.0.1:9/"}));
}

// This one asks the real machine, so it checks only what should hold on any. Link-local addresses
// (fe80:) are left out because they mean something only together with a network interface, which a
// handed-out address does not carry.
TEST(ServerNames, TheMachineHasAtLeastItsLoopbackAndNoLinkLocalAddress)
{
    const MachineNames machine = FindMachineNames();
    EXPECT_NE(std::find(machine.addresses.begin(), machine.addresses.end(), "127.0.0.1"), machine.addresses.end());
    for (const auto& address : machine.addresses) EXPECT_FALSE(address.starts_with("fe80:")) << address;
}

// An empty expected token switches the check off. Otherwise the query must have a parameter named
// exactly "token", at any position, whose value is equal in full and in case; "xtoken" or the
// right value under another name does not count.
TEST(Opening, TheTokenMustBeGivenExactly)
{
    EXPECT_TRUE(TokenAllowed("/session", ""));
    EXPECT_TRUE(TokenAllowed("/session?token=s3cret", "s3cret"));
    EXPECT_TRUE(TokenAllowed("/?a=1&token=s3cret&b=2", "s3cret"));
    for (const auto target :
         {"/session", "/session?", "/session?token=", "/session?token=s3cre", "/session?token=s3cretx",
          "/session?token=S3CRET", "/session?xtoken=s3cret", "/session?a=s3cret"})
        EXPECT_FALSE(TokenAllowed(target, "s3cret")) << target;
}

// The figures agree with this sum: set 32 descriptors aside, give a quarter of the rest to waiting
// connections, within 8 to 1024, and count two for each session out of what remains. For 1024
// files that is 992, then 248 waiting, then 744 / 2 = 372 sessions, lowered to 64 if only 64 are
// asked for. With fewer files than the set-aside part the unsigned subtraction must not wrap
// round, hence the case of 0.
TEST(Admission, TheOpenFilesAreSharedBetweenWaitingConnectionsAndSessions)
{
    struct Case {
        rlim_t files;
        int maxSessions;
        std::size_t pending;
        std::size_t perAddress;
        int sessions;
    };
    const Case cases[] = {
        {1024, 64, 248, 32, 64},      // the usual limit: room for every session
        {1 << 20, 64, 1024, 32, 64},  // a generous one: waiting connections capped all the same
        {160, 64, 32, 8, 48},         // a low one: fewer sessions than asked for
        {64, 64, 8, 8, 12},           // at least a few waiting connections
        {1024, 10000, 248, 32, 372},  // more sessions asked for than descriptors allow
        {40, 64, 8, 8, 0},            // no room for one session
        {0, 64, 8, 8, 0},
    };
    for (const auto& c : cases) {
        const AdmissionLimits limits = LimitsForFiles(c.files, c.maxSessions);
        EXPECT_EQ(limits.pending, c.pending) << c.files;
        EXPECT_EQ(limits.pending_per_address, c.perAddress) << c.files;
        EXPECT_EQ(limits.sessions, c.sessions) << c.files;
    }
}

// An IPv4 address written in IPv6 form shares the key of the plain one, so a client has one share
// whichever way it connects. Other IPv6 addresses are cut to their first 64 bits, since a single
// machine can usually take many addresses within such a network.
TEST(Admission, AnAddressIsKeyedByItselfOrItsIpv6Network)
{
    EXPECT_EQ(AddressKey("192.168.1.5"), "192.168.1.5");
    EXPECT_EQ(AddressKey("::ffff:192.168.1.5"), "192.168.1.5");
    EXPECT_EQ(AddressKey("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(AddressKey("2001:db8:1:2:ffff::1"), "2001:db8:1:2::/64");
    EXPECT_NE(AddressKey("2001:db8:1:3::1"), AddressKey("2001:db8:1:2::1"));
}

TEST(Admission, WaitingConnectionsKeepToTheShareOfTheirAddressAndTheOldestMakesRoom)
{
    // Small limits set by hand, four places in all and two per address, make both of them
    // reachable with a few connections.
    AdmissionLimits limits;
    limits.pending = 4;
    limits.pending_per_address = 2;
    PendingConnections pending(limits);
    std::vector<std::string> closed;
    // Each connection brings a callback that closes it; here it just records the name. The name is
    // captured by copy because the callback is kept after this call returns. Admit returns an id
    // for Leave, or 0 for a refusal.
    const auto admit = [&](const std::string& address, const std::string& name) {
        return pending.Admit(address, [&closed, name] { closed.push_back(name); });
    };
    const auto a1 = admit("10.0.0.1", "a1");
    const auto a2 = admit("10.0.0.1", "a2");
    ASSERT_NE(a1, 0u);
    ASSERT_NE(a2, 0u);
    EXPECT_FALSE(pending.HasRoomFor("10.0.0.1"));
    // A full share refuses the newcomer and leaves its own older connections alone. Only a full
    // table pushes something out, as the fourth address shows below.
    EXPECT_EQ(admit("10.0.0.1", "a3"), 0u);  // its address's share is taken
    EXPECT_EQ(pending.CountFor("10.0.0.1"), 2u);
    EXPECT_NE(admit("10.0.0.2", "b1"), 0u);
    EXPECT_NE(admit("10.0.0.3", "c1"), 0u);
    EXPECT_TRUE(closed.empty());
    // All four places taken: a newcomer pushes out the oldest.
    EXPECT_NE(admit("10.0.0.4", "d1"), 0u);
    EXPECT_EQ(closed, std::vector<std::string>{"a1"});
    EXPECT_EQ(pending.size(), 4u);
    EXPECT_EQ(pending.CountFor("10.0.0.1"), 1u);
    // Leave must bear an id that is already gone: a connection that was pushed out still reports
    // its end afterwards, and nobody else's place may be freed by that.
    pending.Leave(a1);  // pushed out already: nothing
    EXPECT_EQ(pending.size(), 4u);
    pending.Leave(a2);  // upgraded, or closed
    EXPECT_EQ(pending.CountFor("10.0.0.1"), 0u);
    EXPECT_EQ(pending.size(), 3u);
    // Out of descriptors: the oldest goes.
    EXPECT_TRUE(pending.CloseOldest());
    // a2 is missing from the list although it was older than b1: Leave only forgets a connection
    // and does not run its callback.
    EXPECT_EQ(closed, (std::vector<std::string>{"a1", "b1"}));
    // c1 and d1 are left, so two more calls succeed and the third reports that there was nothing
    // to close.
    EXPECT_TRUE(pending.CloseOldest());
    EXPECT_TRUE(pending.CloseOldest());
    EXPECT_FALSE(pending.CloseOldest());
    EXPECT_EQ(pending.size(), 0u);
}

// Bytes come back at 512 a second up to a store of 4096, which is full at the start. Every moment
// is passed in, so the test covers an hour without waiting.
TEST(Allowance, ABurstAtOnceThenTheRate)
{
    using namespace std::chrono_literals;
    const auto start = Allowance::Clock::now();
    Allowance keys(512, 4096, start);
    EXPECT_EQ(keys.Available(start), 4096);
    // Spend is given no time, so Available is asked first to bring the store up to the moment in
    // question.
    keys.Spend(4096);
    EXPECT_EQ(keys.Available(start), 0);
    EXPECT_EQ(keys.Until(512, start), 1s);
    // Half a second at 512 a second returns 256 bytes. That already covers the 128 asked for next,
    // so the wait is zero.
    EXPECT_EQ(keys.Available(start + 500ms), 256);
    EXPECT_EQ(keys.Until(128, start + 500ms), 0s);
    // Never more than the burst, however long it rests; asked for more, the burst.
    EXPECT_EQ(keys.Available(start + 1h), 4096);
    keys.Spend(4096);
    // 10000 bytes can never be there at once, so the wait is counted for a full store: 4096 / 512
    // = 8 seconds. Without that cap the caller would wait for something that does not come.
    EXPECT_EQ(keys.Until(10000, start + 1h), 8s);
}

// Pass says whether a line may be written and sets held to the number of lines suppressed before
// it, so that the log can mention the gap.
TEST(LogLimiter, TenLinesOfAKindInTenSecondsAndThenACount)
{
    using namespace std::chrono_literals;
    LogLimiter limiter;
    const auto start = std::chrono::steady_clock::now();
    // Starting from -1 shows that Pass really writes the zero.
    long held = -1;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(limiter.Pass(start + std::chrono::milliseconds(i), held)) << i;
        EXPECT_EQ(held, 0);
    }
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(limiter.Pass(start + 1s, held));
    // Ten seconds after the first line a new count begins. The first line let through reports the
    // five suppressed ones, and the next reports 0, so no gap is told twice.
    EXPECT_TRUE(limiter.Pass(start + 10s, held));
    EXPECT_EQ(held, 5);
    EXPECT_TRUE(limiter.Pass(start + 10s, held));
    EXPECT_EQ(held, 0);
}

// The whole list is compared, order included, so a variable that slips in from the server's own
// environment, where a token may stand, fails the test. The programs' folder comes first in PATH,
// and HOME is the folder passed in.
TEST(ChildEnvironment, HoldsOnlyWhatTheProgramsNeed)
{
    ChildSettings settings;
    settings.bin_dir = "/opt/kvizor/bin";
    EXPECT_EQ(ChildEnvironment(settings, "/tmp/kvizor-web-abc"),
              (std::vector<std::string>{"PATH=/opt/kvizor/bin:/usr/bin:/bin", "TERM=xterm-256color", "LANG=C.UTF-8",
                                        "LC_ALL=C.UTF-8", "HOME=/tmp/kvizor-web-abc", "COMSPEC=/bin/sh",
                                        "KVIZOR_SPEAKER=osc"}));
}

// The page's font shows every character the programs show: the whole code page 866
// table, the PC's glyphs of codes 1 to 31 and 127 and the box characters included.
TEST(PageFont, HasAGlyphForEveryCharacterOfTheProgramsScreens)
{
    // KVIZOR_WEB_FONT must be a string literal, as it is joined to its neighbours at compile time.
    // fc-query belongs to fontconfig and has to be installed where the tests run.
    const std::string command = "fc-query --format '%{charset}' '" KVIZOR_WEB_FONT "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string charset;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) charset.append(buffer, n);
    // pclose returns the command's exit status, so a missing fc-query or an unreadable font fails
    // here and is not taken for a font without characters.
    ASSERT_EQ(pclose(pipe), 0) << command;
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    // The character set is a list of hexadecimal ranges with blanks between them. For "20-7e a0"
    // the first round finds the blank at 5, stores 0x20 to 0x7e and goes on at 6. The second finds
    // no blank, takes the rest, stores a0 as a range of one and moves to the end, which stops the
    // loop.
    for (std::size_t at = 0; at < charset.size();) {
        const std::size_t end = charset.find(' ', at);
        const std::string part = charset.substr(at, end - at);
        at = end == std::string::npos ? charset.size() : end + 1;
        // Two blanks in a row give an empty part, on which std::stoul would throw.
        if (part.empty()) continue;
        const auto dash = part.find('-');
        const unsigned long first = std::stoul(part.substr(0, dash), nullptr, 16);
        ranges.emplace_back(first, dash == std::string::npos ? first : std::stoul(part.substr(dash + 1), nullptr, 16));
    }
    // Guards the parsing itself: with output in an unexpected form this fails once, showing the
    // raw text, before every character is reported as missing.
    ASSERT_GT(ranges.size(), 10u) << charset;
    for (std::size_t code = 0; code < 256; ++code) {
        const char32_t c = cp866::kToUnicode[code];
        const bool found =
            std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return r.first <= c && c <= r.second; });
        // The cast prints the character as a number, as a char32_t cannot be written to a char
        // stream in C++20. std::hex comes after the code, which therefore stays decimal.
        EXPECT_TRUE(found) << "code " << code << ": U+" << std::hex << static_cast<unsigned long>(c);
    }
}

}  // namespace
}  // namespace kvizor::web
