// The REST dispatcher: the preflight, the log line, the segments, the names
// and the route tables of the URL space.
#include "web/rest/rest_dispatch.h"

#include "calls/web_services.h"
#include "config/accounts.h"
#include "config/settings.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/http_session.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "net/connection.h"
#include "runtime/log.h"
#include "runtime/resource_usage.h"
#include "store/schema_tables.h"
#include "store/table.h"
#include "web/rest/rest_handlers.h"
#include "web/rest/rest_json.h"
#include "web/rest/rest_permissions.h"
#include "web/server/http_reply.h"
#include "web/server/http_sessions.h"
#include "web/server/router.h"
#include "web/server/web_log.h"

namespace {

// One request as the routes see it.
struct rest_request {
    str method;
    str body;
    str content_type;
    str host;
    str query;
    // The decoded path segments, with "rest" at index 0. For /rest/user/40/calls they are rest,
    // user, 40 and calls.
    std::vector<str> p;
    // The size of p as an int. It must be set together with p, because seg and the routes' minimum
    // lengths go by n and not by the vector.
    int n = 0;
    // Stays 0 until domain_scope has resolved segment 2; the other scopes leave it alone and use
    // object.
    int domain = 0;  // of /rest/domain/<d>
    int account = 0; // of /rest/domain/<d>/account/<a>
    // Set by the scope function before a handler is called. The handlers behind the user,
    // attendant, queue and similar tables take their account from here.
    int object = 0;  // the user or object of the other scopes

