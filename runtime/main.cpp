// Entry point of the telsrvd daemon: reads the command line, detaches, and
// prepares the process, in the numbered order of start-up.
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "core/lists.h"
#include "runtime/startup.h"

// The server loop is not started yet, so the process idles once start-up is
// through and ends with 0 when asked to. The handler is in place before the
// first line is written, so a signal that follows "Starting up" is never
// taken by the default action; the supervisor and a detached child inherit it.
static void end_on_signal(int) { _exit(0); }

static void install_end_handlers()
{
    struct sigaction action = {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

static void wait_until_ended()
{
    for (;;)
        pause();
}

static void write_starting_up()
{
    static const char line[] = "Starting up\n";
    if (write(2, line, sizeof line - 1) < 0) {
        // Standard error is gone; start-up does not depend on it.
    }
}

// Step 9: a closed terminal, a peer that went away or a file that grew too
// large must not end the server.
static void ignore_signals()
{
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int main(int argc, char** argv)
{
    switch (parse_command_line(argc, argv)) {
    case STARTUP_PARSE_OK:
        break;
    case STARTUP_PARSE_VERSION:
        exit(0);
    case STARTUP_PARSE_ERROR:
        exit(1);
    }
    install_end_handlers();

    // 2. Detach, or tell the terminal that we stay.
    if (run_as_daemon)
        daemonize(startup_main.pidfile);
    else
        write_starting_up();

    // 3. The supervisor never comes back; its children run the steps below.
    if (startup_main.respawn)
        run_respawn_supervisor(argc, argv);

    // 4.
    seed_random();

    // 8.
    ipv4_enabled = use_ipv4;
    ipv6_enabled = use_ipv6;

    // 9.
    ignore_signals();

    wait_until_ended();
}
