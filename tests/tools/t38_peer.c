/* A T.38 fax terminal over UDPTL on 127.0.0.1 for the fax tests: spandsp's
 * T.38 terminal (a test peer only, never part of the daemon) with UDPTL
 * framing of its own (redundancy 3, as T.38 9.1 describes it).
 *
 *   t38_peer send|receive PORT FILE [--peer PORT] [--pcap FILE]
 *            [--timeout SECONDS] [--verbose]
 *
 * send: the calling terminal sends the TIFF FILE; receive: the answering
 * terminal writes what it receives to FILE. PORT is the local UDP port (0:
 * any; the port is printed first as "port N"). Packets go to --peer, or,
 * without it, to wherever the first datagram came from. --pcap writes every
 * datagram received, as raw IPv4 and UDP, for tshark. At the end it prints
 * "result CODE TEXT pages N" and exits 0 when the fax went through, 1 when
 * it failed and 2 on a time-out or bad arguments.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <spandsp.h>

#define TICK_MS 20
#define REDUNDANCY 3
#define MAX_IFP 512

struct peer {
    int fd;
    struct sockaddr_in to;
    int have_to;
    int tx_seq;
    int rx_next;
    int rx_started;
    uint8_t history[REDUNDANCY][MAX_IFP];
    int history_len[REDUNDANCY];
    int history_count;
    FILE *pcap;
    t38_core_state_t *core;
    int done;
    int completion;
};

static int64_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t) t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void put16(uint8_t *p, int v)
{
    p[0] = (uint8_t) (v >> 8);
    p[1] = (uint8_t) v;
}

static void pcap_open(struct peer *p, const char *path)
{
    static const uint8_t header[24] = { 0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0xff, 0xff, 0, 0, 101, 0, 0, 0 }; /* LINKTYPE_RAW */
    p->pcap = fopen(path, "wb");
    if (p->pcap != NULL)
        fwrite(header, 1, sizeof header, p->pcap);
}

/* One received datagram as an IPv4/UDP packet from its source to us. */
static void pcap_add(struct peer *p, const struct sockaddr_in *from, const uint8_t *data, int len)
{
    struct sockaddr_in local;
    socklen_t n = sizeof local;
    uint8_t ip[28];
    uint32_t record[4];
    struct timespec t;
    if (p->pcap == NULL)
        return;
    getsockname(p->fd, (struct sockaddr *) &local, &n);
    memset(ip, 0, sizeof ip);
    ip[0] = 0x45;
    put16(ip + 2, 28 + len);
    ip[8] = 64;
    ip[9] = 17;
    memcpy(ip + 12, &from->sin_addr, 4);
    memcpy(ip + 16, &local.sin_addr, 4);
    memcpy(ip + 20, &from->sin_port, 2);
    memcpy(ip + 22, &local.sin_port, 2);
    put16(ip + 24, 8 + len);
    clock_gettime(CLOCK_REALTIME, &t);
    record[0] = (uint32_t) t.tv_sec;
    record[1] = (uint32_t) (t.tv_nsec / 1000);
    record[2] = record[3] = (uint32_t) (28 + len);
    fwrite(record, 4, 4, p->pcap);
    fwrite(ip, 1, sizeof ip, p->pcap);
    fwrite(data, 1, (size_t) len, p->pcap);
}

/* spandsp hands one IFP: it goes out as the primary of a UDPTL packet with
 * the IFPs sent before it as the secondaries, the newest first. */
static int tx_packet(t38_core_state_t *s, void *user_data, const uint8_t *buf, int len, int count)
{
    struct peer *p = (struct peer *) user_data;
    uint8_t packet[4 + MAX_IFP * (REDUNDANCY + 1) + 8];
    int at = 0, i;
    (void) s;
    (void) count;
    if (len <= 0 || len >= MAX_IFP)
        return 0;
    put16(packet, p->tx_seq & 0xFFFF);
    packet[2] = (uint8_t) len;
    memcpy(packet + 3, buf, (size_t) len);
    at = 3 + len;
    packet[at++] = 0x00;
    packet[at++] = (uint8_t) p->history_count;
    for (i = 0; i < p->history_count; i++) {
        packet[at++] = (uint8_t) p->history_len[i];
        memcpy(packet + at, p->history[i], (size_t) p->history_len[i]);
        at += p->history_len[i];
    }
    for (i = REDUNDANCY - 1; i > 0; i--) {
        memcpy(p->history[i], p->history[i - 1], (size_t) p->history_len[i - 1]);
        p->history_len[i] = p->history_len[i - 1];
    }
    memcpy(p->history[0], buf, (size_t) len);
    p->history_len[0] = len;
    if (p->history_count < REDUNDANCY)
        p->history_count++;
    p->tx_seq++;
    if (p->have_to)
        sendto(p->fd, packet, (size_t) at, 0, (struct sockaddr *) &p->to, sizeof p->to);
    return 0;
}

static void deliver(struct peer *p, int seq, const uint8_t *ifp, int len)
{
    if (!p->rx_started) {
        p->rx_next = seq;
        p->rx_started = 1;
    }
    if (((seq - p->rx_next) & 0xFFFF) >= 0x8000)
        return; /* a duplicate or a late one */
    p->rx_next = (seq + 1) & 0xFFFF;
    t38_core_rx_ifp_packet(p->core, ifp, len, (uint16_t) seq);
}

