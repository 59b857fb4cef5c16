// Call events reach the owning service by the call's type: which handler
// gets which arguments, the hang-up by Call-ID, listeners, the DTMF
// history and quick-key sequences on the virtual clock, and the key
// actions of music on hold (one against python3's http.server).
#include "calls/control/event_dispatch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "calls/control/call_objects.h"
#include "calls/control/control_test_util.h"
#include "calls/control/service_test_util.h"
#include "calls/messaging/call_events.h"
#include "net/web_client_table.h"
#include "runtime/pollset.h"
#include "runtime/socket_test_util.h"

using namespace control_test;

namespace {

std::vector<std::string>& stop_events()
{
    static std::vector<std::string> list;
    return list;
}

class EventDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        service_test::install_fake_services();
        stop_events().clear();
        call_hooks.csta_stop_event = [](int call) { stop_events().push_back(std::to_string(call)); };
    }

    // A call of the type with its main leg (port "10"+n) and one other leg.
    int make_call(const char* type, int& main_leg, int& other_leg, int n = 0)
    {
        std::string id = "call" + std::to_string(n) + "@host";
        int call = h.add_call(id.c_str());
        set(cobjs, call, cobjs_type, S(type), false, false);
        std::string p1 = std::to_string(100 + 2 * n), p2 = std::to_string(101 + 2 * n);
        main_leg = create_leg(true, from_std(p1), S("m@host"), S("<sip:200@pbx.example>"),
                              S("<sip:100@pbx.example>"), call, false);
        other_leg = create_leg(false, from_std(p2), S("o@host"), S("<sip:200@pbx.example>"),
                               S("<sip:100@pbx.example>"), call, false);
        set(cobjs, call, cobjs_leg, str_from_int(main_leg), false, false);
        return call;
    }

    harness h;
};

hangup_event hangup_of(const std::string& leg, const char* reason = "bye")
{
    hangup_event e;
    e.leg = from_std(leg);
    e.reason = S(reason);
    return e;
}

dtmf_event key_on(const std::string& leg, const char* key)
{
    dtmf_event e;
    e.leg = from_std(leg);
    e.digits = S(key);
    return e;
}

std::string port_of(int leg) { return cell(legs, leg, legs_id); }

