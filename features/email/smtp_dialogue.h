// The client side of one SMTP exchange per mail (RFC 5321), run by an
// smtp_connection once its TCP connection stands: TLS from the first byte
// or by STARTTLS (RFC 3207), AUTH PLAIN (RFC 4616) or LOGIN, the envelope
// one command per reply, the message text, QUIT. Strictly one command,
// one reply: nothing is pipelined.
//
//   connected --2xx--> ehlo --2xx, STARTTLS offered--> starttls --2xx--> ehlo2
//   ehlo --5xx--> helo;  ehlo/ehlo2 --> auth_login (credentials) or from_to
//   from_to --2xx per pair--> ... --2xx last--> data --3xx--> body --2xx--> quit
//
// Any other reply is a failure: "SMTP Server returned %d" and the retry of
// mail_queue.h. Credentials go only over TLS, unless the connection's TLS
// mode is "false" (plain on purpose); otherwise the attempt fails with
// "<server>: Not sending credentials without TLS". Commands are logged at
// level 8 with the credentials masked.
//
// Control side, under ctrl_run_mutex, called from the main loop.
#pragma once
#include "core/str.h"
#include "features/email/mail_records.h"

// The socket of a connection in state connect became writable: sets up
// the TLS state (SNI and the certificate check for the host), starts the
// handshake for direct TLS, and waits for the greeting.
void smtp_on_connected(smtp_connection& c);
// Bytes read from the socket.
void smtp_step(smtp_connection& c, const str& data);
// The code of the complete reply in the buffer (the buffer is emptied),
// or 0 while it is incomplete (the buffer is left). Records the EHLO
// capabilities (AUTH, STARTTLS) in the connection.
int parse_smtp_reply(str& buffer, smtp_connection& c);
// "EHLO %s\r\n" / "HELO %s\r\n" with setting 278 when it is a host name,
// else the host's own name (gethostname), else "localhost".
str ehlo_command();
str helo_command();
// Base64 of NUL user NUL password, one line.
str auth_plain_token(const smtp_connection& c);
// Sends the next envelope pair: "MAIL FROM:" for "from", else "RCPT TO:".
void send_envelope_command(smtp_connection& c);
// The address forms of MAIL FROM and RCPT TO.
str envelope_address(const str& text);
str angle_address(const str& text);
// Arms the 60 s reply time-out, logs and sends (through TLS when active).
void smtp_send(smtp_connection& c, const str& text);
// A byte below 0x20 or above 0x7E, or "=?".
bool header_needs_encoding(const str& value);
// "Name:value", folded before blanks past column 76; a value with bytes
// outside printable ASCII (or "=?") as RFC 2047 encoded words
// "Name: =?UTF-8?Q?...?=" folded past column 66 (never inside a UTF-8
// character).
str encode_header_line(const str& name, const str& value);
// An address header (From, To, Cc, Reply-To, Sender): "Name: " then the
// display name quoted (or as encoded words when it is not ASCII) and the
// address in angle brackets, as RFC 5322 3.4 writes a mailbox; a value
// that is no single address goes through encode_header_line.
str encode_address_header_line(const str& name, const str& value);
// What follows DATA: the header lines, Date, MIME-Version, Content-Length,
// an empty line, the body with every line ended by CR LF and a leading
// "." doubled (RFC 5321 4.5.2), and the final ".".
str smtp_message_text(const email_message& m, int64_t now_seconds);