    // A segment past the end reads as an empty string, so the route tables can hand optional
    // trailing segments to a handler without testing the length. The result is a copy, and k must
    // not be negative.
    str seg(int k) const { return k < n ? p[static_cast<size_t>(k)] : str(); }
    // Segment k split at ',' without empty pieces.
    std::vector<str> pieces(int k) const
    {
        std::vector<str> out;
        for (const str& piece : split_list(seg(k), ','))
            out.push_back(piece);
        return out;
    }
};

using rest_call = void (*)(connection& c, const rest_request& r);

// One row of a route table. The word is compared with the path segment the scope picks, and
// min_segments counts the whole path including "rest": 6 on a domain route means that segments 4
// and 5 are there. The calls are lambdas without captures, which convert to plain function
// pointers, so a row can hold nothing that belongs to a request.
struct rest_route {
    const char* word;
    int min_segments;
    rest_call call;
};

// The common answer for paths that no route takes. The scope functions only return false, and
// rest_dispatch sends this once for them.
void send_not_found(connection& c)
{
    static const str reason = str_from_cstr("Not Found");
    send_rest_response(c, 404, reason, empty_str, empty_str);
}

void rest_guest_login(connection& c, const rest_request& r)
{
    // The login is done by an optional hook. Where none is installed the resource answers as if it
    // did not exist.
    if (web_service_hooks.js_guest_login == nullptr) {
        send_not_found(c);
        return;
    }
    // The script answers later through the connection's id.
    web_service_hooks.js_guest_login(c.id, r.body);
}

// Maps a path of varying length to the three text arguments of rest_system_dict. The last segment
// of a longer path goes to the last argument: /rest/system/dict/a/b passes a, an empty string and
// b, while /rest/system/dict/a/b/c passes a, b and c. A missing part is passed as an empty string.
void rest_system_dict_route(connection& c, const rest_request& r)
{
    if (r.n <= 3)
        rest_system_dict(c, r.method, r.body, empty_str, empty_str, empty_str);
    else if (r.n == 4)
        rest_system_dict(c, r.method, r.body, r.seg(3), empty_str, empty_str);
    else if (r.n == 5)
        rest_system_dict(c, r.method, r.body, r.seg(3), empty_str, r.seg(4));
    else
        rest_system_dict(c, r.method, r.body, r.seg(3), r.seg(4), r.seg(5));
}

// /rest/acd/<o>/email/<address>[/<count>]: answered "true" whatever
// happens, so it tells nobody whether a mail went out.
void rest_acd_report_mail(connection& c, const rest_request& r)
{
    static const str ok = str_from_cstr("Ok");
    static const str yes = str_from_cstr("true");
    static const str forbidden = str_from_cstr("Forbidden");
    // The object is known to be a queue here, because object_scope has tested it with is_acd
    // before walking the table.
    int domain = account_domain(r.object);
    // A GET that sends mail: a page of another site must not make an
    // administrator's browser send it.
    str origin = http_session_exists(c) ? find_http_session(c).origin : str();
    // This test comes before the one for administrator rights, so a cross-site request gets 403
    // whoever is logged in, and nothing is mailed.
    if (request_is_cross_site(r.method, c.request_headers, c.tls != 0, origin, true)) {
        send_rest_response(c, 403, forbidden, empty_str, empty_str);
        return;
    }
    // The route itself asks for four segments only, so the address in segment 4 is checked here. A
    // missing address, a caller without rights or an absent hook all skip the mail and fall
    // through to the same "true" answer.
    if (r.n >= 5 && rest_is_domain_admin(c, domain) && web_service_hooks.email_queue_report != nullptr) {
        // The count is optional and never drops below 1: a path without segment 5 gives 1, and so
        // does a count of 0 or -3.
        int count = r.n >= 6 ? to_int(r.seg(5)) : 1;
        if (count < 1)
            count = 1;
        // The id is copied before the hook runs, because the connection may be gone afterwards and
        // c.id could then no longer be read. The lookup compares addresses without touching c; if
        // the id no longer leads to this connection, there is nobody to answer and the function
        // returns.
        int32_t id = c.id;
        web_service_hooks.email_queue_report(r.object, r.seg(4), count, get(domains, domain, domains_cdr_as_att));
        if (find_connection(id) != &c)
            return;
    }
    send_rest_response(c, 200, ok, rest_json_type, yes);
}

// Routes of /rest/domain/<d>/<word>, picked by segment 3 once r.domain is a valid row. The first
// row that matches wins, so a word repeated with the same minimum would never be reached. Handlers
// shared with other scopes (cdrs, recs, image) get account 0 here, which stands for no particular
// account. The word "account" must not be added, because domain_scope takes it before this table
// is walked.
const rest_route domain_routes[] = {
    { "config", 4, [](connection& c, const rest_request& r) { rest_domain_config(c, r.domain, r.method, r.body); } },
    { "billing", 4, [](connection& c, const rest_request& r) { rest_domain_billing(c, r.domain, r.method, r.body, r.query); } },
    { "parameters", 4, [](connection& c, const rest_request& r) { rest_domain_parameters(c, r.domain, r.method, r.body, r.query); } },
    { "admin", 4, [](connection& c, const rest_request& r) { rest_domain_admin(c, r.domain, r.method, r.body); } },
    { "settings", 4, [](connection& c, const rest_request& r) { rest_domain_settings(c, r.domain, r.method, r.body); } },
    { "webtempl", 4, [](connection& c, const rest_request& r) { rest_domain_webtempl(c, r.domain, r.method, r.body, r.query); } },
    { "cdrs", 4, [](connection& c, const rest_request& r) { rest_cdrs(c, r.domain, 0, r.method, r.body, r.query); } },
    { "did", 4, [](connection& c, const rest_request& r) { rest_domain_did(c, r.domain, r.method, r.body); } },
    { "user_settings", 4, [](connection& c, const rest_request& r) { rest_domain_user_settings(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "domain_trunks", 4, [](connection& c, const rest_request& r) { rest_domain_domain_trunks(c, r.domain, r.method, r.body, r.query); } },
    { "edit_trunk", 4, [](connection& c, const rest_request& r) { rest_domain_edit_trunk(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "log", 4, [](connection& c, const rest_request& r) { rest_domain_log(c, r.domain, r.method, r.body); } },
    { "cdr", 4, [](connection& c, const rest_request& r) { rest_domain_cdr(c, r.domain, r.method, r.body, r.seg(4), r.query); } },
    { "ringtones", 4, [](connection& c, const rest_request& r) { rest_domain_ringtones(c, r.domain, r.method, r.seg(4)); } },
    { "calls", 4, [](connection& c, const rest_request& r) { rest_domain_calls(c, r.domain, r.method, r.body, r.query); } },
    { "credit", 4, [](connection& c, const rest_request& r) { rest_domain_credit(c, r.domain, r.method, r.body, r.query); } },
    { "audiofiles", 4, [](connection& c, const rest_request& r) { rest_domain_audiofiles(c, r.domain, r.method, r.body); } },
    { "audio", 4, [](connection& c, const rest_request& r) { rest_domain_audio(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "wave", 6, [](connection& c, const rest_request& r) { rest_domain_wave(c, r.domain, r.method, r.seg(4), r.seg(5), r.body); } },
    { "sms", 4, [](connection& c, const rest_request& r) { rest_domain_sms(c, r.domain, r.method, r.body); } },
    { "pnp_dialplans", 4, [](connection& c, const rest_request& r) { rest_domain_pnp_dialplans(c, r.domain, r.method, r.seg(4)); } },
    { "weblogin", 4, [](connection& c, const rest_request& r) { rest_domain_weblogin(c, r.domain, r.method, r.query); } },
    { "syncrpc", 4, [](connection& c, const rest_request& r) { rest_domain_syncrpc(c, r.domain, r.method, r.body); } },
    { "registrations", 4, [](connection& c, const rest_request& r) { rest_domain_registrations(c, r.domain, r.method, r.body); } },
    { "macs", 4, [](connection& c, const rest_request& r) { rest_domain_macs(c, r.domain, r.method, r.body, r.query); } },
    { "check-sync", 4, [](connection& c, const rest_request& r) { rest_domain_check_sync(c, r.domain, r.method, r.query); } },
    { "extensions", 4, [](connection& c, const rest_request& r) { rest_domain_extensions(c, r.domain, r.method, r.body); } },
    { "dialplans", 4, [](connection& c, const rest_request& r) { rest_domain_dialplans(c, r.domain, r.method, r.body, r.query); } },
    { "button_templates", 4, [](connection& c, const rest_request& r) { rest_domain_button_templates(c, r.domain, r.method, r.body, r.query); } },
    { "edit_dialplan", 4, [](connection& c, const rest_request& r) { rest_domain_edit_dialplan(c, r.domain, r.method, r.body, r.query); } },
    { "adrbook", 4, [](connection& c, const rest_request& r) { rest_domain_adrbook(c, r.domain, r.method, r.body, r.query); } },
    { "edit_adrbook", 4, [](connection& c, const rest_request& r) { rest_domain_edit_adrbook(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "status", 4, [](connection& c, const rest_request& r) { rest_domain_status(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "userlist", 4, [](connection& c, const rest_request& r) { rest_domain_userlist(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "system_setting", 4, [](connection& c, const rest_request& r) { rest_domain_system_setting(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "addacc", 4, [](connection& c, const rest_request& r) { rest_domain_addacc(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "domain_action", 4, [](connection& c, const rest_request& r) { rest_domain_domain_action(c, r.domain, r.method, r.body); } },
    { "users", 4, [](connection& c, const rest_request& r) { rest_domain_users(c, r.domain, r.method, r.body); } },
    { "srvflags", 4, [](connection& c, const rest_request& r) { rest_domain_srvflags(c, r.domain, r.method, r.body); } },
    { "paging", 4, [](connection& c, const rest_request& r) { rest_domain_paging(c, r.domain, r.method, r.body); } },
    { "callingcards", 4, [](connection& c, const rest_request& r) { rest_domain_callingcards(c, r.domain, r.method, r.body); } },
    { "orbits", 4, [](connection& c, const rest_request& r) { rest_domain_orbits(c, r.domain, r.method, r.body); } },
    { "acds", 4, [](connection& c, const rest_request& r) { rest_domain_acds(c, r.domain, r.method, r.body); } },
    { "hunts", 4, [](connection& c, const rest_request& r) { rest_domain_hunts(c, r.domain, r.method, r.body); } },
    { "conferences", 4, [](connection& c, const rest_request& r) { rest_domain_conferences(c, r.domain, r.method, r.body); } },
    { "attendants", 4, [](connection& c, const rest_request& r) { rest_domain_attendants(c, r.domain, r.method, r.body); } },
    { "ivrnodes", 4, [](connection& c, const rest_request& r) { rest_domain_ivrnodes(c, r.domain, r.method, r.body); } },
    { "colines", 4, [](connection& c, const rest_request& r) { rest_domain_colines(c, r.domain, r.method, r.body); } },
    { "location", 4, [](connection& c, const rest_request& r) { rest_domain_location(c, r.domain, r.method, r.body); } },
    { "reghist", 4, [](connection& c, const rest_request& r) { rest_domain_reghist(c, r.domain, r.method, r.query); } },
    { "stats", 4, [](connection& c, const rest_request& r) { rest_domain_stats(c, r.domain, r.method, r.query); } },
    { "trunk-stats", 4, [](connection& c, const rest_request& r) { rest_domain_trunk_stats(c, r.domain, r.method, r.query); } },
    { "locations", 4, [](connection& c, const rest_request& r) { rest_domain_locations(c, r.domain, r.method, r.body, r.query); } },
    { "moh", 4, [](connection& c, const rest_request& r) { rest_domain_moh(c, r.domain, r.method, r.body, r.query); } },
    { "demo", 4, [](connection& c, const rest_request& r) { rest_domain_demo(c, r.domain, r.method, r.body, r.seg(4)); } },
    { "recs", 4, [](connection& c, const rest_request& r) { rest_recs(c, r.domain, 0, r.method, r.body, r.query); } },
    { "image", 4, [](connection& c, const rest_request& r) { rest_image(c, r.domain, 0, r.method, r.body, r.query); } },
    { "actionurl_settings", 4, [](connection& c, const rest_request& r) { rest_domain_actionurl_settings(c, r.domain, r.method, r.body); } },
    { "email", 4, [](connection& c, const rest_request& r) { rest_domain_email(c, r.domain, r.method, r.body); } },
    { "room", 6, [](connection& c, const rest_request& r) { rest_domain_room(c, r.domain, r.method, r.body, r.seg(4), r.seg(5), r.seg(6)); } },
    { "import", 4, [](connection& c, const rest_request& r) { rest_domain_import(c, r.domain, r.method, r.body, r.query); } },
};

// Routes of /rest/domain/<d>/account/<a>/<word>. The word is segment 5, so 6 is the shortest
// possible path, and "list" asks for 7 because it needs the name in segment 6. Both r.domain and
// r.account are above 0 when a row is called.
const rest_route domain_account_routes[] = {
    { "user_settings", 6, [](connection& c, const rest_request& r) { rest_user_settings(c, r.domain, r.account, r.method, r.body); } },
    { "login_cred", 6, [](connection& c, const rest_request& r) { rest_account_login_cred(c, r.domain, r.account, r.method, r.body); } },
    { "list", 7, [](connection& c, const rest_request& r) { rest_account_list(c, r.domain, r.account, r.method, r.body, r.seg(6)); } },
    { "image", 6, [](connection& c, const rest_request& r) { rest_image(c, r.domain, r.account, r.method, r.body, r.query); } },
    { "update_cdrs", 6, [](connection& c, const rest_request& r) { rest_account_update_cdrs(c, r.domain, r.account, r.method, r.body); } },
    { "msgtempl", 6, [](connection& c, const rest_request& r) { rest_account_msgtempl(c, r.domain, r.account, r.method, r.body); } },
    { "acd_login", 6, [](connection& c, const rest_request& r) { rest_account_acd_login(c, r.domain, r.account, r.method, r.body, r.query); } },
};

// Routes of /rest/system/<word>, picked by segment 2, so the minimum is one lower than in the
// other scopes. No domain or account has been resolved: the shared handlers get literal zeros, and
// r.domain, r.account and r.object are all still 0. Rows with a minimum of 5 need both segments 3
// and 4, as in /rest/system/wave/<x>/<y>; the last one of "translation" and "help" is a
// comma-separated list.
const rest_route system_routes[] = {
    { "config", 3, [](connection& c, const rest_request& r) { rest_system_config(c, r.method, r.body); } },
    { "failover", 3, [](connection& c, const rest_request& r) { rest_system_failover(c, r.method, r.body); } },
    { "administrators", 3, [](connection& c, const rest_request& r) { rest_system_administrators(c, r.method, r.body); } },
    { "certs", 3, [](connection& c, const rest_request& r) { rest_system_certs(c, r.method, r.body, r.query); } },
    { "billing", 3, [](connection& c, const rest_request& r) { rest_system_billing(c, r.method, r.body, r.query); } },
    { "translation", 5, [](connection& c, const rest_request& r) { rest_system_translation(c, r.method, r.body, r.seg(3), r.pieces(4)); } },
    { "audiofiles", 3, [](connection& c, const rest_request& r) { rest_system_audiofiles(c, r.method, r.body); } },
    { "log", 3, [](connection& c, const rest_request& r) { rest_system_log(c, r.method, r.body); } },
    { "textedit", 3, [](connection& c, const rest_request& r) { rest_system_textedit(c, r.method, r.body, r.query); } },
    { "script", 3, [](connection& c, const rest_request& r) { rest_system_script(c, r.method, r.body, r.query); } },
    { "sms", 3, [](connection& c, const rest_request& r) { rest_system_sms(c, r.method, r.body); } },
    { "dns", 3, [](connection& c, const rest_request& r) { rest_system_dns(c, r.method, r.body); } },
    { "audiocache", 3, [](connection& c, const rest_request& r) { rest_system_audiocache(c, r.method, r.body); } },
    { "location", 3, [](connection& c, const rest_request& r) { rest_system_location(c, r.method, r.body, r.query); } },
    { "stats", 3, [](connection& c, const rest_request& r) { rest_system_stats(c, r.method, r.query); } },
    { "pagetemplate", 4, [](connection& c, const rest_request& r) { rest_system_pagetemplate(c, r.method, r.body, r.seg(3)); } },
    { "pagedefault", 4, [](connection& c, const rest_request& r) { rest_system_pagedefault(c, r.method, r.body, r.seg(3)); } },
    { "visibility", 3, [](connection& c, const rest_request& r) { rest_system_visibility(c, r.method, r.query); } },
    { "css", 3, [](connection& c, const rest_request& r) { rest_system_css(c, r.method); } },
    { "domains", 3, [](connection& c, const rest_request& r) { rest_system_domains(c, r.method, r.body, r.seg(3)); } },
    { "parameters", 3, [](connection& c, const rest_request& r) { rest_system_parameters(c, r.method, r.body); } },
    { "ringtones", 3, [](connection& c, const rest_request& r) { rest_system_ringtones(c, r.method, r.seg(3)); } },
    { "webtempl", 3, [](connection& c, const rest_request& r) { rest_system_webtempl(c, r.method, r.body, r.query); } },
    { "swupdate", 3, [](connection& c, const rest_request& r) { rest_system_swupdate(c, r.method, r.body); } },
    { "trunks", 3, [](connection& c, const rest_request& r) { rest_system_trunks(c, r.method, r.body); } },
    { "cdr", 3, [](connection& c, const rest_request& r) { rest_system_cdr(c, r.method, r.body, r.seg(3)); } },
    { "csta", 3, [](connection& c, const rest_request& r) { rest_system_csta(c, r.method, r.body, r.query); } },
    { "cdrs", 3, [](connection& c, const rest_request& r) { rest_cdrs(c, 0, 0, r.method, r.body, r.query); } },
    { "pcap", 3, [](connection& c, const rest_request& r) { rest_system_pcap(c, r.method, r.body, r.query); } },
    { "domaininfo", 3, [](connection& c, const rest_request& r) { rest_system_domaininfo(c, r.method, r.body); } },
    { "getip", 3, [](connection& c, const rest_request& r) { rest_system_getip(c, r.method, r.body, r.seg(3), r.seg(4)); } },
    { "prov_phones", 3, [](connection& c, const rest_request& r) { rest_system_prov_phones(c, r.method, r.body); } },
    { "http", 3, [](connection& c, const rest_request& r) { rest_system_http(c, r.method, r.body); } },
    { "did", 3, [](connection& c, const rest_request& r) { rest_system_did(c, r.method, r.body); } },
    { "users", 3, [](connection& c, const rest_request& r) { rest_system_users(c, r.method, r.body); } },
    { "localization", 3, [](connection& c, const rest_request& r) { rest_system_localization(c, r.method, r.body, r.seg(3)); } },
    { "numbers", 3, [](connection& c, const rest_request& r) { rest_system_numbers(c, r.method, r.body); } },
    { "session", 3, [](connection& c, const rest_request& r) { rest_system_session(c, r.method, r.body, r.host); } },
    { "weblogin", 3, [](connection& c, const rest_request& r) { rest_system_weblogin(c, r.method, r.query); } },
    { "guestlogin", 3, [](connection& c, const rest_request& r) { rest_guest_login(c, r); } },
    { "image", 3, [](connection& c, const rest_request& r) { rest_image(c, 0, 0, r.method, r.body, r.query); } },
    { "moh", 3, [](connection& c, const rest_request& r) { rest_system_moh(c, r.method, r.body, r.query); } },
    { "recs", 3, [](connection& c, const rest_request& r) { rest_recs(c, 0, 0, r.method, r.body, r.query); } },
    { "audio", 3, [](connection& c, const rest_request& r) { rest_system_audio(c, r.method, r.body, r.seg(3)); } },
    { "status", 3, [](connection& c, const rest_request& r) { rest_system_status(c, r.method, r.body, r.seg(3)); } },
    { "langedit", 3, [](connection& c, const rest_request& r) { rest_system_langedit(c, r.method, r.body, r.seg(3)); } },
    { "syncrpc", 3, [](connection& c, const rest_request& r) { rest_system_syncrpc(c, r.method, r.body); } },
    { "testemail", 3, [](connection& c, const rest_request& r) { rest_system_testemail(c, r.method, r.body); } },
    { "access", 3, [](connection& c, const rest_request& r) { rest_system_access(c, r.method, r.body, r.query); } },
    { "wave", 5, [](connection& c, const rest_request& r) { rest_system_wave(c, r.method, r.seg(3), r.seg(4), r.body); } },
    { "dict", 3, [](connection& c, const rest_request& r) { rest_system_dict_route(c, r); } },
    { "help", 5, [](connection& c, const rest_request& r) { rest_system_help(c, r.method, r.body, r.seg(3), r.pieces(4)); } },
};

// Routes of /rest/user/<u>/<word>, called only after is_extension has accepted r.object. Handlers
// that also want a domain get it from the account through account_domain, since r.domain is not
// set in this scope. There is no "recs" row because user_scope answers that word before it walks
// the table.
const rest_route user_routes[] = {
    { "messages", 4, [](connection& c, const rest_request& r) { rest_user_messages(c, r.object, r.method, r.body, r.query); } },
    { "greetings", 4, [](connection& c, const rest_request& r) { rest_user_greetings(c, r.object, r.method, r.seg(4), r.body); } },
    { "wallboard", 4, [](connection& c, const rest_request& r) { rest_user_wallboard(c, r.object, r.method, r.seg(4), r.body); } },
    { "parameters", 4, [](connection& c, const rest_request& r) { rest_user_parameters(c, r.object, r.method, r.body, r.query); } },
    { "acdcalls", 4, [](connection& c, const rest_request& r) { rest_user_acdcalls(c, r.object, r.method, r.body, r.query); } },
    { "acdcdr", 4, [](connection& c, const rest_request& r) { rest_user_acdcdr(c, r.object, r.method, r.body, r.query); } },
    { "acdinfo", 4, [](connection& c, const rest_request& r) { rest_user_acdinfo(c, r.object, r.method, r.body, r.query); } },
    { "log", 4, [](connection& c, const rest_request& r) { rest_user_log(c, r.object, r.method); } },
    { "calls", 4, [](connection& c, const rest_request& r) { rest_user_calls(c, r.object, r.method, r.body, r.query); } },
    { "cdrs", 4, [](connection& c, const rest_request& r) { rest_cdrs(c, account_domain(r.object), r.object, r.method, r.body, r.query); } },
    { "stats", 4, [](connection& c, const rest_request& r) { rest_user_stats(c, r.object, r.method, r.query); } },
    { "starcodes", 4, [](connection& c, const rest_request& r) { rest_user_starcodes(c, r.object, r.method); } },
    { "orbits", 4, [](connection& c, const rest_request& r) { rest_user_orbits(c, r.object, r.method, r.body); } },
    { "generated", 4, [](connection& c, const rest_request& r) { rest_user_generated(c, r.object, r.method, r.body, r.query); } },
    { "history", 4, [](connection& c, const rest_request& r) { rest_user_history(c, r.object, r.method, r.body, r.query); } },
    { "chat", 4, [](connection& c, const rest_request& r) { rest_user_chat(c, r.object, r.method, r.body, r.content_type, r.query); } },
    { "chat-history", 4, [](connection& c, const rest_request& r) { rest_user_chat_history(c, r.object, r.method, r.query); } },
    { "sip", 4, [](connection& c, const rest_request& r) { rest_user_sip(c, r.object, r.method, r.body, r.query); } },
    { "adrbook", 4, [](connection& c, const rest_request& r) { rest_user_adrbook(c, r.object, r.method, r.body, r.query); } },
    { "pnp", 4, [](connection& c, const rest_request& r) { rest_user_pnp(c, r.object, r.method, r.body); } },
    { "buttons", 4, [](connection& c, const rest_request& r) { rest_user_buttons(c, r.object, r.method, r.body); } },
    { "pwhist", 4, [](connection& c, const rest_request& r) { rest_user_pwhist(c, r.object, r.method, r.query); } },
    { "check-sync", 4, [](connection& c, const rest_request& r) { rest_user_check_sync(c, r.object, r.method, r.query); } },
    { "ani", 4, [](connection& c, const rest_request& r) { rest_user_ani(c, r.object, r.method, r.body); } },
    { "syncrpc", 4, [](connection& c, const rest_request& r) { rest_user_syncrpc(c, r.object, r.method, r.body); } },
    { "registration", 4, [](connection& c, const rest_request& r) { rest_user_registration(c, r.object, r.method, r.query, r.body); } },
    { "reghist", 4, [](connection& c, const rest_request& r) { rest_user_reghist(c, r.object, r.method, r.query); } },
    { "syslog", 4, [](connection& c, const rest_request& r) { rest_user_syslog(c, r.object, r.method); } },
    { "webtempl", 4, [](connection& c, const rest_request& r) { rest_user_webtempl(c, r.object, r.method, r.body, r.query); } },
    { "fax", 4, [](connection& c, const rest_request& r) { rest_user_fax(c, r.object, r.method, r.body, r.query); } },
    { "message", 5, [](connection& c, const rest_request& r) { rest_user_message(c, r.object, r.method, r.seg(4), r.seg(5), r.seg(6), r.body, r.query); } },
    { "accounts", 4, [](connection& c, const rest_request& r) { rest_user_accounts(c, account_domain(r.object), r.object, r.method, r.body, r.query); } },
    { "acd", 4, [](connection& c, const rest_request& r) { rest_user_acd(c, r.object, r.method, r.body); } },
};

// Routes of /rest/attendant/<o>/<word>. "wave" needs a fifth segment, which it passes ahead of the
// method.
const rest_route attendant_routes[] = {
    { "settings", 4, [](connection& c, const rest_request& r) { rest_attendant_settings(c, r.object, r.method, r.body); } },
    { "wave", 5, [](connection& c, const rest_request& r) { rest_attendant_wave(c, r.object, r.seg(4), r.method, r.body); } },
};

// Routes of /rest/ivrnode/<o>/<word>. The "dial" path is also named in rest_get_changes_state, so
// the two places must stay in step if the word or its position changes.
const rest_route ivrnode_routes[] = {
    { "settings", 4, [](connection& c, const rest_request& r) { rest_ivrnode_settings(c, r.object, r.method, r.body); } },
    { "dial", 5, [](connection& c, const rest_request& r) { rest_ivrnode_dial(c, r.object, r.method, r.seg(4), r.query); } },
    { "wave", 4, [](connection& c, const rest_request& r) { rest_ivrnode_wave(c, r.object, r.method, r.body); } },
};

// Routes of /rest/page/<o>/<word>, for accounts that pass is_hoot.
const rest_route page_routes[] = {
    { "playback", 4, [](connection& c, const rest_request& r) { rest_page_playback(c, r.object, r.method, r.body, r.query); } },
    { "wave", 4, [](connection& c, const rest_request& r) { rest_page_wave(c, r.object, r.method, r.body); } },
};

const rest_route conference_routes[] = {
    { "list", 4, [](connection& c, const rest_request& r) { rest_conference_list(c, r.object, r.method, r.body); } },
};

// Routes of /rest/acd/<o>/<word>. "recs" goes to the handler that the domain and system scopes use
// too, here with the queue in the place of the account. "email" passes the whole request, because
// it also needs the optional count and decides for itself what a short path means.
const rest_route acd_routes[] = {
    { "wallboard", 4, [](connection& c, const rest_request& r) { rest_acd_wallboard(c, r.object, r.method); } },
    { "email", 4, [](connection& c, const rest_request& r) { rest_acd_report_mail(c, r); } },
    { "recs", 4, [](connection& c, const rest_request& r) { rest_recs(c, account_domain(r.object), r.object, r.method, r.body, r.query); } },
    { "cdr", 4, [](connection& c, const rest_request& r) { rest_acd_cdr(c, r.object, r.method, r.body, r.query); } },
    { "stat", 4, [](connection& c, const rest_request& r) { rest_acd_stat(c, r.object, r.method, r.body, r.query); } },
    { "outbound", 4, [](connection& c, const rest_request& r) { rest_acd_outbound(c, r.object, r.method, r.body, r.query); } },
    { "wave", 5, [](connection& c, const rest_request& r) { rest_acd_wave(c, r.object, r.seg(4), r.method, r.body); } },
};

// The only hunt route needs the segment after "dial", and rest_get_changes_state asks for the same
// five segments.
const rest_route hunt_routes[] = {
    { "dial", 5, [](connection& c, const rest_request& r) { rest_hunt_dial(c, r.object, r.method, r.seg(4)); } },
};
// Looks a word up in one route table and runs its handler. N is deduced from the array, so the
// loop always covers the whole table. A row whose word matches but whose path is too short is
// passed over, and the search goes on. True means that a handler was called, whatever it answered;
// false means that nothing has been sent yet.
template <size_t N>
bool walk(connection& c, const rest_request& r, const rest_route (&routes)[N], const str& word)
{
    for (const rest_route& route : routes) {
        if (r.n >= route.min_segments && equals_cstr(word, route.word)) {
            route.call(c, r);
            return true;
        }
    }
    return false;
}

// "self" is the session's "id".
int self_or_address(connection& c, const str& name)
{
    static const str self = str_from_cstr("self");
    static const str id = str_from_cstr("id");
    // Without a session "self" gives 0 and no address lookup is tried, so an account that is
    // really called "self" cannot be reached by that name.
    if (equals(name, self))
        return http_session_exists(c) ? to_int(session_variable(find_http_session(c), id)) : 0;
    return find_account_by_address(name);
}

// Resolves /rest/domain/<d> and passes the request to the domain's table or, for "account" paths,
// to the account's table. It fills r.domain and r.account on the way, and the handlers rely on
// both being set before walk runs. False leaves the 404 to rest_dispatch.
bool domain_scope(connection& c, rest_request& r)
{
    static const str self = str_from_cstr("self");
    static const str id = str_from_cstr("id");
    str name = r.seg(2);
    // "self" means the connection's current domain here, not an account as in the other scopes.
    r.domain = equals(name, self) ? c.domain_id : find_domain_exact(name);
    // The row is looked up as well as the number, because an id kept by the connection may name a
    // row that is no longer there.
    if (r.domain <= 0 || !row_exists(domains, r.domain)) {
        // The one path that works under an unknown domain.
        if (r.n >= 6 && equals_cstr(r.seg(5), "image")) {
            // Called with domain 0 and account 0, just as /rest/system/image does. Only segment 5
            // is compared, so the words before it do not matter.
            rest_image(c, 0, 0, r.method, r.body, r.query);
            return true;
        }
        return false;
    }
    // /rest/domain/<d> alone names no resource.
    if (r.n < 4)
        return false;
    // This word has to be taken before domain_routes, because the resource name of such a path is
    // two segments further on: in /rest/domain/<d>/account/<a>/list/<x> it is segment 5.
    if (equals_cstr(r.seg(3), "account")) {
        if (r.n < 5)
            return false;
        str account = r.seg(4);
        if (equals(account, self))
            r.account = http_session_exists(c) ? to_int(session_variable(find_http_session(c), id)) : 0;
        else
            r.account = find_account(r.domain, account);
        // The account is tested first, so an unknown name, or "self" without a session, ends in a
        // 404 and no account handler sees an id of 0.
        return r.account > 0 && walk(c, r, domain_account_routes, r.seg(5));
    }
    return walk(c, r, domain_routes, r.seg(3));
}

bool user_scope(connection& c, rest_request& r)
{
    r.object = self_or_address(c, r.seg(2));
    // Answered ahead of the is_extension test below, so this word is not limited to extensions.
    if (r.n >= 4 && equals_cstr(r.seg(3), "recs")) {
        rest_recs(c, account_domain(r.object), r.object, r.method, r.body, r.query);
        return true;
    }
    // With only three segments seg(3) is empty and each row's minimum of four or more fails, so no
    // separate length test is needed.
    return is_extension(r.object) && walk(c, r, user_routes, r.seg(3));
}

// Serves the single resource /rest/account/<a>/alias, with an optional name in segment 4. The
// account is found by its address only; "self" has no special meaning here. As there is just one
// word, it is compared directly and not through a table.
bool account_scope(connection& c, rest_request& r)
{
    r.object = find_account_by_address(r.seg(2));
    if (r.object <= 0 || r.n < 4 || !equals_cstr(r.seg(3), "alias"))
        return false;
    // Reduces the header to the bare media type, so the handler can compare it exactly:
    // "Application/JSON; charset=utf-8" becomes "application/json".
    str media = to_lower(trim(field(r.content_type, 0, ';'), blank_chars));
    rest_account_alias(c, r.object, r.method, r.body, media, r.seg(4));
    return true;
}

// The common form of the scopes that name one object by its address. The type test runs before the
// table is walked, so a queue's address under /rest/hunt gives a 404 and the hunt handlers get
// only hunts. "self" is not resolved here.
template <size_t N>
bool object_scope(connection& c, rest_request& r, bool (*is_type)(int), const rest_route (&routes)[N])
{
    r.object = find_account_by_address(r.seg(2));
    return is_type(r.object) && walk(c, r, routes, r.seg(3));
}

// Chooses the scope by segment 1 and lets it resolve the names and call the handler. The request
// is not const because the scopes write the ids they find into it. The result keeps the meaning it
// has in walk: false promises that no handler ran and no reply was sent.
bool route_request(connection& c, rest_request& r)
{
    // The length test also keeps the direct access to r.p[1] below in range.
    if (r.n < 3 || !equals_cstr(r.seg(0), "rest"))
        return false;
    // A reference into r.p, which stays valid because the scope functions write only the ids and
    // never change the segments.
    const str& scope = r.p[1];
    if (equals_cstr(scope, "domain"))
        return domain_scope(c, r);
    if (equals_cstr(scope, "system"))
        return walk(c, r, system_routes, r.seg(2));
    if (equals_cstr(scope, "account"))
        return account_scope(c, r);
    if (equals_cstr(scope, "user"))
        return user_scope(c, r);
    if (equals_cstr(scope, "attendant")) {
        // Attendants do not go through object_scope because they also accept "self", which
        // self_or_address resolves from the session.
        r.object = self_or_address(c, r.seg(2));
        return is_attendant(r.object) && walk(c, r, attendant_routes, r.seg(3));
    }
    if (equals_cstr(scope, "ivrnode"))
        return object_scope(c, r, is_ivrnode, ivrnode_routes);
    if (equals_cstr(scope, "page"))
        return object_scope(c, r, is_hoot, page_routes);
    if (equals_cstr(scope, "conference"))
        return object_scope(c, r, is_conference, conference_routes);
    if (equals_cstr(scope, "acd"))
        return object_scope(c, r, is_acd, acd_routes);
    if (equals_cstr(scope, "hunt"))
        return object_scope(c, r, is_hunt, hunt_routes);
    return false;
}

// Tells whether the path is /rest/system/session. log_request leaves the body of such a request
// out completely and does not rely on masking single members.
bool is_login_resource(const rest_request& r)
{
    return r.n >= 3 && equals_cstr(r.seg(0), "rest") && equals_cstr(r.seg(1), "system") &&
           equals_cstr(r.seg(2), "session");
}

// Chat texts and address books are the users' own data, user settings
// hold passwords and codes, and the file
// editor's files and the administrator's outgoing requests can hold keys
// and tokens: their request and reply bodies are logged by size only.
bool is_private_resource(const rest_request& r)
{
    // System paths have their resource word in segment 2, one earlier than the others, so they are
    // settled before the test for four segments. A new private system resource has to be added to
    // this line.
    if (r.n >= 3 && equals_cstr(r.seg(0), "rest") && equals_cstr(r.seg(1), "system"))
        return equals_cstr(r.seg(2), "http") || equals_cstr(r.seg(2), "textedit");
    if (r.n < 4 || !equals_cstr(r.seg(0), "rest"))
        return false;
    // seg returns a copy, and binding it to a const reference keeps that copy alive until the
    // function ends.
    const str& word = r.seg(3);
    if (equals_cstr(r.seg(1), "user"))
        return equals_cstr(word, "adrbook") || equals_cstr(word, "chat") || equals_cstr(word, "chat-history");
    // An account's user settings carry passwords and OAuth codes as
    // {"name":...,"value":...} pairs, which no member-name mask can see.
    if (equals_cstr(r.seg(1), "domain") && r.n >= 6 && equals_cstr(word, "account") &&
        equals_cstr(r.seg(5), "user_settings"))
        return true;
    // Reached for domain paths that are not an account's user settings: the address book and its
    // editor are private, and the remaining domain resources are logged with masking only.
    if (equals_cstr(r.seg(1), "domain"))
        return equals_cstr(word, "adrbook") || equals_cstr(word, "edit_adrbook");
    return false;
}

// Sets rest_reply_private for the handler's answer, whatever way it ends.
struct private_reply_guard {
    // The flag is shared by the whole program, not kept per connection. The destructor sets it to
    // false and does not bring back an earlier value, so two guards must not be nested.
    explicit private_reply_guard(bool on) { rest_reply_private = on; }
    ~private_reply_guard() { rest_reply_private = false; }
    // A copy would clear the flag when it is destroyed, while the handler of the first guard might
    // still be about to answer.
    private_reply_guard(const private_reply_guard&) = delete;
    private_reply_guard& operator=(const private_reply_guard&) = delete;
};

// Writes one log entry per request: the method, path and masked query as the line, and the body,
// masked, replaced or shortened, as the detail. Only the logged copies are changed; the handlers
// still get the full body and query from r.
void log_request(connection& c, const rest_request& r, const str& path)
{
    // Tested first so that masking and copying a large body costs nothing when this level is not
    // logged.
    if (!web_log_wanted(LOG_WEBSERVER, 8, c.domain_id))
        return;
    str shown_query;
    if (!string_is_empty(r.query)) {
        // The question mark is put in front before masking and stays in the result, so the text
        // can follow the path directly. Without a query nothing is added, not even the mark.
        str with_mark = str_from_cstr("?");
        append(with_mark, r.query);
        shown_query = masked_query(with_mark);
    }
    // Credentials (password hashes, codes, tokens) are never logged.
    str detail = is_login_resource(r) ? str() : mask_secret_members(r.body);
    // Replaces even the masked text, because masking goes by member names and these bodies can
    // hold private content under any name. The size is that of the body as received: 120 bytes are
    // logged as "(120 bytes, not shown)". An empty body needs no note.
    if (is_private_resource(r) && !string_is_empty(r.body)) {
        str size;
        str_format1(size, "(%d bytes, not shown)", format_arg_int(string_length(r.body)));
        detail = size;
    }
    const char* form = "REST: %s %s%s";
    // Shortening comes after masking, so the mask has seen the complete body. The dots are added
    // to the line and not to the detail, which tells a reader of the log that the body goes on.
    if (string_length(detail) > 4095) {
        form = "REST: %s %s%s...";
        detail = str_left(detail, 4096);
    }
    str line;
    str_format3(line, form, format_arg_string(r.method), format_arg_string(path), format_arg_string(shown_query));
    web_log(LOG_WEBSERVER, 8, c.domain_id, line, detail);
}

// Ends the scope however the dispatch ends, a throw from below included.
struct scope_guard {
    // Passed by reference to both the begin and the end call, so it has to be the same object from
    // start to finish. This is why the guard cannot be copied.
    resource_usage scope;
    explicit scope_guard(const str& label) { resource_usage_begin(scope, label); }
    ~scope_guard() { resource_usage_end(scope); }
    scope_guard(const scope_guard&) = delete;
    scope_guard& operator=(const scope_guard&) = delete;
};

} // namespace

// The path is split before the pieces are decoded, so an encoded slash stays inside its segment:
// /rest/user/a%2Fb gives rest, user and a/b. Decoding first would give four segments and could
// change the route. rest_dispatch and rest_get_changes_state both use this function, so they
// number the segments alike.
std::vector<str> rest_path_segments(const str& path)
{
    std::vector<str> out;
    for (const str& piece : split_list(path, '/'))
        out.push_back(url_decode_form(piece, true));
    return out;
}

// Answers a browser's question whether another origin may call the REST interface. The origin
// allowed is the one stored in the caller's session, not the one the request claims. Without a
// session, or with a session that has no origin, the answer is 403 without any Access-Control
// header, and the browser then does not send the real request.
void rest_cors_preflight(connection& c)
{
    str reply;
    const str origin = http_session_exists(c) ? find_http_session(c).origin : str();
    if (!string_is_empty(origin)) {
        // The origin is named in full because browsers do not accept "*" together with
        // Allow-Credentials. The answer may be cached for as long as the session timeout setting
        // says. The zero Content-Length tells the client that no body follows, so it does not wait
        // for one on a connection kept open.
        str_format3(reply,
                    "%s 200 Ok\r\nAccess-Control-Allow-Origin: %s\r\nAccess-Control-Allow-Methods: POST, PUT, DELETE, "
                    "GET, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\nAccess-Control-Allow-Credentials: "
                    "true\r\nAccess-Control-Max-Age: %s\r\nContent-Length: 0\r\n\r\n",
                    format_arg_string(c.http_version), format_arg_string(origin),
                    format_arg_string(ctrl_read_registry(SETTING_SESSION_TIMEOUT)));
    } else {
        str_format1(reply, "%s 403 Forbidden\r\nContent-Length: 0\r\n\r\n", format_arg_string(c.http_version));
    }
    // The text above already holds the status line and all headers, so it goes out as raw bytes
    // and not through send_rest_response.
    send_reply_bytes(c, reply);
}

// Entry point for one REST request. It copies the request into a rest_request, logs it, opens the
// two guards and routes it. The order matters: the segments must be split before logging and
// before the privacy test, and both guards must be open before a handler runs. Afterwards a
// handler has taken the request over, or the 404 has been sent.
void rest_dispatch(connection& c, const str& method, const str& path, const str& body, const str& content_type,
                   const str& host, const str& query)
{
    // A preflight ends here: it is not logged by log_request, not counted as resource usage and
    // never reaches a handler.
    if (equals_cstr(method, "OPTIONS")) {
        rest_cors_preflight(c);
        return;
    }
    // Has to come before routing, because handlers ask the permission code about the caller of
    // this request.
    rest_permissions_new_request();
    rest_request r;
    r.method = method;
    r.body = body;
    r.content_type = content_type;
    r.host = host;
    r.query = query;
    r.p = rest_path_segments(path);
    r.n = static_cast<int>(r.p.size());
    // Logged before the handler runs, so the entry is there even if the handler throws or the
    // connection goes away.
    log_request(c, r, path);
    str label = str_from_cstr("REST ");
    // The label takes the path as received, still encoded and without the query, so values from
    // the query do not get into the usage figures.
    append(label, path);
    scope_guard usage(label);
    // Declared after the usage guard and so destroyed before it. Both last until the function
    // ends, so the 404 below is also sent with the flag set when the path is a private one.
    private_reply_guard hidden(is_private_resource(r));
    if (!route_request(c, r))
        send_not_found(c);
}

// Tells from the path alone whether a GET to it does more than read. It works without a request
// object and repeats the words and positions of the route tables, so a new GET route that acts on
// something has to be named here too. Names and ids in the path are not looked up, so an unknown
// hunt group still gives true.
bool rest_get_changes_state(const str& path)
{
    std::vector<str> p = rest_path_segments(path);
    size_t n = p.size();
    // The length test keeps p[1] and p[3] in range below, and five is also the minimum of both
    // "dial" routes.
    if (n < 5 || !equals_cstr(p[0], "rest"))
        return false;
    if ((equals_cstr(p[1], "hunt") || equals_cstr(p[1], "ivrnode")) && equals_cstr(p[3], "dial"))
        return true;
    // Seven segments are needed before p[5] and p[6] may be read. The path meant is
    // /rest/domain/<d>/account/<a>/list/list_confs; other names after "list" give false.
    return n >= 7 && equals_cstr(p[1], "domain") && equals_cstr(p[3], "account") && equals_cstr(p[5], "list") &&
           equals_cstr(p[6], "list_confs");
}
