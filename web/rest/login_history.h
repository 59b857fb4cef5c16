// The login history: one row of the disk-resident table "weblogin" per run
// of attempts (who, from which address, browser and URL, when, how often,
// whether it worked), its pruning, and the two REST lists of it. Control
// side, under ctrl_run_mutex.
//
// A run of failures from one URL is one row (stamp and address of its
// first attempt, "failures" counting all of them) until a success from
// that URL; successes from the same URL and User-Agent less than a day
// apart are one row, stamped by the latest. Rows of a domain older than
// setting login_storage_duration (0: no history) are pruned when a login
// of that domain is recorded.
#pragma once
#include <cstdint>
#include "core/str.h"

struct connection;
struct http_session;

// Records an attempt of the session's "login_name" and "login_domain" from
// its "ip", with the URL "<http|https>://<Host without brackets>/<session's
// filename>" and the request's User-Agent.
void record_web_login(connection& c, const http_session& session, bool success);
// Deletes the rows of the domain (its id in decimal, "" for none) whose
// stamp is age_s seconds old or older, oldest first, stopping at the first
// younger row. now_ms: wall clock.
void prune_web_logins(const str& domain, int64_t age_s, uint64_t now_ms);
// GET /rest/system/weblogin (system administrators: the rows without a
// domain) and /rest/domain/<d>/weblogin (that domain's administrators):
// without "page" and "size" the bare count; otherwise one page, newest
// first ("page" from 1, "size" 25 below 1).
void rest_system_weblogin(connection& c, const str& method, const str& query);
void rest_domain_weblogin(connection& c, int domain, const str& method, const str& query);
