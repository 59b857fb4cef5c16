// CSTA application sessions (ECMA-354): the login StartApplicationSession,
// the session a trusted peer gets without one, ResetApplicationSessionTimer,
// StopApplicationSession, the end of a session, and the in-memory table of
// the monitors that sessions hold.
//
// A session is an entry of the shared http session map at level 3 under an
// id of 20 characters of [0-9a-z]; its attributes: "domain" and
// "login_domain" (domain id), "tcp_socket" (connection id), and for an
// account login "user", "id", "login_id" (account id) and "login_name"
// (name@domain); "appid" for a login, "csta_trusted" ("true") for a trusted
// peer's session, which acts on the whole domain. Its expiry timer on the control
// queue calls csta_remove_session. A session ends when the timer fires, on
// StopApplicationSession, or when its connection goes; every end removes
// the monitors of the session.
//
// The session table (memory-only, row ids from 1, never reused while it
// lives) holds one row per monitor; the row id is the monitor's
// cross-reference id:
//   i  indexed  session id that owns the row
//   u  indexed  monitored account id, decimal
//   d           device as the client named it, the text before "@"
//   m           PlayMessage id not yet reported on this monitor, or empty
//
// Session ids are secrets (the same id would open the web pages), so log
// lines show "***" where the wording has an id.
//
// Control side, under ctrl_run_mutex: requests in the main loop, timers on
// the control timer queue.
#pragma once
#include "core/resultset.h"
#include "core/str.h"

struct table;
struct table_column;

extern table csta_session_table;
extern table_column csta_session_i;
extern table_column csta_session_u;
extern table_column csta_session_d;
extern table_column csta_session_m;

// Declares the four columns; start-up calls it once before the threads
// start. A second call changes nothing.
void csta_init_session_table();
// The monitor rows of an account, ascending.
resultset csta_monitor_rows(int account);
// Whether the account has a monitor row.
bool csta_monitors_account(int account);
// The session id of a monitor row; empty for a missing row.
str csta_session_key(int row);

// The longest session in seconds: setting web_timeout, 60 when below 1.
int csta_max_session_seconds();
// The duration granted: the requested text's integer value when given
// (not a number: 0), cut to the maximum; otherwise the maximum. 0 and
// below stay: the session then ends right after its answer.
int csta_session_seconds(const str& requested, bool given);

// StartApplicationSession. On success session_id becomes the new id and
// answer the framed StartApplicationSessionPosResponse; otherwise answer
// is "serverResourcesBusy" (status 500) and session_id stays. peer is the
// raw peer address (empty when unknown: only an empty csta_address passes
// it). domain_name, when given, receives the domain named by the request.
// Passwords compare in constant time.
void csta_start_application_session(const str& header, const str& content, int& status, str& error,
                                    str& answer, str& session_id, int connection_id, const str& peer,
                                    str* domain_name = nullptr);
// A session without login for a trusted peer: false, nothing opened, when
// the domain or the user is unknown. Logs nothing and answers nothing.
bool csta_start_trusted_session(const str& domain, const str& user, str& session_id, int connection_id);
// Operations of the request shape (csta_link.h) with the connection's
// session id.
void csta_reset_application_session_timer(int domain, int account, const str& header,
                                          const str& content, int& status, str& error, str& answer,
                                          const str& session_id);
void csta_stop_application_session(int domain, int account, const str& header, const str& content,
                                   int& status, str& error, str& answer, const str& session_id);
// Ends a session: its monitors ("Deleted session map entry for ***", or
// "Could not find session map entry for ***" when it had none), then its
// record ("Remove HTTP session ***", or "Invalid session id=***"). An
// empty id does nothing. Safe from the session's own expiry timer.
void csta_remove_session(const str& session_id);
