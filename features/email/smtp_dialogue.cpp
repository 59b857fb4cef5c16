// The SMTP client dialogue of one mail.
#include "features/email/smtp_dialogue.h"

#include <cassert>
#include <climits>
#include <unistd.h>

#include "config/settings.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/lists.h"
#include "core/mail_address.h"
#include "core/setting_names.h"
#include "crypto/tls_record.h"
#include "features/email/email_log.h"
#include "features/email/mail_queue.h"
#include "runtime/clock.h"
#include "runtime/process_counters.h"
#include "runtime/resource_usage.h"
#include "store/paged_table.h"
#include "store/schema_tables.h"

namespace {

// The LL suffixes keep the product in 64 bits: 60 s is 60,000,000,000 ns, more than a 32-bit int
// holds.
constexpr int64_t SMTP_WAIT_NS = 60LL * 1000000000LL;
// A reply longer than this without its end is no SMTP server's.
constexpr int RX_BUFFER_MAX = 64 * 1024;
// "Send SMTP traffic" shows at most this much of a text.
constexpr int LOGGED_TEXT_MAX = 500;

int domain_of(const smtp_connection& c)
{
    return static_cast<int>(c.mail.domain);
}

void log_line(int level, const smtp_connection& c, const str& text, const str& detail)
{
    email_log(level, domain_of(c), text, detail);
}

// Puts the connection's name into the format. The level is asked first, so a line nobody wants
// costs no formatting; log_code does the same with a reply code.
void log_name(int level, const smtp_connection& c, const char* format)
{
    if (!email_log_wanted(level, domain_of(c)))
        return;
    str line;
    str_format1(line, format, format_arg_string(c.name));
    log_line(level, c, line, empty_str);
}

void log_code(int level, const smtp_connection& c, const char* format, int code)
{
    if (!email_log_wanted(level, domain_of(c)))
        return;
    str line;
    str_format1(line, format, format_arg_int(code));
    log_line(level, c, line, empty_str);
}

// Only the exact text "false" turns the certificate check off; every other value of the setting
// leaves it on.
bool verify_certificates()
{
    return !equals_cstr(ctrl_read_registry(SETTING_EMAIL_CERTS), "false");
}

// The host part of the server text: inside the brackets, or before the
// first colon.
str server_host(const str& name)
{
    // Brackets are tried first because a host inside them may hold colons of its own, which the
    // search for the first colon would cut. "[mail]:587" has open 0 and close 5, so four
    // characters from index 1 give "mail"; "mail:587" is cut at index 4 and gives "mail" too.
    int open = find_char(name, '[');
    int close = find_char(name, ']');
    if (open >= 0 && close > open)
        return substr(name, open + 1, close - open - 1);
    int colon = find_char(name, ':');
    return trim(colon >= 0 ? str_left(name, colon) : name, blank_chars);
}

bool has_line_break(const str& text)
{
    return find_char(text, '\r') >= 0 || find_char(text, '\n') >= 0;
}

// The text, logged as shown (the credential lines show stars).
void send_shown(smtp_connection& c, const str& text, const str& shown)
{
    // Armed before the bytes go out, once for every text sent, so each reply has its own 60 s. The
    // time-out is handed the connection's name, not a reference to c.
    callback(c.timer, ctrl_timer_queue, SMTP_WAIT_NS, callback_argument_str(smtp_timeout, c.name));
    if (email_log_wanted(8, domain_of(c))) {
        // A text of 499 bytes is logged whole; one of 500 or more gets its full size in the log
        // line and its first 500 bytes as detail. The mail itself comes through here too, so this
        // keeps large messages out of the log.
        if (string_length(shown) < LOGGED_TEXT_MAX) {
            log_line(8, c, str_from_cstr("Send SMTP traffic"), shown);
        } else {
            str line;
            str_format1(line, "Send SMTP traffic (%d bytes)", format_arg_int(string_length(shown)));
            log_line(8, c, line, str_left(shown, LOGGED_TEXT_MAX));
        }
    }
    // tls_send turns the text into the bytes for the wire; what it returns has to be passed to
    // tcp_send, or nothing leaves.
    if (c.tls_active)
        tcp_send(c.tcp, tls_send(c.tls, text));
    else
        tcp_send(c.tcp, text);
}

// A command line: its argument never holds a line end (the addresses were
// refused when parsed, stored rows are checked when loaded).
void send_command(smtp_connection& c, const char* verb, const str& argument)
{
    // A CR or LF inside the argument would end the command early and make the server read the rest
    // as a further command.
    assert(!has_line_break(argument));
    str text = str_from_cstr(verb);
    append(text, argument);
    append_bytes(text, "\r\n", 2);
    send_shown(c, text, text);
}

// The server's own words go with the code: "451 4.7.1 greylisted" says
// why the mail waits for its retry.
void failure(smtp_connection& c, int code, const str& reply)
{
    // The mail is not deleted on this path; email_retry decides what becomes of it, whether or not
    // the line was logged.
    if (email_log_wanted(5, domain_of(c))) {
        str line;
        str_format1(line, "SMTP Server returned %d", format_arg_int(code));
        log_line(5, c, line, trim(reply, blank_chars));
    }
    email_retry(c);
}

// Sends the first envelope pair; the replies to it then drive the rest from state SMTP_FROM_TO. An
// envelope without a pair left to send has no command to wait on, so it goes to email_retry at
// once.
void start_envelope(smtp_connection& c)
{
    if (c.envelope_sent < static_cast<int>(c.mail.envelope.size())) {
        send_envelope_command(c);
        c.state = SMTP_FROM_TO;
        return;
    }
    email_retry(c);
}

void authenticate(smtp_connection& c)
{
    // Without a method the server offered and this client knows, or without a user, the dialogue
    // goes on to the envelope with no login at all. This comes before the TLS check, so a mail
    // that needs no credentials is not held back by it.
    if (string_is_empty(c.auth_method) || string_is_empty(c.user)) {
        start_envelope(c);
        return;
    }
    // The password must not cross the network in the clear because a
    // server left STARTTLS out; "false" is plain text by choice.
    if (!c.tls_active && !equals_cstr(c.tls_mode, "false")) {
        log_name(4, c, "%s: Not sending credentials without TLS");
        email_retry(c);
        return;
    }
    // PLAIN carries user and password in the command itself, so a 2xx follows directly. LOGIN
    // sends just the method's name and answers the server's prompts later, in act_on_reply.
    if (equals_cstr(c.auth_method, "PLAIN")) {
        str text = str_from_cstr("AUTH PLAIN ");
        append(text, auth_plain_token(c));
        append_bytes(text, "\r\n", 2);
        send_shown(c, text, str_from_cstr("AUTH PLAIN ****\r\n"));
    } else {
        send_command(c, "AUTH ", c.auth_method);
    }
    // Both methods wait in this state, despite its name; the reply's code and auth_method tell
    // them apart there.
    c.state = SMTP_AUTH_LOGIN;
}

void send_credential(smtp_connection& c, const str& value)
{
    // INT_MAX as the line length keeps the Base64 on one line. A break inside it would end the
    // answer to the prompt too early.
    str text = base64_encode(value, INT_MAX);
    append_bytes(text, "\r\n", 2);
    send_shown(c, text, str_from_cstr("****\r\n"));
}

void start_tls_handshake(smtp_connection& c)
{
    // Set again right before the handshake, so a change of the setting since smtp_on_connected
    // still counts when STARTTLS begins later in the dialogue.
    tls_set_verify_flag(c.tls, verify_certificates());
    tls_start_client(c.tls);
}

// Reached only from the 2xx that follows the message text, the point where the server has taken
// over the mail. Until then the stored row stays, so a failure at an earlier step still has a mail
// to retry.
void delivered(smtp_connection& c)
{
    smtp_send(c, str_from_cstr("QUIT\r\n"));
    c.state = SMTP_QUIT;
    if (email_log_wanted(7, domain_of(c))) {
        str line;
        // The log line and the row deletion read c.mail (recipients, domain, id), so both come
        // before email_message_clear.
        str_format1(line, "Sent email to %s", format_arg_string(join_str(c.mail.to, space_str)));
        log_line(7, c, line, empty_str);
    }
    count_event(emails_sent);
    paged_delete_row(emails, static_cast<int>(c.mail.id));
    email_message_clear(c.mail);
    c.delivered = true;
}

bool is_2xx(int code) { return code >= 200 && code <= 299; }
// SMTP uses 3xx where the server wants more input: 334 for the next login answer, 354 for the
// message text after DATA.
bool is_3xx(int code) { return code >= 300 && code <= 399; }
bool is_5xx(int code) { return code >= 500 && code <= 599; }

// Moves the dialogue on by one complete reply: c.state says which command the reply answers, and
// the case sends the next command and sets the state that waits for its answer. Sending and
// setting the state belong together; a new command without its new state would have its reply
// judged by the wrong case.
void act_on_reply(smtp_connection& c, int code, const str& second_word, const str& reply)
{
    switch (c.state) {
    case SMTP_CONNECTED:
        if (!is_2xx(code))
            return failure(c, code, reply);
        smtp_send(c, ehlo_command());
        c.state = SMTP_EHLO;
        return;
    case SMTP_EHLO:
        if (is_2xx(code)) {
            // The offer counts only where this connection's mode allows
            // STARTTLS: the flag outlives a mail of another domain.
            if (c.starttls_offered && !c.tls_active && equals_cstr(c.tls_mode, "true")) {
                smtp_send(c, str_from_cstr("STARTTLS\r\n"));
                c.state = SMTP_STARTTLS;
                return;
            }
            return authenticate(c);
        }
        // A 5xx means the server does not know EHLO, so the older HELO is tried. HELO brings no
        // list of capabilities, which is why its reply leads to the envelope without STARTTLS or a
        // login.
        if (is_5xx(code)) {
            smtp_send(c, helo_command());
            c.state = SMTP_HELO;
            return;
        }
        return failure(c, code, reply);
    case SMTP_HELO:
        if (!is_2xx(code))
            return failure(c, code, reply);
        return start_envelope(c);
    case SMTP_STARTTLS:
        if (!is_2xx(code))
            return failure(c, code, reply);
        // Set before the EHLO below, so send_shown passes that command through TLS. The 220 was
        // the last reply read in plain text.
        c.tls_active = true;
        // RFC 3207 has the client forget what it learned before TLS. The login method must come
        // from the second EHLO reply, so the one read in the clear is dropped.
        str_clear(c.auth_method);
        start_tls_handshake(c);
        // The server sends no second greeting after STARTTLS, so the client speaks first here.
        // That also means no separate empty tls_send is needed to get the handshake going, unlike
        // in smtp_on_connected.
        smtp_send(c, ehlo_command());
        c.state = SMTP_EHLO2;
        return;
    case SMTP_EHLO2:
        return authenticate(c);
    case SMTP_AUTH_LOGIN:
        if (is_2xx(code))
            return start_envelope(c);
        if (is_3xx(code)) {
            // Only LOGIN has prompts to answer. PLAIN has already sent all it has, so a 3xx after
            // it cannot be served.
            if (!equals_cstr(c.auth_method, "LOGIN")) {
                log_code(5, c, "SMTP Server returned unexpected authentication result %d", code);
                return email_retry(c);
            }
            // The standard prompts of AUTH LOGIN, compared exactly.
            if (equals_cstr(second_word, "VXNlcm5hbWU6"))
                send_credential(c, c.user);
            else if (equals_cstr(second_word, "UGFzc3dvcmQ6"))
                send_credential(c, c.password);
            return;
        }
        return failure(c, code, reply);
    case SMTP_FROM_TO:
        if (!is_2xx(code))
            return failure(c, code, reply);
        // envelope_sent counts commands sent, and each 2xx here answers the latest one. With three
        // pairs, start_envelope sends the first; the first and second 2xx send pairs two and
        // three; at the third 2xx the count is 3 of 3 and DATA follows. A single refused recipient
        // fails the whole mail.
        if (c.envelope_sent < static_cast<int>(c.mail.envelope.size())) {
            send_envelope_command(c);
            return;
        }
        smtp_send(c, str_from_cstr("DATA\r\n"));
        c.data_sent = true;
        c.state = SMTP_DATA;
        return;
    case SMTP_DATA:
        if (!is_3xx(code))
            return failure(c, code, reply);
        // The division by 1000 gives the whole seconds that smtp_message_text takes. The text
        // already ends with the "." line, so nothing may be sent after it before the reply.
        smtp_send(c, smtp_message_text(c.mail, static_cast<int64_t>(time_now() / 1000)));
        c.state = SMTP_BODY;
        return;
    case SMTP_BODY:
        if (!is_2xx(code))
            return failure(c, code, reply);
        return delivered(c);
    case SMTP_QUIT:
        // The mail was settled in delivered, so the answer to QUIT changes nothing, whatever its
        // code.
        return;
    default:
        if (email_log_wanted(0, domain_of(c))) {
            str line;
            str_format2(line, "SMTP: Illegal state %d (%s)", format_arg_int(c.state),
                        format_arg_string(reply));
            log_line(0, c, line, empty_str);
        }
        return email_retry(c);
    }
}

// Bytes that a plain SMTP greeting would not hold: control characters other than CR and LF, and
// everything from 0x80 up. A tab counts as binary, 0x7F does not.
bool any_binary_byte(const str& text)
{
    const char* p = str_peek(text);
    for (int i = 0; i < string_length(text); i++) {
        uint8_t b = static_cast<uint8_t>(p[i]);
        if (b != '\r' && b != '\n' && (b < 0x20 || b > 0x7F))
            return true;
    }
    return false;
}

// The TLS engine ended the session (a certificate it refused, an alert
// from the server): nothing more can be said over it.
bool tls_failed(const smtp_connection& c)
{
    return c.tls_active && (c.tls.closed || c.tls.alert_received);
}

void fail_tls(smtp_connection& c)
{
    log_name(5, c, "%s: TLS session failed");
    // The empty text adds nothing of its own; it fetches what the TLS engine still has to send,
    // such as its alert. This has to happen before smtp_release.
    tcp_send(c.tcp, tls_send(c.tls, str()));
    smtp_release(c);
    email_retry(c);
}

} // namespace