// The handler and arguments of each type and event as the owning
// services take them: L the event's leg, M the main leg, K the key, msg
// the event record; "busy" hangs up the call with 486.
TEST_F(EventDispatch, EachTypeAndEventReachesItsHandler)
{
    static const struct {
        const char* type;
        const char* hangup;
        const char* play_end;
        const char* other_play_end;
        const char* dtmf;
        const char* other_dtmf;
        const char* timeout;
    } rows[] = {
        { "mailbox", "hangup 0 0", "play_end", "", "dtmf 5 0", "", "timeout t1 a1 0" },
        { "attendant", "hangup L M", "play_end", "other_play_end 0 msg", "dtmf 5 0", "other_dtmf msg 7", "timeout t1 a1 0" },
        { "conference", "hangup 0 0", "play_end", "", "dtmf 5 0", "", "timeout   0" },
        { "orbit", "hangup 0 0", "play_end", "", "dtmf 5 0", "", "timeout t1 a1 0" },
        { "extcall", "hangup L M", "play_end", "", "dtmf 5 0", "", "timeout t1 a1 L" },
        { "hoot", "hangup L M", "play_end", "other_play_end L /", "", "", "timeout t1 a1 L" },
        { "hunt", "hangup L M", "play_end", "other_play_end 0 msg", "dtmf  0", "other_dtmf msg 7", "timeout t1  0" },
        { "acd", "hangup L M", "play_end", "other_play_end 0 msg", "dtmf 5 M", "other_dtmf msg 7", "timeout t1 a1 0" },
        { "starcode", "hangup L M", "play_end", "", "dtmf 5 0", "", "" },
        { "caller", "hangup L M", "play_end", "", "dtmf 5 0", "", "timeout t1 a1 L" },
        { "srvflag", "busy", "play_end", "", "dtmf 5 0", "", "timeout   0" },
        { "ivrnode", "busy", "play_end", "", "dtmf 5 0", "", "timeout t1 a1 0" },
        { "alert", "busy", "play_end", "", "dtmf 5 0", "", "timeout   0" },
        { "", "busy", "", "", "", "", "" },
        { "nosuchservice", "busy", "", "", "", "", "" },
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.type);
        int m, l;
        int call = make_call(r.type, m, l, n++);
        auto fix_blanks = [&](std::string text) {
            // Rows with empty arguments are written out with their blanks.
            std::string out;
            std::string part;
            bool first = true;
            for (size_t i = 0, start = 0; i <= text.size(); i++) {
                if (i == text.size() || text[i] == ' ') {
                    part = text.substr(start, i - start);
                    if (part == "L") part = std::to_string(l);
                    else if (part == "M") part = std::to_string(m);
                    else if (part == "msg") part = text.rfind("other_dtmf", 0) == 0 ? port_of(l) + "/7" : port_of(l) + "/f.wav";
                    out += (first ? "" : " ") + part;
                    first = false;
                    start = i + 1;
                }
            }
            return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{ std::string(r.type) + " " + out };
        };
        play_end_event end;
        end.leg = from_std(port_of(m));
        end.files = S("f.wav");
        on_play_end(end);
        EXPECT_EQ(service_test::take_lines(), fix_blanks(r.play_end));
        end.leg = from_std(port_of(l));
        on_play_end(end);
        EXPECT_EQ(service_test::take_lines(), fix_blanks(r.other_play_end));
        on_dtmf(key_on(port_of(m), "5"));
        EXPECT_EQ(service_test::take_lines(), fix_blanks(r.dtmf));
        on_dtmf(key_on(port_of(l), "7"));
        EXPECT_EQ(service_test::take_lines(), fix_blanks(r.other_dtmf));
        on_timeout(call, l, S("t1"), S("a1"));
        EXPECT_EQ(service_test::take_lines(), fix_blanks(r.timeout));
        // Every playback end and key finishes with the CSTA stop event.
        EXPECT_EQ(stop_events(), std::vector<std::string>(4, std::to_string(call)));
        stop_events().clear();
        h.commands();
        on_hangup(hangup_of(port_of(l)));
        std::vector<messaging_test::posted> sent = h.commands();
        if (std::string(r.hangup) == "busy") {
            EXPECT_TRUE(service_test::take_lines().empty());
            ASSERT_EQ(sent.size(), 2u);
            for (const auto& p : sent) {
                EXPECT_EQ(p.code, 65);
                EXPECT_NE(messaging_test::describe(p).find("=486 "), std::string::npos);
            }
        } else {
            EXPECT_EQ(service_test::take_lines(), fix_blanks(r.hangup));
            EXPECT_TRUE(sent.empty());
        }
        // Removed whatever the service did.
        EXPECT_FALSE(leg_exists(l));
    }
}

TEST_F(EventDispatch, HangupFindsTheLegByCallIdAndReportsUnknownPorts)
{
    int m, l;
    make_call("mailbox", m, l);
    set(legs, l, legs_id, S(""), false, false); // its port is not known yet
    on_hangup(hangup_of("o@host", "cancel"));
    EXPECT_FALSE(leg_exists(l));
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "mailbox hangup 0 0" });

    // A leg that hung up first is only removed.
    set(legs, m, legs_state, S("terminated"), false, false);
    on_hangup(hangup_of(port_of(m)));
    EXPECT_FALSE(leg_exists(m));
    EXPECT_TRUE(service_test::take_lines().empty());

    static const struct { void (*fire)(); const char* line; } unknown[] = {
        { [] { on_hangup(hangup_of("999")); }, "Hangup: Call 999 not found" },
        { [] { play_end_event e; e.leg = S("998"); on_play_end(e); }, "EOF: Call 998 not found" },
        { [] { on_dtmf(key_on("997", "1")); }, "DTMF: Call 997 not found" },
        // Playback ends and keys are looked up by port only.
        { [] { play_end_event e; e.leg = S("m@host"); on_play_end(e); }, "EOF: Call m@host not found" },
    };
    for (const auto& u : unknown) {
        SCOPED_TRACE(u.line);
        u.fire();
        EXPECT_TRUE(was_logged(u.line));
    }
    EXPECT_TRUE(stop_events().empty());
}

