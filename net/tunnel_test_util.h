// The tunnel tests' helpers: frames and addresses as test strings, and
// net/testdata/tunnel_peer.py (or another script: the mail tests' servers)
// run as a child that takes command lines on its standard input and
// prints one line per event.
//
// The code under test is pumped while waiting for a line; the clients'
// 30-second tick and disconnect timers run on a virtual clock under
// ctrl_timer_queue.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/shell_test_util.h"

namespace tunnel_test {

inline std::string frame(int type, const std::string& payload)
{
    std::string f(1, static_cast<char>(type));
    size_t n = payload.size();
    f += static_cast<char>(n >> 16);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
    return f + payload;
}

// An address sub-frame value: 4 raw bytes and the port.
inline std::string v4(int a, int b, int c, int d, int port)
{
    std::string v;
    for (int x : { a, b, c, d, port >> 8, port & 255 })
        v += static_cast<char>(x);
    return v;
}

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char ch : bytes) {
        h += digits[ch >> 4];
        h += digits[ch & 15];
    }
    return h;
}

inline std::string unhex(const std::string& h)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return bytes;
}

// A stream event or datagram payload as the tunnel client sends it.
inline std::string event(const std::string& data, const std::string& remote,
                         const std::string& local)
{
    return frame(1, data) + frame(2, remote) + frame(3, local);
}

// The python peer. pump runs one pass of the code under test; the waits
// pump until a line arrives (bounded so a broken setup cannot hang).
struct peer_process {
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
    std::string partial;
    std::deque<std::string> lines;
    std::function<void()> pump;
    // What runs: the interpreter and the script under the checkout.
    std::string interpreter = "python3";
    std::string script = "net/testdata/tunnel_peer.py";

    bool start(const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<std::string> argv = { interpreter, source_path(script) };
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> raw;
            for (std::string& a : argv)
                raw.push_back(a.data());
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_child = in[1];
        from_child = out[0];
        fcntl(from_child, F_SETFL, O_NONBLOCK);
        return true;
    }

    void command(const std::string& line)
    {
        std::string text = line + "\n";
        ssize_t n = write(to_child, text.data(), text.size());
        (void)n;
    }

    void read_available(int wait_ms)
    {
        pollfd p = { from_child, POLLIN, 0 };
        if (poll(&p, 1, wait_ms) <= 0)
            return;
        char buffer[65536];
        ssize_t n;
        while ((n = read(from_child, buffer, sizeof buffer)) > 0)
            partial.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            lines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
    }

    // The next line that starts with prefix (earlier lines are dropped);
    // "" when none came.
    std::string wait_line(const std::string& prefix, int passes = 600)
    {
        for (int i = 0; i < passes; i++) {
            while (!lines.empty()) {
                std::string line = lines.front();
                lines.pop_front();
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return line;
            }
            if (pump)
                pump();
            read_available(i < 100 ? 5 : 50);
        }
        return "";
    }

    // Lines that came while pumping a few more passes.
    std::vector<std::string> drain(int passes = 20)
    {
        for (int i = 0; i < passes; i++) {
            if (pump)
                pump();
            read_available(10);
        }
        std::vector<std::string> got(lines.begin(), lines.end());
        lines.clear();
        return got;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (to_child >= 0)
            close(to_child);
        if (from_child >= 0)
            close(from_child);
        to_child = from_child = -1;
    }

    ~peer_process() { stop(); }
};

} // namespace tunnel_test