// Clears what an earlier session left in the receive buffer, the TLS state and the envelope count,
// so each connection starts its envelope at the first pair. The state is set to wait for the
// greeting, as an SMTP client does not speak before it.
void smtp_on_connected(smtp_connection& c)
{
    log_name(7, c, "%s: Connected");
    str_clear(c.rx_buffer);
    tls_reset(c.tls);
    set_tls_parameters(c.tls);
    tls_set_log_domain(c.tls, domain_of(c));
    str label = str_from_cstr("SMTP ");
    append(label, c.name);
    tls_set_log_prefix(c.tls, label);
    tls_set_verify_flag(c.tls, verify_certificates());
    // The host goes in without port or brackets, since the server name must be the bare name the
    // certificate is issued for.
    tls_set_server_name(c.tls, server_host(c.name));
    c.envelope_sent = 0;
    if (c.tls_active) {
        start_tls_handshake(c);
        // In direct TLS the client has no command to send before the greeting, so an empty text is
        // used to get the first handshake bytes out.
        tcp_send(c.tcp, tls_send(c.tls, str()));
    }
    c.state = SMTP_CONNECTED;
}

// Takes one read through its stages: decrypt if TLS is active, append to rx_buffer, try to read a
// whole reply, act on it. A read may hold a part of a reply, in which case the bytes wait in the
// buffer. Each return after resource_usage_begin2 must be preceded by resource_usage_end.
void smtp_step(smtp_connection& c, const str& data)
{
    static const str scope_label = str_from_cstr("Email");
    resource_usage scope;
    resource_usage_begin2(scope, scope_label, data);
    if (email_log_wanted(9, domain_of(c))) {
        str line;
        str_format1(line, "Received %d SMTP bytes", format_arg_int(string_length(data)));
        log_line(9, c, line, empty_str);
    }
    // The socket read and wrote in the same pass: the greeting is here
    // before the connected step ran.
    if (c.state == SMTP_CONNECT)
        smtp_on_connected(c);
    if (c.state == SMTP_CONNECTED) {
        // rx_buffer is added because a greeting may come in pieces. The check only logs a hint
        // that the TLS mode does not fit the port; the bytes then go the normal way and the
        // failure, if any, shows there.
        str seen = c.rx_buffer + data;
        if (c.tls_active && looks_like_plain_text(seen))
            log_name(4, c, "Email server responded to TLS connection with plain text, please change email settings");
        else if (!c.tls_active && any_binary_byte(seen))
            log_name(4, c, "Email server responded to plain text connection with binary data, please change email settings");
    }
    if (c.tls_active) {
        str plain = tls_receive(c.tls, data);
        // Receiving can create output, as during the handshake. It is sent before the failure
        // check, so an alert for the server goes out even when the session has just ended.
        str pending = tls_send(c.tls, str());
        if (!string_is_empty(pending))
            tcp_send(c.tcp, pending);
        if (tls_failed(c)) {
            fail_tls(c);
            resource_usage_end(scope);
            return;
        }
        // No plain text yet is normal: the read was handshake data or part of a TLS record.
        if (string_is_empty(plain)) {
            resource_usage_end(scope);
            return;
        }
        append(c.rx_buffer, plain);
    } else {
        append(c.rx_buffer, data);
    }
    // Checked before parsing, so a server that never ends its line cannot make the buffer grow
    // without limit.
    if (string_length(c.rx_buffer) > RX_BUFFER_MAX) {
        log_name(3, c, "%s: Reply longer than 64 KiB, connection closed");
        str_clear(c.rx_buffer);
        smtp_release(c);
        if (!string_is_empty(c.mail.body))
            email_retry(c);
        resource_usage_end(scope);
        return;
    }
    // Both copies are taken before parse_smtp_reply, which empties the buffer once the reply is
    // whole. If a reply's earlier lines were consumed by a previous read, they are missing from
    // these copies too.
    str second_word = field(c.rx_buffer, 1, ' ');
    str reply = c.rx_buffer;
    int code = parse_smtp_reply(c.rx_buffer, c);
    // With 0 there is nothing to act on yet: the state stays and the next read goes on from here.
    if (code != 0) {
        if (email_log_wanted(8, domain_of(c)))
            log_line(8, c, str_from_cstr("Received SMTP traffic"), reply);
        act_on_reply(c, code, second_word, reply);
    }
    resource_usage_end(scope);
}