TEST_F(EventDispatch, HangupOfAListenedLegEndsTheListenersCallFirst)
{
    int m, l;
    int call = make_call("mailbox", m, l, 0);
    int m2, spy;
    int listening = make_call("mailbox", m2, spy, 1);
    set(legs, spy, legs_listener, str_from_int(l), false, false);
    set(legs, spy, legs_tap, S("listen"), false, false);
    h.commands();
    on_hangup(hangup_of(port_of(l)));
    EXPECT_TRUE(was_logged("Call " + std::to_string(listening) + ": Drop listener"));
    std::vector<messaging_test::posted> sent = h.commands();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& p : sent) // both legs of the listening call, 486
        EXPECT_NE(messaging_test::describe(p).find("=486 "), std::string::npos);
    EXPECT_EQ(cell(legs, spy, legs_state), "terminated");
    EXPECT_EQ(cell(legs, m, legs_state), "");
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "mailbox hangup 0 0" });
    EXPECT_TRUE(call_exists(call));

    // The listening leg's own end detaches it from the listened-to leg.
    int m3, listened;
    make_call("mailbox", m3, listened, 2);
    set(legs, m2, legs_listener, str_from_int(listened), false, false);
    set(legs, m2, legs_tap, S("listen"), false, false);
    set(legs, m2, legs_state, S(""), false, false);
    std::string listener_port = port_of(m2);
    on_hangup(hangup_of(listener_port));
    sent = h.commands();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(messaging_test::describe(sent[0]), "68 19=" + port_of(listened) + " 139=" + listener_port);
}

