// The digest checks of requests from phones, registrations and trunks,
// with a count of wrong answers per source: a known nonce answered wrongly
// stays valid, so without the count a password could be guessed at the
// rate the sender likes.
#include "sip/routing/sip_digest.h"

#include <deque>
#include <map>

#include "core/format.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "media/port/call_port.h"
#include "media/port/call_port_table.h"
#include "media/srv/srv_messages.h"
#include "media/srv/srv_settings.h"
#include "runtime/timer.h"
#include "sip/dialog/sip_common.h"
#include "sip/message/sip_message.h"
#include "sip/routing/srv_registration.h"
#include "sip/transport/send_packet.h"
#include "sip/trunks/srv_trunk.h"

namespace {

// Times of the wrong answers of each source address (raw bytes).
std::map<str, std::deque<int64_t>> wrong_answers;

int64_t now_ns() { return srv_timer_queue.clock(); }

std::deque<int64_t>& recent(const str& address, int64_t now)
{
    std::deque<int64_t>& times = wrong_answers[address];
    while (!times.empty() && now - times.front() >= digest_wrong_answer_window_ns)
        times.pop_front();
    return times;
}

// Sources that stopped guessing leave the table before it grows large.
void forget_quiet_sources(int64_t now)
{
    if (wrong_answers.size() < 4096)
        return;
    for (auto it = wrong_answers.begin(); it != wrong_answers.end();) {
        if (it->second.empty() || now - it->second.back() >= digest_wrong_answer_window_ns)
            it = wrong_answers.erase(it);
        else
            ++it;
    }
}

bool is_tunnel(const sip_message& m)
{
    str kind = field(m.connection, 0, ':');
    return equals_cstr(kind, "tud") || equals_cstr(kind, "ttc") || equals_cstr(kind, "ttl");
}

bool is_stream(const sip_message& m)
{
    str kind = field(m.connection, 0, ':');
    return !equals_cstr(kind, "udp") && !equals_cstr(kind, "tud") && m.transport != TRANSPORT_UDP;
}

void report_failure(const sip_message& m)
{
    post_digest_failure(m.remote_address.address, m.remote_address.port, is_stream(m) ? 2 : 1,
                        m.method, m.text);
}

void answer(sip_message& request, int status, const char* reason, const char* header,
            const str& value)
{
    sip_message r;
    make_response(r, status, str_from_cstr(reason), request);
    if (header != nullptr)
        add_header(r, str_from_cstr(header), value);
    str agent = user_agent_string();
    if (!string_is_empty(agent))
        add_header(r, str_from_cstr("User-Agent"), agent);
    send_packet(r);
}

bool allow_empty() { return equals_cstr(srv_read_registry(SETTING_ALLOW_EMPTY_PASSWORDS), "true"); }

std::vector<str> authorizations(const sip_message& m)
{
    return header_values(m, str_from_cstr("Authorization"));
}

// Sends what the verdict asks for; true when something was sent.
bool apply_verdict(sip_message& request, digest_verdict v, const str& header_value)
{
    switch (v) {
    case DIGEST_ACCEPT:
        return false;
    case DIGEST_FORBIDDEN:
        answer(request, 403, "Forbidden", nullptr, str());
        return true;
    case DIGEST_CHALLENGE:
        answer(request, 401, "Authentication Required", "WWW-Authenticate", header_value);
        return true;
    case DIGEST_WRONG_PASSWORD: {
        if (count_access_failure(request))
            answer(request, 403, "Forbidden", nullptr, str());
        else
            answer(request, 401, "Authentication Required", "Warning", header_value);
        return true;
    }
    }
    return false;
}

// A source that guessed too often is refused before any comparison.
bool locked_out(sip_message& request)
{
    auto it = wrong_answers.find(request.remote_address.address);
    if (it == wrong_answers.end())
        return false;
    if (static_cast<int>(recent(request.remote_address.address, now_ns()).size()) <
        digest_wrong_answer_limit)
        return false;
    report_failure(request);
    answer(request, 403, "Forbidden", nullptr, str());
    return true;
}

str request_uri_text(const sip_message& m) { return print_uri(m.request_uri); }

str realm_of(const sip_message& m) { return sip_uri_host_lower(m.request_uri); }

} // namespace

bool count_access_failure(const sip_message& request)
{
    int64_t now = now_ns();
    forget_quiet_sources(now);
    std::deque<int64_t>& times = recent(request.remote_address.address, now);
    times.push_back(now);
    report_failure(request);
    return static_cast<int>(times.size()) >= digest_wrong_answer_limit;
}

int digest_wrong_answers(const str& raw_address)
{
    auto it = wrong_answers.find(raw_address);
    return it == wrong_answers.end() ? 0 : static_cast<int>(recent(raw_address, now_ns()).size());
}

void digest_wrong_answers_reset() { wrong_answers.clear(); }