// Walks the buffer line by line and notes the code of a line with a blank after it, or of a bare
// three-digit line. For "250-mail\r\n250 OK\r\n" the first line leaves code at 0 because of its
// '-', the second sets 250, and the empty rest after it clears the buffer and returns 250.
int parse_smtp_reply(str& buffer, smtp_connection& c)
{
    int code = 0;
    // Works on a copy, so that returning 0 in the middle of a line leaves the buffer as it was.
    // The same lines are then read again with the next data, which is harmless because recording a
    // capability twice gives the same result.
    str rest = buffer;
    for (;;) {
        int lf = find_char(rest, '\n');
        str part = lf >= 0 ? str_left(rest, lf) : rest;
        if (string_char_at(part, string_length(part) - 1) == '\r')
            part = str_left(part, string_length(part) - 1);
        if (string_is_empty(part)) {
            // The empty part after the last line end: the reply is whole.
            str_clear(buffer);
            return code;
        }
        if (string_length(part) <= 3) {
            // RFC 5321 4.2 allows a code without text ("250"); any other
            // short part is a line still arriving.
            if (lf < 0 || string_length(part) < 3 || !is_decimal_number(part))
                return 0;
            code = to_int(part);
        } else {
            int fourth = string_char_at(part, 3);
            if (equals_bytes(str_left(part, 3), "250", 3) && (fourth == ' ' || fourth == '-')) {
                std::vector<str> words = split(to_upper(substr_from(part, 4)), ' ');
                if (!words.empty() && equals_cstr(words[0], "AUTH")) {
                    // Each AUTH line replaces the earlier choice. PLAIN wins in either order: it
                    // overwrites LOGIN, while LOGIN is taken only when nothing is set. A line such
                    // as "AUTH CRAM-MD5" leaves the method empty, and authenticate then skips the
                    // login.
                    str_clear(c.auth_method);
                    for (size_t i = 1; i < words.size(); i++) {
                        if (equals_cstr(words[i], "PLAIN"))
                            c.auth_method = str_from_cstr("PLAIN");
                        else if (equals_cstr(words[i], "LOGIN") && string_is_empty(c.auth_method))
                            c.auth_method = str_from_cstr("LOGIN");
                    }
                } else if (!words.empty() && equals_cstr(words[0], "STARTTLS") &&
                           equals_cstr(c.tls_mode, "true")) {
                    c.starttls_offered = true;
                }
            }
            if (fourth == ' ')
                code = to_int(str_left(part, 3));
        }
        // The last line has no LF yet, so its code may not be used even if its first four
        // characters are there.
        if (lf < 0)
            return 0;
        rest = substr_from(rest, lf + 1);
    }
}

