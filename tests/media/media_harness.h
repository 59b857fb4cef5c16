// The media harness: the server side's media engine in process, its media
// thread running on real sockets on 127.0.0.1, driven by lines:
//
//   port A                  allocate and prepare port A, open its sockets
//   sdp A 127.0.0.1:40000   the peer's SDP address (opens the latch window)
//   map A 0 PCMU            pt_map entry;  codec A PCMU;  ptime A 20
//   join A B C              A's media feeds B and C (set_rtp_dest)
//   listen L A              port L hears both sides of A
//   listener R A            name R the port that listens to A and
//                           open its sockets
//   start A                 A's media clock starts
//   play A f1 f2            A plays the files (end reported)
//   wait 500                let the media thread run 500 ms
//   show A                  counters of A
// WIRE_CONNECT_CALLS 19=@A 19=@B  one server command through
// dispatch_srv_command;
//                           each field is code=value, @A the number of port A
//   t38offer A 40000        the peer offers T.38 at 127.0.0.1:40000
//   t38answer A 40000       the peer answers our T.38 offer with that port
//   fax A                   the state of A's fax call
//   files                   the audio file worker's queue, worked off here
//                           (no worker thread runs)
//
// Each line's output and every message the server side posted meanwhile
// (decoded as "message N: code=value ...") come back as lines.
#pragma once
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ip_address.h"
#include "core/test_util.h"
#include "media/codec/payload_type_map.h"
#include "media/media_install.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/port/port_audio.h"
#include "media/rtp/rtp_send.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_settings.h"
#include "media/srv/srv_test_util.h"
#include "runtime/record.h"
#include "runtime/server_loops.h"
#include "runtime/trace_mutex.h"
#include "media/audio/audio_source.h"
#include "media/audio/audio_worker.h"
#include "media/fax/t30.h"
#include "media/fax/t38_port.h"
#include "sip/message/sdp_session.h"

namespace media_harness {

inline std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// "WIRE_PLAY_END: 19=3 53=f1 f2"
inline std::string decode_message(const std::string& record)
{
    str cursor = from_std(record);
    int code = 0;
    str value;
    if (!tlv_next(cursor, code, value))
        return "message ?";
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, a false
    // report) about a temporary of "text" + std::string.
    std::string out = "message ";
    out += std::to_string(code);
    out += ':';
    str fields = value;
    int c = 0;
    str v;
    while (tlv_next(fields, c, v)) {
        out += ' ';
        out += std::to_string(c);
        out += '=';
        out += to_std(v);
    }
    return out;
}

class harness {
public:
    harness()
    {
        // A second thread runs from here on: until the flag is cleared every
        // lock is a no-op, and this thread's commands would race the media
        // thread's timer rounds (a heap slot read while another thread grew
        // it).
        mutex_threads_started();
        mutex_lock(srv_run_mutex, "harness", 1);
        init_codec_names();
        srv_settings_reset();
        srv_test::set_setting("port_bind4", "127.0.0.1");
        srv_test::set_setting("port_bind6", "::1");
        srv_test::set_setting("symmetrical_rtp", "true");
        srv_test::set_setting("packet_size", "20");
        srv_test::reset_ports();
        media_clock_reset();
        media_install();
        srv_test::take_posted();
        mutex_unlock(srv_run_mutex, "harness", 2);
        media_thread = std::thread([this] {
            mutex_lock(srv_run_mutex, "harness media", 1);
            media_loop_state state;
            while (!stopping.load())
                run_pbxsrv_rtp_round(state);
            mutex_unlock(srv_run_mutex, "harness media", 2);
        });
    }

    ~harness()
    {
        stopping = true;
        // A round waits at most 200 ms.
        media_thread.join();
        mutex_lock(srv_run_mutex, "harness", 3);
        for (auto& [name, n] : ports) {
            call_port_at(n).rtp_tx.sending = 0;
            erase_call_port(n);
        }
        media_clock_reset();
        srv_test::reset_ports();
        mutex_unlock(srv_run_mutex, "harness", 4);
    }

    int port_of(const std::string& name) { return ports.at(name); }

    // One command record (binary fields and all) through the dispatcher.
    void dispatch(const str& record)
    {
        mutex_lock(srv_run_mutex, "harness", 11);
        dispatch_srv_command(record);
        mutex_unlock(srv_run_mutex, "harness", 12);
    }

    // Runs the lines in order; their output and the posted messages.
    std::vector<std::string> run(const std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            std::vector<std::string> w = words(line);
            if (w.empty())
                continue;
            if (w[0] == "wait") {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(w.at(1))));
            } else {
                mutex_lock(srv_run_mutex, "harness", 5);
                std::string result = execute(w);
                mutex_unlock(srv_run_mutex, "harness", 6);
                if (!result.empty())
                    out.push_back(result);
            }
            mutex_lock(srv_run_mutex, "harness", 7);
            for (const std::string& m : srv_test::take_posted())
                out.push_back(decode_message(m));
            mutex_unlock(srv_run_mutex, "harness", 8);
        }
        return out;
    }

    // A field of a port, read under the lock.
    template <typename F> auto read(const std::string& name, F f)
    {
        mutex_lock(srv_run_mutex, "harness", 9);
        auto v = f(call_port_at(ports.at(name)));
        mutex_unlock(srv_run_mutex, "harness", 10);
        return v;
    }