str digest_authorize_request(int port, const str& method, const str& uri)
{
    if (port < 0 || port > 1023)
        return str();
    call_port& p = call_port_at(port);
    digest_answer_state s{ p.auth.auth_qop,   p.auth.auth_nonce_count, p.auth.auth_realm,   p.auth.auth_nonce,
                           p.auth.auth_username, p.auth.auth_password, p.auth.auth_opaque, p.auth.auth_header_name };
    str text = digest_answer_next(s, method, uri);
    p.auth.auth_nonce_count = s.nonce_count;
    return text;
}

str digest_authorize_registration(srv_trunk& trunk, const str& method, const str& uri)
{
    return digest_answer_next(trunk.auth_state, method, uri);
}

bool digest_authorize_password(sip_message& request, digest_nonces& nonces, const str& realm,
                               const str& username, const str& password)
{
    if (!string_is_empty(password) && locked_out(request))
        return true;
    str value;
    digest_verdict v = digest_check_password(authorizations(request), request.method,
                                             request_uri_text(request), nonces, realm, username,
                                             password, allow_empty(), value);
    return apply_verdict(request, v, value);
}

bool digest_authorize_credentials(sip_message& request, digest_nonces& nonces, const str& realm,
                                  const std::vector<str_pair>& credentials)
{
    std::vector<digest_credential> list;
    bool any_password = false;
    for (const str_pair& c : credentials) {
        list.push_back({ c.first, c.second });
        any_password = any_password || !string_is_empty(c.second);
    }
    if (any_password && locked_out(request))
        return true;
    str value;
    digest_verdict v = digest_check_credential_list(authorizations(request), request.method,
                                                    request_uri_text(request), nonces, realm,
                                                    list, allow_empty(), value);
    return apply_verdict(request, v, value);
}

bool check_source_address(sip_message& request, const str& address_list)
{
    str list = trim(address_list, str_from_cstr(" \t\r\n"));
    if (string_is_empty(list))
        return false;
    if (!is_tunnel(request) && address_in_list(request.remote_address.address, list)) {
        request.authenticated = true;
        return false;
    }
    answer(request, 403, "Forbidden", nullptr, str());
    return true;
}

bool check_invite_authorization(int port, sip_message& request)
{
    if (request.authenticated || port < 0 || port > 1023)
        return false;
    call_port& p = call_port_at(port);
    if (p.dialog.invite_processed && equals(request.method, sip_method_invite) && !p.auth.auth_flags[2])
        return false;
    if (equals(request.method, sip_method_ack))
        return false;
    if (equals(request.method, sip_method_cancel) && !p.auth.auth_flags[0])
        return false;
    if (equals(request.method, sip_method_bye) && !p.auth.auth_flags[1])
        return false;
    // Many phones never answer a challenge to a request inside the call
    // (keys as INFO): the dialog's peer proved itself with the INVITE, so
    // what it sends in the dialog from the same place is taken. A transfer
    // still proves itself, as do the BYE and CANCEL the flags ask for.
    bool in_dialog_request = !equals(request.method, sip_method_invite) &&
                             !equals(request.method, sip_method_refer) &&
                             !equals(request.method, sip_method_bye) &&
                             !equals(request.method, sip_method_cancel);
    if (in_dialog_request && p.auth.invite_authenticated && p.dialog.invite_processed &&
        socket_address_equals(request.remote_address, p.auth.invite_source)) {
        request.authenticated = true;
        return false;
    }
    if (check_source_address(request, p.auth.auth_text))
        return true;
    if (request.authenticated || !string_is_empty(p.route.trunk))
        return false;
    // The realm is the one the control side gave with its answer (kept in
    // auth_user): a request in the dialog is addressed to our Contact, whose
    // host is an address, not the domain the phone has its password for.
    str realm = string_is_empty(p.auth.auth_user) ? realm_of(request) : p.auth.auth_user;
    digest_nonces nonces;
    nonces.set.swap(p.auth.auth_set);
    bool answered = digest_authorize_credentials(request, nonces, realm, p.auth.credentials);
    p.auth.auth_set.swap(nonces.set);
    if (!answered && !p.auth.credentials.empty() && equals(request.method, sip_method_invite)) {
        p.auth.invite_authenticated = 1;
        p.auth.invite_source = request.remote_address;
    }
    return answered;
}

bool check_register_authorization(srv_registration& registration, sip_message& request)
{
    if (request.authenticated)
        return false;
    if (check_source_address(request, registration.address_filter)) {
        // A refusal by address counts like a wrong password.
        count_access_failure(request);
        return true;
    }
    if (request.authenticated)
        return false;
    str realm = string_is_empty(registration.realm) ? realm_of(request) : registration.realm;
    return digest_authorize_credentials(request, registration.nonces, realm,
                                        registration.credentials);
}

bool challenge_request(srv_trunk& trunk, sip_message& request)
{
    if (request.authenticated)
        return false;
    // No command gives a trunk inbound credentials yet; without them the
    // trunk is not challenged (an empty password would refuse every request).
    if (string_is_empty(trunk.inbound_user) && string_is_empty(trunk.inbound_pass))
        return false;
    return digest_authorize_password(request, trunk.nonces, realm_of(request), trunk.inbound_user,
                                     trunk.inbound_pass);
}