namespace {

// RFC 5321 4.1.1.1: the client's domain name. Letters, digits, '-' and
// '.', with a letter somewhere (a dotted address is no name).
bool is_ehlo_name(const str& name)
{
    int n = string_length(name);
    if (n == 0 || n > 253 || equals_nocase_cstr(name, "localhost"))
        return false;
    bool letter = false;
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(name, i);
        bool alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        letter = letter || alpha;
        if (!alpha && !(ch >= '0' && ch <= '9') && ch != '-' && ch != '.')
            return false;
    }
    return letter;
}

str host_name()
{
    // The buffer is zeroed and gethostname is given one byte less, so the name is terminated even
    // if it was cut.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return str();
    return str_from_cstr(name);
}

} // namespace

str ehlo_command()
{
    // Three sources in order: the setting, the host's own name, the fixed "localhost".
    // is_ehlo_name refuses "localhost" itself, so that value in the setting still lets the real
    // host name go first.
    str name = ctrl_read_registry(SETTING_EMAIL_DOMAIN);
    // A name that would break the command line is no host name.
    if (!is_ehlo_name(name))
        name = host_name();
    if (!is_ehlo_name(name))
        name = str_from_cstr("localhost");
    str out;
    str_format1(out, "EHLO %s\r\n", format_arg_string(name));
    return out;
}

