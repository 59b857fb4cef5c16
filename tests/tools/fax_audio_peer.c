/* A calling fax terminal over audio for the fax tests: spandsp's (a test
 * peer only, never part of the daemon), on V.29 through G.711 u-law.
 *
 *   fax_audio_peer FILE.tif [--ticks N] [--verbose]
 *
 * Lockstep on its standard streams, 10 ms per tick: it reads 80 16-bit
 * samples (host order) of the answering side's audio from standard input,
 * and writes 80 samples of its own to standard output; both directions go
 * through u-law. It sends the TIFF FILE and prints "result CODE TEXT pages
 * N" on standard error at the end of the call; exit 0 when the fax went
 * through, 1 when it failed, 2 on bad arguments or after N ticks (default
 * 30000, five minutes of audio).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <spandsp.h>

#define TICK 80

static int done = 0;
static int completion = -1;

static void phase_e(t30_state_t *s, void *user_data, int code)
{
    (void) s;
    (void) user_data;
    completion = code;
    done = 1;
}

static int read_all(int fd, void *buf, size_t n)
{
    size_t at = 0;
    while (at < n) {
        ssize_t r = read(fd, (char *) buf + at, n - at);
        if (r <= 0)
            return -1;
        at += (size_t) r;
    }
    return 0;
}

static int write_all(int fd, const void *buf, size_t n)
{
    size_t at = 0;
    while (at < n) {
        ssize_t r = write(fd, (const char *) buf + at, n - at);
        if (r <= 0)
            return -1;
        at += (size_t) r;
    }
    return 0;
}

/* What the line does to audio: u-law and back. */
static void through_ulaw(int16_t *amp, int n)
{
    int i;
    for (i = 0; i < n; i++)
        amp[i] = ulaw_to_linear(linear_to_ulaw(amp[i]));
}

int main(int argc, char **argv)
{
    long ticks = 30000, tick;
    int verbose = 0, i;
    const char *file = NULL;
    fax_state_t *fax;
    t30_state_t *t30;
    t30_stats_t stats;
    int16_t in[TICK], out[TICK];

    for (i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc)
            ticks = atol(argv[++i]);
        else if (strcmp(argv[i], "--verbose") == 0)
            verbose = 1;
        else if (file == NULL)
            file = argv[i];
        else
            return 2;
    }
    if (file == NULL)
        return 2;
    fax = fax_init(NULL, 1);
    if (fax == NULL)
        return 2;
    t30 = fax_get_t30_state(fax);
    t30_set_tx_file(t30, file, -1, -1);
    t30_set_tx_ident(t30, "sender");
    t30_set_supported_modems(t30, T30_SUPPORT_V29);
    t30_set_ecm_capability(t30, 0);
    t30_set_phase_e_handler(t30, phase_e, NULL);
    fax_set_transmit_on_idle(fax, 1);
    if (verbose) {
        span_log_set_level(fax_get_logging_state(fax), SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_FLOW);
        span_log_set_level(t30_get_logging_state(t30), SPAN_LOG_SHOW_PROTOCOL | SPAN_LOG_FLOW);
    }
    for (tick = 0; tick < ticks && !done; tick++) {
        int n;
        if (read_all(0, in, sizeof in) != 0)
            break;
        through_ulaw(in, TICK);
        fax_rx(fax, in, TICK);
        n = fax_tx(fax, out, TICK);
        if (n < TICK)
            memset(out + n, 0, sizeof(int16_t) * (size_t) (TICK - n));
        through_ulaw(out, TICK);
        if (write_all(1, out, sizeof out) != 0)
            break;
    }
    t30_get_transfer_statistics(t30, &stats);
    fprintf(stderr, "result %d %s pages %d\n", completion, completion >= 0 ? t30_completion_code_to_str(completion) : "none",
            stats.pages_tx);
    fax_free(fax);
    if (!done)
        return 2;
    return completion == T30_ERR_OK ? 0 : 1;
}
