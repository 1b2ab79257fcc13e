// A tiny program for the harness self-test: it does, on its controlling terminal, the
// things the harness has to observe.
//   dsr ROW COL  moves the cursor, asks where it is and shows the answer
//   keys [app]   shows in hex the bytes typed until 'q' (app: application cursor keys)
//   size         shows the window size on the last row, again after each SIGWINCH
//   streams      writes to stdout, stderr and /dev/tty, then exits with 3
//   leave-raw    puts the terminal in raw mode and exits without restoring it
//   ask QUERY    writes QUERY ("\e" as ESC) and shows the answer, up to the device
//                attributes' final 'c'; a QUERY of its own ends with "\e[c"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int tty = -1;

void Put(const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(tty, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

termios EnterRaw()
{
    termios saved{};
    tcgetattr(tty, &saved);
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(tty, TCSANOW, &raw);
    return saved;
}

// Reads one byte, waiting at most ten seconds so a broken harness cannot hang the probe.
int ReadByte()
{
    pollfd fd{tty, POLLIN, 0};
    unsigned char byte;
    if (poll(&fd, 1, 10'000) <= 0 || read(tty, &byte, 1) != 1) return -1;
    return byte;
}

int Dsr(const char* row, const char* col)
{
    termios saved = EnterRaw();
    Put(std::string("\033[") + row + ";" + col + "H\033[6n");
    std::string reply;
    for (int byte; (byte = ReadByte()) >= 0;) {
        reply += byte == 0x1b ? std::string("^[") : std::string(1, static_cast<char>(byte));
        if (byte == 'R') break;
    }
    tcsetattr(tty, TCSANOW, &saved);
    Put("\r\nreply=" + reply + "\r\n");
    return reply.empty() || reply.back() != 'R';
}

int Ask(std::string query)
{
    for (std::size_t at; (at = query.find("\\e")) != std::string::npos;) query.replace(at, 2, 1, '\033');
    termios saved = EnterRaw();
    Put(query);
    std::string reply;
    for (int byte; (byte = ReadByte()) >= 0;) {
        reply += byte == 0x1b ? std::string("^[") : std::string(1, static_cast<char>(byte));
        if (byte == 'c' && reply.rfind("^[") == reply.rfind("^[[?")) break;
    }
    tcsetattr(tty, TCSANOW, &saved);
    Put("\r\nreply=" + reply + "\r\n");
    return reply.empty() || reply.back() != 'c';
}

int Keys(bool application_cursor)
{
    termios saved = EnterRaw();
    if (application_cursor) Put("\033[?1h");
    Put("ready\r\n");
    std::string hex;
    for (int byte; (byte = ReadByte()) >= 0 && byte != 'q';) {
        char part[16];
        std::snprintf(part, sizeof part, "%02X ", byte);
        hex += part;
    }
    tcsetattr(tty, TCSANOW, &saved);
    Put("keys: " + hex + "\r\n");
    return 0;
}

int Size()
{
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, nullptr);
    for (;;) {
        winsize size{};
        ioctl(tty, TIOCGWINSZ, &size);
        Put("\033[" + std::to_string(size.ws_row) + ";1Hsize " + std::to_string(size.ws_row) + "x" +
            std::to_string(size.ws_col));
        int sig;
        sigwait(&winch, &sig);
    }
}

int Streams()
{
    std::fputs("to-stdout\n", stdout);
    std::fputs("to-stderr\n", stderr);
    std::fflush(nullptr);
    Put("to-tty\n");  // the terminal adds the carriage return (ONLCR)
    return 3;
}

}  // namespace

int main(int argc, char** argv)
{
    tty = open("/dev/tty", O_RDWR);
    if (tty < 0) {
        std::perror("open /dev/tty");
        return 100;
    }
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dsr" && argc == 4) return Dsr(argv[2], argv[3]);
    if (mode == "ask" && argc == 3) return Ask(argv[2]);
    if (mode == "keys") return Keys(argc > 2 && std::strcmp(argv[2], "app") == 0);
    if (mode == "size") return Size();
    if (mode == "streams") return Streams();
    if (mode == "leave-raw") {
        EnterRaw();
        return 0;
    }
    std::fprintf(stderr, "usage: %s dsr ROW COL | keys [app] | size | streams | leave-raw | ask QUERY\n", argv[0]);
    return 2;
}