static void receive_udptl(struct peer *p, const uint8_t *d, int n)
{
    int seq, len, count, i, at;
    const uint8_t *secondary[8];
    int secondary_len[8];
    if (n < 5)
        return;
    seq = d[0] << 8 | d[1];
    len = d[2];
    if (3 + len + 2 > n)
        return;
    count = d[4 + len];
    at = 5 + len;
    if (d[3 + len] != 0x00 || count > 8)
        count = 0;
    for (i = 0; i < count; i++) {
        if (at >= n || at + 1 + d[at] > n) {
            count = i;
            break;
        }
        secondary[i] = d + at + 1;
        secondary_len[i] = d[at];
        at += 1 + d[at];
    }
    for (i = count; i >= 1; i--)
        deliver(p, (seq - i) & 0xFFFF, secondary[i - 1], secondary_len[i - 1]);
    deliver(p, seq, d + 3, len);
}

static void phase_e(t30_state_t *s, void *user_data, int completion_code)
{
    struct peer *p = (struct peer *) user_data;
    (void) s;
    p->done = 1;
    p->completion = completion_code;
}

static void usage(void)
{
    fprintf(stderr, "usage: t38_peer send|receive PORT FILE [--peer PORT] [--pcap FILE] "
                    "[--timeout SECONDS] [--verbose]\n");
    exit(2);
}

int main(int argc, char **argv)
{
    struct peer p;
    struct sockaddr_in local;
    socklen_t local_len = sizeof local;
    t38_terminal_state_t *t38;
    t30_state_t *t30;
    t30_stats_t stats;
    int sending, i, timeout_s = 120, verbose = 0;
    int64_t start, next_tick, done_at = 0;
    if (argc < 4)
        usage();
    memset(&p, 0, sizeof p);
    sending = strcmp(argv[1], "send") == 0;
    if (!sending && strcmp(argv[1], "receive") != 0)
        usage();
    p.fd = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons((uint16_t) atoi(argv[2]));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (p.fd < 0 || bind(p.fd, (struct sockaddr *) &local, sizeof local) != 0) {
        perror("bind");
        return 2;
    }
    getsockname(p.fd, (struct sockaddr *) &local, &local_len);
    printf("port %d\n", ntohs(local.sin_port));
    fflush(stdout);
    for (i = 4; i < argc; i++) {
        if (strcmp(argv[i], "--peer") == 0 && i + 1 < argc) {
            p.to.sin_family = AF_INET;
            p.to.sin_port = htons((uint16_t) atoi(argv[++i]));
            p.to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            p.have_to = 1;
        } else if (strcmp(argv[i], "--pcap") == 0 && i + 1 < argc) {
            pcap_open(&p, argv[++i]);
        } else if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeout_s = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--verbose") == 0) {
            verbose = 1;
        } else {
            usage();
        }
    }

    t38 = t38_terminal_init(NULL, sending, tx_packet, &p);
    if (t38 == NULL)
        return 2;
    t30 = t38_terminal_get_t30_state(t38);
    p.core = t38_terminal_get_t38_core_state(t38);
    t38_set_t38_version(p.core, 0);
    t30_set_tx_ident(t30, sending ? "sender" : "receiver");
    t30_set_ecm_capability(t30, FALSE);
    t30_set_supported_modems(t30, T30_SUPPORT_V27TER | T30_SUPPORT_V29);
    if (sending)
        t30_set_tx_file(t30, argv[3], -1, -1);
    else
        t30_set_rx_file(t30, argv[3], -1);
    t30_set_phase_e_handler(t30, phase_e, &p);
    if (verbose) {
        span_log_set_level(t30_get_logging_state(t30), SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW);
        span_log_set_level(t38_core_get_logging_state(p.core), SPAN_LOG_SHOW_SEVERITY | SPAN_LOG_SHOW_TAG | SPAN_LOG_FLOW);
    }

    start = now_ms();
    next_tick = start + TICK_MS;
    for (;;) {
        int64_t now = now_ms();
        struct pollfd pfd;
        if (now >= next_tick) {
            t38_terminal_send_timeout(t38, TICK_MS * 8);
            next_tick += TICK_MS;
            continue;
        }
        if (p.done && done_at == 0)
            done_at = now;
        /* A moment for the last frames to leave. */
        if (done_at != 0 && now - done_at > 1500)
            break;
        if (now - start > (int64_t) timeout_s * 1000) {
            printf("result timeout\n");
            fflush(stdout);
            return 2;
        }
        pfd.fd = p.fd;
        pfd.events = POLLIN;
        if (poll(&pfd, 1, (int) (next_tick - now)) > 0) {
            uint8_t buffer[2048];
            struct sockaddr_in from;
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(p.fd, buffer, sizeof buffer, 0, (struct sockaddr *) &from, &from_len);
            if (n <= 0)
                continue;
            if (!p.have_to) {
                p.to = from;
                p.have_to = 1;
            }
            pcap_add(&p, &from, buffer, (int) n);
            receive_udptl(&p, buffer, (int) n);
        }
    }
    t30_get_transfer_statistics(t30, &stats);
    printf("result %d %s pages %d\n", p.completion, t30_completion_code_to_str(p.completion),
           sending ? stats.pages_tx : stats.pages_rx);
    fflush(stdout);
    if (p.pcap != NULL)
        fclose(p.pcap);
    t38_terminal_free(t38);
    close(p.fd);
    return p.completion == T30_ERR_OK ? 0 : 1;
}
