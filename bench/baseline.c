/* The baselines the benchmark measures the programs against: the least a program can
 * do to put the same bytes on the terminal.
 *
 *   kvzbench_baseline write        writes $KVZBENCH_BYTES to standard output and exits
 *   kvzbench_baseline write-wait   the same, then waits for a key (idle and memory baseline)
 *   kvzbench_baseline on-enter CMD reads a line from standard input, then runs
 *                                  /bin/sh -c CMD and exits with its status
 *   kvzbench_baseline round-trip   sets the terminal raw, writes $KVZBENCH_QUERY, reads
 *                                  the answers in blocks up to the end of the device
 *                                  attributes ("ESC [ ? ... c"), writes $KVZBENCH_BYTES,
 *                                  puts the modes back and exits
 *
 * Built twice: as an ordinary program, and linked statically (kvzbench_baseline_static),
 * the least a program can take from exec to its first write.
 */
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void write_all(const char* p, size_t n)
{
    while (n > 0) {
        ssize_t put = write(1, p, n);
        if (put <= 0) return;
        p += put;
        n -= (size_t)put;
    }
}

static void write_bytes(void)
{
    const char* bytes = getenv("KVZBENCH_BYTES");
    if (bytes) write_all(bytes, strlen(bytes));
}

/* Whether `in` holds the device attributes' answer: ESC [ ? digits and semicolons, c. */
static int holds_attributes(const char* in, size_t n)
{
    size_t i, j;
    for (i = 0; i + 3 < n; ++i) {
        if (in[i] != '\x1b' || in[i + 1] != '[' || in[i + 2] != '?') continue;
        for (j = i + 3; j < n && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';'); ++j) {}
        if (j < n && in[j] == 'c') return 1;
    }
    return 0;
}

static int round_trip(void)
{
    const char* query = getenv("KVZBENCH_QUERY");
    struct termios found, raw;
    char in[4096];
    size_t got = 0;
    if (query == NULL || tcgetattr(0, &found) != 0) return 1;
    raw = found;
    raw.c_lflag &= ~(tcflag_t)(ECHO | ICANON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    write_all(query, strlen(query));
    while (got < sizeof in && !holds_attributes(in, got)) {
        struct pollfd p = {0, POLLIN, 0};
        ssize_t n;
        if (poll(&p, 1, 1000) <= 0) break;
        n = read(0, in + got, sizeof in - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    write_bytes();
    tcsetattr(0, TCSANOW, &found);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "write") == 0) {
        write_bytes();
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "round-trip") == 0) return round_trip();
    if (argc >= 2 && strcmp(argv[1], "write-wait") == 0) {
        char c;
        write_bytes();
        while (read(0, &c, 1) > 0 && c != '\n' && c != '\r') {}
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "on-enter") == 0) {
        char c;
        int status = 0;
        pid_t pid;
        while (read(0, &c, 1) > 0 && c != '\n' && c != '\r') {}
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", argv[2], (char*)0);
            _exit(127);
        }
        if (pid < 0 || waitpid(pid, &status, 0) < 0) return 127;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return 2;
}
