/* The baselines the benchmark measures the programs against: the least a program can
 * do to put the same bytes on the terminal.
 *
 *   kvzbench_baseline write        writes $KVZBENCH_BYTES to standard output and exits
 *   kvzbench_baseline write-wait   the same, then waits for a key (idle and memory baseline)
 *   kvzbench_baseline on-enter CMD reads a line from standard input, then runs
 *                                  /bin/sh -c CMD and exits with its status
 */
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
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

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "write") == 0) {
        write_bytes();
        return 0;
    }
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