str helo_command()
{
    str out = str_from_cstr("HELO");
    // Reuses the name chosen by ehlo_command: dropping the four letters "EHLO" leaves the blank,
    // the name and the CR LF.
    append(out, substr_from(ehlo_command(), 4));
    return out;
}

str auth_plain_token(const smtp_connection& c)
{
    // The leading NUL leaves the authorization identity of RFC 4616 empty, so the server derives
    // it from the user. For user "jo" and password "pw" the raw bytes are NUL, "jo", NUL, "pw".
    str raw = nul_byte_str;
    append(raw, c.user);
    append(raw, nul_byte_str);
    append(raw, c.password);
    return base64_encode(raw, INT_MAX);
}

void send_envelope_command(smtp_connection& c)
{
    size_t i = static_cast<size_t>(c.envelope_sent);
    if (i >= c.mail.envelope.size())
        return;
    // Counted when sent, not when accepted; the SMTP_FROM_TO case relies on this to see that no
    // pair is left. Pairs go out in stored order, so the sender must be first, as SMTP wants MAIL
    // before RCPT.
    c.envelope_sent++;
    const str_pair& pair = c.mail.envelope[i];
    bool from = equals_cstr(to_lower(pair.first), "from");
    send_command(c, from ? "MAIL FROM:" : "RCPT TO:", envelope_address(pair.second));
}