// An external call's keys may be a PIN or a client code: the leg's key
// history keeps when keys came, never which.
TEST_F(EventDispatch, ExternalCallKeysStayOutOfTheHistory)
{
    int m, l;
    make_call("extcall", m, l);
    uint64_t t0 = virtual_clock::wall();
    on_dtmf(key_on(port_of(m), "4"));
    h.advance_ms(250);
    on_dtmf(key_on(port_of(m), "7"));
    auto stamp = [](uint64_t ms) {
        std::string frac = std::to_string(ms % 1000);
        return std::to_string(ms / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
    };
    EXPECT_EQ(cell(legs, m, legs_dtmfhist), "x:" + stamp(t0) + " x:" + stamp(t0 + 250));
}

// A service collecting a PIN hides its keys from the log, not from the
// history it reads the PIN back from; other states log them as they are.
TEST_F(EventDispatch, PinKeysAreHiddenInTheLogOnly)
{
    const call_service* fake = call_service_of(S("mailbox"));
    ASSERT_NE(fake, nullptr);
    call_service pin_aware = *fake;
    pin_aware.keys_are_secret = [](int call) {
        static const char* const states[] = { "ask_pin", nullptr };
        return call_state_is_any(call, states);
    };
    register_call_service(CALL_TYPE_MAILBOX, pin_aware);
    int m, l;
    int call = make_call("mailbox", m, l);
    set(cobjs, call, cobjs_is, S("ask_pin"), false, false);
    on_dtmf(key_on(port_of(m), "4"));
    on_dtmf(key_on(port_of(m), "7"));
    // The log folds the repeated line.
    EXPECT_TRUE(was_logged("Received DTMF x, call type mailbox"));
    EXPECT_FALSE(was_logged("Received DTMF 4, call type mailbox"));
    EXPECT_FALSE(was_logged("Received DTMF 7, call type mailbox"));
    EXPECT_FALSE(was_logged("DTMF sequence 47"));
    std::string history = cell(legs, m, legs_dtmfhist);
    EXPECT_EQ(history.substr(0, 2), "4:") << history;
    EXPECT_NE(history.find(" 7:"), std::string::npos) << history;
    EXPECT_EQ(cell(legs, m, legs_last), "47");

    set(cobjs, call, cobjs_is, S("menu 1"), false, false);
    on_dtmf(key_on(port_of(m), "9"));
    EXPECT_TRUE(was_logged("Received DTMF 9, call type mailbox"));
}

// Keys on the virtual clock: a pause of 2000 ms starts a new sequence, a
// quick two-key record code records and is still dispatched, "##" parks
// for an extension that asked for it.
TEST_F(EventDispatch, KeySequencesOnTheVirtualClock)
{
    int m, l;
    int call = make_call("attendant", m, l);
    set(domains, h.domain, domains_record_start, S("*1"), false, false);
    uint64_t t0 = virtual_clock::wall();
    auto stamp = [](uint64_t ms) { return std::to_string(ms / 1000) + "." + std::string(3 - std::to_string(ms % 1000).size(), '0') + std::to_string(ms % 1000); };
    for (const char* key : { "1", "2", "3" }) {
        on_dtmf(key_on(port_of(m), key));
        h.advance_ms(2000);
    }
    EXPECT_EQ(cell(legs, m, legs_last), "3");
    EXPECT_EQ(cell(legs, m, legs_dtmfhist),
              "1:" + stamp(t0) + " 2:" + stamp(t0 + 2000) + " 3:" + stamp(t0 + 4000));
    EXPECT_FALSE(was_logged("DTMF sequence 12"));
    service_test::take_lines();

    // A quick "*1" on an extension's leg: the ad-hoc recording starts and
    // the "1" still reaches the service.
    int ext = h.add_extension("41");
    set(legs, m, legs_ext, str_from_int(ext), false, false);
    static int made;
    made = create_row(messages, false);
    set(messages, made, messages_filename, S("recordings/41/rec-1.wav"), false, false);
    call_hooks.new_recording_message = [](int, int, const str&, const str&) { return made; };
    on_dtmf(key_on(port_of(m), "*"));
    h.advance_ms(1999);
    on_dtmf(key_on(port_of(m), "1"));
    EXPECT_TRUE(was_logged("DTMF sequence *1"));
    EXPECT_TRUE(was_logged("DTMF call record start"));
    EXPECT_EQ(cell(legs, m, legs_rm), "adhoc");
    EXPECT_EQ(service_test::take_lines(), (std::vector<std::string>{ "attendant dtmf * 0", "attendant dtmf 1 0" }));
    // The run grew past the code: a third quick key matches nothing.
    clear_log();
    on_dtmf(key_on(port_of(m), "1"));
    EXPECT_TRUE(was_logged("DTMF sequence *11"));
    EXPECT_FALSE(was_logged("DTMF call record start"));
    h.advance_ms(5000);

    // "##" with "pound2": parked, no dispatch, no stop event.
    static std::vector<std::string> parks;
    parks.clear();
    call_service_hooks.park_call_in_orbit = [](int d, int a, int c, int o, int lg, int p, int f) {
        parks.push_back("park " + std::to_string(d) + " " + std::to_string(a) + " " + std::to_string(c) + " " +
                        std::to_string(o) + " " + std::to_string(lg) + " " + std::to_string(p) + " " + std::to_string(f));
    };
    call_service_hooks.process_in_call_star_code = [](int d, int c, int lg) {
        parks.push_back("star " + std::to_string(d) + " " + std::to_string(c) + " " + std::to_string(lg));
    };
    set(extensions, to_int(get(users, ext, users_id)), extensions_pound2, S("true"), false, false);
    service_test::take_lines();
    stop_events().clear();
    on_dtmf(key_on(port_of(m), "#"));
    on_dtmf(key_on(port_of(m), "#"));
    std::string d = std::to_string(h.domain), c = std::to_string(call);
    EXPECT_EQ(parks, (std::vector<std::string>{
                         "park " + d + " " + std::to_string(ext) + " " + c + " " + std::to_string(l) + " " +
                             std::to_string(m) + " " + std::to_string(ext) + " 1",
                         "star " + d + " " + c + " " + std::to_string(m) }));
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "attendant dtmf # 0" });
    EXPECT_EQ(stop_events().size(), 1u);

    // Without another live leg the second "#" is an ordinary key.
    h.advance_ms(5000);
    set(legs, l, legs_state, S("terminated"), false, false);
    parks.clear();
    on_dtmf(key_on(port_of(m), "#"));
    on_dtmf(key_on(port_of(m), "#"));
    EXPECT_TRUE(parks.empty());
    EXPECT_EQ(service_test::take_lines(), (std::vector<std::string>{ "attendant dtmf # 0", "attendant dtmf # 0" }));
}

