// The four ways a browser or a scripted client logs in over plain HTTP,
// each a step of the router: the login page of a session still at level 4
// (the settings' administrator, an "admins" row, a domain administrator, a
// user, in that order), the administrator login by parameters ("page",
// "username", "password"), the one-request login ("auth=basic"), and the
// upload with credentials ("post.htm"). Control side, under ctrl_run_mutex.
//
// Every refused credential costs the client get_dos_score of its host in
// the access lists (transport 3, "HTTP") and holds the answer 5 seconds.
// No login takes an empty password; passwords and the MD5 of setting 118
// pw_pass are compared in constant time, and neither form values nor
// session ids are logged. A successful login page gives the session a new
// id (and cookie "session=<id>"), so an id the browser held before the
// login never names a logged-in session.
#pragma once
#include "core/str.h"

struct connection;

// A name with '@', or an empty one, as it is; a name of more than 5
// characters that normalises to a "+" number of an account in some domain
// (tried in row order), that account's address; otherwise "name@host".
str complete_login_name(const str& name, const str& host);
// The login page: the session bound to c is at level 4; its page is the
// one the router stored. Answers the page files, the failed form's
// "welcome.htm" or the redirect to the start page.
void login_page_request(connection& c, const str& request);
// The administrator login by parameters: true when it answered (a new
// session at level 1 with its cookie, and the page named by "page"); false
// when refused, with the penalty given and nothing sent.
bool parameter_login(connection& c, const str& request);
// The one-request login: a user session that lives while the page is
// answered, else a Basic challenge (realm setting 234 app_product).
void one_request_login(connection& c, const str& request);
// The upload with credentials of the settings' administrator: the form
// posted through a session that lives for the post, else 404.
void upload_with_credentials(connection& c, const str& request);