str envelope_address(const str& text)
{
    int n = string_length(text);
    if (n == 0)
        return str();
    // Searched from the end for the closing quote, so that brackets inside a quoted name are not
    // taken for the address: "\"Jo <x@y>\" a@b" leaves "a@b" after the last quote. A quote at
    // index 0 alone falls through to the bracket search.
    if (string_char_at(text, 0) == '"') {
        for (int i = n - 1; i >= 1; i--)
            if (string_char_at(text, i) == '"')
                return angle_address(trim(substr_from(text, i + 1), blank_chars));
    }
    int open = 0;
    int close = -1;
    // Takes the last '<' before the first '>' that follows one, which is the innermost pair: in
    // "<x <a@b>>" open ends at 3 and close at 7, giving "<a@b>".
    for (int i = 0; i < n; i++) {
        int ch = string_char_at(text, i);
        if (ch == '<')
            open = i;
        else if (ch == '>' && close < 0 && i > open)
            close = i;
    }
    if (close > open)
        return substr(text, open, close - open + 1);
    return angle_address(text);
}

str angle_address(const str& text)
{
    if (string_is_empty(text) || string_char_at(text, 0) == '<')
        return text;
    str out = str_from_cstr("<");
    append(out, text);
    append_char(out, '>');
    return out;
}

void smtp_send(smtp_connection& c, const str& text)
{
    send_shown(c, text, text);
}