TEST_F(EventDispatch, SequenceExpiryAtTheGap)
{
    int m, l;
    make_call("mailbox", m, l);
    EXPECT_TRUE(dtmf_sequence_expired(m, 2000, 5000)); // no stamp yet
    set(legs, m, legs_stamp, S("3.000"), false, false);
    static const struct { uint64_t now; bool expired; } rows[] = {
        { 4999, false }, { 5000, true }, { 3000, false }, { 2000, false }, { 9000, true },
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.now);
        EXPECT_EQ(dtmf_sequence_expired(m, 2000, r.now), r.expired);
    }
}

// A key of a leg that hears a music-on-hold source with an action for it
// is consumed by the action; other keys go on to the service.
TEST_F(EventDispatch, MusicOnHoldKeyActions)
{
    int m, l;
    int call = make_call("hunt", m, l);
    int owner = h.add_extension("300");
    set(cobjs, call, cobjs_iu, str_from_int(owner), false, false);
    int source = create_row(mohs, false);
    set(mohs, source, mohs_act5, S("dial"), false, false);
    set(mohs, source, mohs_key5, S("1234"), false, false);
    set(mohs, source, mohs_actp, S("text"), false, false);
    set(mohs, source, mohs_keyp, S("call \"me\" back"), false, false);
    set(legs, l, legs_moh, str_from_int(source), false, false);
    static std::vector<std::string> chats;
    chats.clear();
    call_hooks.store_chat_message = [](int d, int a, const str& from, const str& type, const str& body) {
        chats.push_back(std::to_string(d) + " " + std::to_string(a) + " " + to_std(from) + " " +
                        to_std(type) + " " + to_std(body));
    };
    on_dtmf(key_on(port_of(l), "5"));
    EXPECT_TRUE(service_test::take_lines().empty()); // dialled, not dispatched
    EXPECT_EQ(cell(cobjs, call, cobjs_tr), ""); // other legs do not dial
    h.advance_ms(3000);
    uint64_t now = virtual_clock::wall() / 1000 * 1000;
    on_dtmf(key_on(port_of(l), "#"));
    EXPECT_TRUE(service_test::take_lines().empty());
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0], std::to_string(h.domain) + " " + std::to_string(owner) +
                            " 200 application/json {\"type\":\"text\",\"text\":\"call \\\"me\\\" back\",\"date\":" + std::to_string(now) + "}");
    h.advance_ms(3000);
    on_dtmf(key_on(port_of(l), "4")); // no action for it
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "hunt other_dtmf " + port_of(l) + "/4 4" });

    // On the main leg the dial action routes the call.
    set(legs, m, legs_moh, str_from_int(source), false, false);
    on_dtmf(key_on(port_of(m), "5"));
    EXPECT_EQ(cell(cobjs, call, cobjs_tr), "user");
    // Dialled as the call's account: nobody has that number, so the trunk side.
    EXPECT_EQ(service_test::take_lines(), std::vector<std::string>{ "extcall dial 0 0 0 1234" });

    // A call without an account stores no chat.
    set(cobjs, call, cobjs_iu, S(""), false, false);
    h.advance_ms(3000);
    on_dtmf(key_on(port_of(l), "#"));
    EXPECT_EQ(chats.size(), 1u);
}