private:
    std::map<std::string, int> ports;
    std::thread media_thread;
    std::atomic<bool> stopping{false};

    static socket_address address_of(const std::string& text)
    {
        socket_address a;
        size_t colon = text.rfind(':');
        a.address = parse_ip_address(from_std(text.substr(0, colon)));
        a.port = std::stoi(text.substr(colon + 1));
        return a;
    }

    std::string command(const std::vector<std::string>& w)
    {
        str value;
        for (size_t i = 2; i < w.size(); i++) {
            size_t eq = w[i].find('=');
            if (eq == std::string::npos)
                return "command: no code in " + w[i];
            std::string text = w[i].substr(eq + 1);
            if (!text.empty() && text[0] == '@')
                text = std::to_string(ports.at(text.substr(1)));
            append(value, tlv_append(std::stoi(w[i].substr(0, eq)), from_std(text)));
        }
        dispatch_srv_command(tlv_append(std::stoi(w.at(1)), value));
        return std::string();
    }

    std::string execute(const std::vector<std::string>& w)
    {
        const std::string& verb = w[0];
        if (verb == "port") {
            int n = allocate_call_port(from_std("harness-" + w.at(1)), empty_str);
            if (n < 0)
                return "port " + w[1] + ": no free port";
            prepare_call_port(n, from_std("harness-" + w[1]));
            call_port& p = call_port_at(n);
            p.srtp.srtp_tx_key = str(); // plain RTP, as an answer without crypto leaves it
            int rtp = allocate_ports(n);
            ports[w[1]] = n;
            return "port " + w[1] + " = " + std::to_string(n) + " rtp " + std::to_string(rtp);
        }
        if (verb == "command")
            return command(w);
        if (verb == "listener") {
            // "listener R A": name R the port that listens to A (one the
            // server side made itself, such as a recording server's call).
            const call_port& monitored = call_port_at(ports.at(w.at(2)));
            if (monitored.links.listener_ports.empty())
                return "listener " + w[1] + ": none";
            int n = *monitored.links.listener_ports.begin();
            ports[w[1]] = n;
            // Its INVITE went to the control side here, not through the
            // transport that opens the sockets of a port's first message.
            int rtp = allocate_ports(n);
            call_port_at(n).srtp.srtp_tx_key = str();
            return "listener " + w[1] + " = " + std::to_string(n) + " rtp " + std::to_string(rtp);
        }
        if (verb == "files") {
            for (int i = 0; i < 10000 && !audio_request_queue.empty(); i++) {
                fd_audio_prepare();
                run_file_job();
            }
            return std::string();
        }
        int n = ports.at(w.at(1));
        call_port& p = call_port_at(n);
        if (verb == "sdp") {
            p.sockets.sdp_rtp_address = address_of(w.at(2));
            open_rtp_latch_window(n, clock_now_ns());
            apply_rtp_destination(n);
        } else if (verb == "map") {
            codec_map_add(p.codecs.pt_map, std::stoi(w.at(2)), codec_from_name(from_std(w.at(3))));
        } else if (verb == "codec") {
            p.codecs.codec = codec_from_name(from_std(w.at(2)));
            set_port_codec(n, p.codecs.codec);
        } else if (verb == "ptime") {
            p.rtp_tx.ptime = std::stoi(w.at(2));
        } else if (verb == "join") {
            std::set<int32_t> to;
            for (size_t i = 2; i < w.size(); i++)
                to.insert(ports.at(w[i]));
            set_rtp_dest(n, to);
        } else if (verb == "listen") {
            add_listener_port(ports.at(w.at(2)), n);
        } else if (verb == "start") {
            p.dialog.sip_state = 200;
            start_sending(n);
        } else if (verb == "stop") {
            p.rtp_tx.sending = 0;
        } else if (verb == "play") {
            std::string spec;
            p.play.play_queue.clear();
            for (size_t i = 2; i < w.size(); i++) {
                spec += (i > 2 ? " " : "") + w[i];
                if (i > 2)
                    p.play.play_queue.push_back(from_std(w[i]));
            }
            p.play.play_spec = from_std(spec);
            p.play.report_play_end = 1;
            open_audio_source_file(p.play.audio_source, from_std(w.at(2)), false);
        } else if (verb == "t38offer" || verb == "t38answer") {
            sdp_session sdp;
            sdp_session_init(sdp, from_std("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\n"
                                           "t=0 0\r\nm=image " + w.at(2) + " udptl t38\r\na=T38FaxVersion:0\r\n"));
            if (verb == "t38offer")
                process_t38_offer(n, sdp);
            else
                process_t38_answer(n, sdp);
        } else if (verb == "fax") {
            return "fax " + w[1] + ": " + t30_state_name(p.t38.fax.state) + " pages " + std::to_string(p.t38.fax.pages.size()) +
                   " received " + std::to_string(p.t38.fax.receiver.pdf_page_count) + " file " +
                   to_std(p.t38.fax.file_name) + " hangup " + to_std(p.headers.hangup_reason);
        } else if (verb == "show") {
            return "port " + w[1] + ": rx " + std::to_string(p.rtp_rx.rx_packets) + " tx " +
                   std::to_string(p.rtp_tx.tx_packets) + " missing " + std::to_string(p.rtp_tx.missing_audio_count) +
                   " sending " + std::to_string(p.rtp_tx.sending) + " to " + to_std(format_ip_port(p.sockets.rtp_destination)) +
                   " clock ticks " + std::to_string(media_clock.ticks) + " foreign " +
                   std::to_string(p.sockets.foreign_source_count) + " window " + std::to_string(p.sockets.rtp_latch_packets) + " " +
                   std::to_string((p.sockets.rtp_latch_until - clock_now_ns()) / 1000000) + " ms";
        } else {
            return "unknown line: " + verb;
        }
        return std::string();
    }
};

} // namespace media_harness