bool header_needs_encoding(const str& value)
{
    const char* p = str_peek(value);
    int n = string_length(value);
    for (int i = 0; i < n; i++) {
        uint8_t b = static_cast<uint8_t>(p[i]);
        // CR and LF are below 0x20, so a value with a line break is encoded as =0D=0A and cannot
        // start a header line of its own. "=?" is included because a reader would otherwise try to
        // decode plain text that looks like an encoded word.
        if (b < 0x20 || b > 0x7E || (b == '=' && i + 1 < n && p[i + 1] == '?'))
            return true;
    }
    return false;
}

namespace {

// RFC 2047 5: in a display name (a phrase) an encoded word may hold only
// letters, digits and "!*+-/" as they are; elsewhere any visible byte
// but "?", "=" and "_".
bool q_encoded(uint8_t b, bool phrase)
{
    if (phrase)
        return !((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                 b == '!' || b == '*' || b == '+' || b == '-' || b == '/');
    return b < '!' || b > '~' || b == '?' || b == '=' || b == '_';
}

// Appends value as encoded words, folding before a word would pass 75
// characters; count is the length of the line so far.
void append_encoded_words(str& out, const str& value, int count, bool phrase)
{
    // "=?UTF-8?Q?" is 10 characters long; after a fold the line starts with a blank as well, hence
    // the 11 below.
    count += 10;
    append_cstr(out, "=?UTF-8?Q?");
    static const char hex[] = "0123456789ABCDEF";
    const uint8_t* p = reinterpret_cast<const uint8_t*>(str_peek(value));
    int n = string_length(value);
    int i = 0;
    while (i < n) {
        // RFC 2047 5: an encoded word holds whole characters, so a UTF-8
        // sequence never straddles a fold.
        int length = p[i] >= 0x80 ? utf8_sequence_length(p + i, static_cast<size_t>(n - i)) : 1;
        // A sequence that is not valid UTF-8 is taken one byte at a time, which also makes sure
        // the loop moves forward.
        if (length < 1)
            length = 1;
        int cost = 0;
        for (int k = 0; k < length; k++) {
            uint8_t b = p[i + k];
            // A blank costs 1, not 3, because it is written as "_"; q_encoded alone would report
            // it as encoded.
            cost += q_encoded(b, phrase) && b != ' ' ? 3 : 1;
        }
        // A euro sign is three bytes and costs 9. At count 60 it fits, ending at 69, and "?="
        // makes 71; at 61 the sum is 70, so the word is closed and the sign starts the next line.
        if (count > 66 || count + cost > 69) {
            append_cstr(out, "?=\r\n =?UTF-8?Q?");
            count = 11;
        }
        for (int k = 0; k < length; k++) {
            uint8_t b = p[i + k];
            if (b == ' ') {
                append_char(out, '_');
                count++;
            } else if (q_encoded(b, phrase)) {
                append_char(out, '=');
                append_char(out, static_cast<uint8_t>(hex[b >> 4]));
                append_char(out, static_cast<uint8_t>(hex[b & 15]));
                count += 3;
            } else {
                append_char(out, b);
                count++;
            }
        }
        i += length;
    }
    append_cstr(out, "?=");
}

// These headers hold a mailbox, whose address must stay readable. RFC 2047 allows encoded words in
// the display name but not in the address, so the two are written separately.
bool is_address_header(const str& name)
{
    static const char* const names[] = { "from", "to", "cc", "reply-to", "sender" };
    for (const char* n : names)
        if (equals_nocase_cstr(name, n))
            return true;
    return false;
}

} // namespace

str encode_header_line(const str& name, const str& value)
{
    str out = name;
    append_char(out, ':');
    if (!header_needs_encoding(value)) {
        // Plain ASCII is never encoded: a structured header (a Content-Type
        // with its boundary) must stay readable. A long one is folded
        // before a blank (RFC 5322 2.2.3); without a blank it stays one
        // line, which is allowed up to 998 characters.
        const char* p = str_peek(value);
        int n = string_length(value);
        int line = string_length(out);
        int i = 0;
        while (i < n) {
            int end = i + 1;
            while (end < n && p[end] != ' ' && p[end] != '\t')
                end++;
            // Each piece is a word with the blank before it, so the fold puts CR LF in front of
            // that blank and the text is unchanged once unfolded. "Subject:" and 50 letters make
            // 58; a further piece of 31 would reach 89, so it starts a new line. The first piece
            // is never folded away from the name.
            if (i > 0 && line + (end - i) > 76) {
                append_bytes(out, "\r\n", 2);
                line = 0;
            }
            append_bytes(out, p + i, end - i);
            line += end - i;
            i = end;
        }
        return out;
    }
    append_char(out, ' ');
    append_encoded_words(out, value, string_length(out) - 1, false);
    return out;
}

str encode_address_header_line(const str& name, const str& value)
{
    str display, address;
    if (!parse_email_address(value, display, address))
        return encode_header_line(name, value);
    str out = name;
    append_cstr(out, ": ");
    if (!string_is_empty(display)) {
        // RFC 5322 3.2.4: a display name goes out as a quoted string, or as
        // encoded words when it is not plain ASCII (RFC 2047 5(3)).
        if (header_needs_encoding(display)) {
            append_encoded_words(out, display, string_length(out), true);
        } else {
            append_char(out, '"');
            const char* p = str_peek(display);
            for (int i = 0; i < string_length(display); i++) {
                // Inside a quoted string a quote or backslash needs a backslash before it, or the
                // string would end early: Say "hi" goes out as "Say \"hi\"".
                if (p[i] == '"' || p[i] == '\\')
                    append_char(out, '\\');
                append_char(out, static_cast<uint8_t>(p[i]));
            }
            append_char(out, '"');
        }
        append_char(out, ' ');
    }
    append_char(out, '<');
    append(out, address);
    append_char(out, '>');
    return out;
}

str smtp_message_text(const email_message& m, int64_t now_seconds)
{
    // The body as the receiver reads it back: every line ended by CR LF.
    str body;
    const char* p = str_peek(m.body);
    int n = string_length(m.body);
    reserve(body, n + n / 32 + 16);
    for (int i = 0; i < n; i++) {
        char ch = p[i];
        if (ch == '\r') {
            append_bytes(body, "\r\n", 2);
            // CR LF counts as one line end, so its LF is skipped here; otherwise it would become
            // an empty line. "a\rb\nc\r\nd" gives four lines, each of the first three ended by CR
            // LF.
            if (i + 1 < n && p[i + 1] == '\n')
                i++;
        } else if (ch == '\n') {
            append_bytes(body, "\r\n", 2);
        } else {
            append_char(body, static_cast<uint8_t>(ch));
        }
    }
    str out;
    reserve(out, string_length(body) + 1024);
    for (const str_pair& h : m.headers) {
        // A header whose name begins with "-" stays out of the mail.
        if (string_char_at(h.first, 0) == '-')
            continue;
        // Trimming comes before the encoding check: a line end left at the end of a value would
        // otherwise turn the whole header into encoded words.
        str value = trim(h.second, blank_chars);
        append(out, is_address_header(h.first) ? encode_address_header_line(h.first, value)
                                               : encode_header_line(h.first, value));
        append_bytes(out, "\r\n", 2);
    }
    append_cstr(out, "Date:");
    append(out, format_mail_date_host(now_seconds));
    append_cstr(out, "\r\nMIME-Version:1.0\r\nContent-Length:");
    // Counts the body with its line ends made uniform but without the doubled dots and the final
    // "." line, since the receiver removes those again.
    append(out, str_from_int(string_length(body)));
    append_bytes(out, "\r\n\r\n", 4);
    // RFC 5321 4.5.2: a line that begins with "." gets another, so no
    // line of the body reads as the end of the data.
    const char* b = str_peek(body);
    int length = string_length(body);
    bool line_start = true;
    int run = 0;
    for (int i = 0; i < length; i++) {
        if (line_start && b[i] == '.') {
            // run marks the first byte not yet copied. At a leading dot the text before it is
            // copied and one extra dot added; run then stays on the original dot, which goes out
            // with the next piece. ".\r\n..x" becomes "..\r\n...x".
            append_bytes(out, b + run, i - run);
            append_char(out, '.');
            run = i;
        }
        line_start = b[i] == '\n';
    }
    append_bytes(out, b + run, length - run);
    // The end of the data is a line holding ".": a body whose last line
    // has its CR LF gets no empty line added before it.
    bool ended = length == 0 || (length >= 2 && b[length - 2] == '\r' && b[length - 1] == '\n');
    append_cstr(out, ended ? ".\r\n" : "\r\n.\r\n");
    return out;
}