// A python3 http.server that writes each request line to a file.
struct request_log_server {
    pid_t pid = -1;
    int port = 0;
    bool start(const std::string& log)
    {
        port = free_loopback_port(SOCK_STREAM);
        std::string script =
            "import http.server,sys\n"
            "class H(http.server.BaseHTTPRequestHandler):\n"
            "    def do_GET(self):\n"
            "        open(sys.argv[2],'a').write(self.command+' '+self.path+'\\n')\n"
            "        self.send_response(200); self.send_header('Content-Length','0'); self.end_headers()\n"
            "    def log_message(self,*a): pass\n"
            "s=http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H)\n"
            "open(sys.argv[2]+'.ready','w').close()\n"
            "s.serve_forever()\n";
        std::ofstream("request_log_server.py") << script;
        unlink((log + ".ready").c_str());
        pid = fork();
        if (pid == 0) {
            execlp("python3", "python3", "request_log_server.py", std::to_string(port).c_str(), log.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // Bounded only so a broken setup does not hang; python3 can be slow
        // to start on a loaded machine.
        for (int i = 0; i < 1200; i++) {
            if (access((log + ".ready").c_str(), F_OK) == 0)
                return true;
            usleep(100000);
        }
        return false;
    }
    ~request_log_server()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(EventDispatch, HttpKeyActionSendsOneUrlEncodedGet)
{
    request_log_server server;
    unlink("requests.log");
    ASSERT_TRUE(server.start("requests.log"));
    web_clients_clear();
    int m, l;
    int call = make_call("hunt", m, l);
    set(cobjs, call, cobjs_from, S("\"Ann O'Neil\" <sip:+1 212@pbx.example>"), false, false);
    set(cobjs, call, cobjs_to, S("<sip:100@pbx.example>"), false, false);
    set(cobjs, call, cobjs_iu, str_from_int(h.add_extension("300")), false, false);
    int source = create_row(mohs, false);
    set(mohs, source, mohs_act1, S("http"), false, false);
    set(mohs, source, mohs_key1,
        from_std("http://127.0.0.1:" + std::to_string(server.port) +
                 "/k?cnam={cnam}&remote={remote}&local={local}&in={inbound}&a={account}&d={domain}"),
        false, false);
    set(legs, m, legs_moh, str_from_int(source), false, false);
    call_hooks.substitute_variables = [](const str& pattern, const std::vector<str_pair>& vars) {
        std::string out = to_std(pattern);
        for (const str_pair& v : vars) {
            std::string name = "{" + to_std(v.first) + "}";
            for (size_t at; (at = out.find(name)) != std::string::npos;)
                out.replace(at, name.size(), to_std(v.second));
        }
        return from_std(out);
    };
    on_dtmf(key_on(port_of(m), "1"));
    EXPECT_TRUE(service_test::take_lines().empty());
    std::string got;
    pollset set_;
    for (int i = 0; i < 400 && got.empty(); i++) {
        pollset_clear(set_);
        web_clients_poll_add(set_);
        pollset_wait(set_, 50);
        web_clients_poll_serve(set_, 0);
        std::ifstream in("requests.log");
        std::getline(in, got);
    }
    EXPECT_EQ(got, "GET /k?cnam=Ann%20O%27Neil&remote=%2b1%20212&local=100&in=true&a=300&d=pbx.example");
    // One request only.
    for (int i = 0; i < 10; i++) {
        pollset_clear(set_);
        web_clients_poll_add(set_);
        pollset_wait(set_, 20);
        web_clients_poll_serve(set_, 0);
    }
    std::ifstream in("requests.log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1);
    web_clients_clear();
}

TEST_F(EventDispatch, ChargeTimerIsNotLoggedAsATimeout)
{
    int m, l;
    int call = make_call("extcall", m, l);
    on_timeout(call, m, S("tocrg"), S("true"));
    EXPECT_TRUE(service_test::take_lines().empty());
    EXPECT_FALSE(was_logged("Timeout type="));
    EXPECT_TRUE(was_logged("Port " + std::to_string(call) + ": Charge tick"));
}

} // namespace
