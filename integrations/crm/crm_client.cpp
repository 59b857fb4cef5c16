#include "integrations/crm/crm_client.h"

#include "calls/control/call_hooks.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/str_literal.h"
#include "crypto/hash.h"
#include "formats/json_value.h"
#include "formats/xml.h"
#include "integrations/crm/crm_session.h"
#include "net/header_list.h"
#include "net/web_client.h"
#include "runtime/log.h"

namespace {

constexpr int CRM_TIMEOUT_MS = 15000;

void crm_log(const crm_session& s, const str& line)
{
    if (log_enabled(LOG_WEBCLIENT, 5))
        log_add_message_global(LOG_WEBCLIENT, 5, to_int(s.domain), line, str());
}

void log_send(const crm_session& s, const str& address)
{
    if (!log_enabled(LOG_WEBCLIENT, 5))
        return;
    str line;
    str_format1(line, "CRM send: %s", format_arg_string(address));
    crm_log(s, line);
}

bool is_salesforce(const crm_session& s) { return equals_cstr(s.type, "sf"); }

// The session id and the login's secrets ride in the reply of a login and
// in the request of a SOAP login; keep both out of the client's log.
void send(crm_session& s, const str& address, const str& log_address, const str& method,
          const str& body, const header_list& headers, http_client_callback callback, int attempts,
          bool log_body)
{
    str key = crm_update_object(s);
    str scheme, host, path, log_scheme, log_host, log_path;
    parse_url(address, scheme, host, path);
    parse_url(log_address, log_scheme, log_host, log_path);
    http_client_request_ex(to_int(s.domain), key, scheme, host, path, method, body, headers, callback,
                           CRM_TIMEOUT_MS, CRM_TIMEOUT_MS, attempts, true, log_body, log_path);
}

// Steps 1 to 3 of every reply; false when the chain ends here.
bool fetch_for_reply(const str& tag, int code, const str& body, bool login, crm_session& s)
{
    if (log_enabled(LOG_WEBCLIENT, 5)) {
        str line;
        str_format2(line, "CRM response: code=%d, body=%s", format_arg_int(code),
                    format_arg_string(login ? str() : body));
        log_add_message_global(LOG_WEBCLIENT, 5, 0, line, str());
    }
    s = get_crm_object(tag);
    if (crm_session_valid(s))
        return true;
    if (log_enabled(LOG_WEBCLIENT, 5))
        log_add_message_global(LOG_WEBCLIENT, 5, 0,
                               S("CRM: Could not find valid response object for corresponding request."),
                               str());
    return false;
}

// The host (with any port) of a server address: the second field between
// runs of "/".
str address_host(const str& address)
{
    return word_by_set(address, 1, S("/"));
}

void hook_login(const str& key, int domain, int account, const str& user, const str& password,
                const str& address, const str& number, const str& text, const str& direction,
                const str& talk, const str& cmc, bool final, const str& crm_type)
{
    crm_session s = get_crm_object(key);
    if (!crm_session_valid(s))
        crm_session_init(s);
    crm_login(s, str_from_int(domain), str_from_int(account), user, password, address, number, text,
              direction, talk, cmc, final ? 1 : 0, crm_type);
}

} // namespace

str crm_soap_login_envelope(const str& user, const str& password)
{
    str out;
    str_format2(out,
                "<se:Envelope xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                "<se:Header xmlns:sfns=\"urn:partner.soap.sforce.com\"/>"
                "<se:Body><login xmlns=\"urn:partner.soap.sforce.com\" "
                "xmlns:ns1=\"urn:sobject.partner.soap.sforce.com\">"
                "<username>%m</username><password>%m</password></login></se:Body></se:Envelope>",
                format_arg_string(user), format_arg_string(password));
    return out;
}

str crm_rest_login_arguments(const str& user, const str& password)
{
    str out;
    str_format2(out, "{\"user_auth\":{\"user_name\":%j,\"password\":%j}}", format_arg_string(user),
                format_arg_string(md5_hex(password)));
    return out;
}

void crm_login(crm_session& s, const str& domain, const str& account, const str& user,
               const str& password, const str& address, const str& number,
               const str& description, const str& direction, const str& duration,
               const str& cmc, uint8_t final, const str& type)
{
    s.domain = domain;
    s.account = account;
    s.user = user;
    s.password = password;
    s.address = address;
    s.marker = CRM_SESSION_VALID;
    s.number = number;
    s.description = description;
    s.direction = direction;
    s.duration = duration;
    s.cmc = cmc;
    s.final = final;
    s.type = string_is_empty(type) ? S("sf") : type;
    if (is_salesforce(s))
        crm_salesforce_call(s, S("POST"), true, S("/services/Soap/u/34.0"),
                            crm_soap_login_envelope(user, password), crm_login_reply, 3);
    else
        crm_rest_call(s, S("login"), crm_rest_login_arguments(user, password), crm_login_reply, 3);
}

void crm_rest_call(crm_session& s, const str& method, const str& arguments,
                   http_client_callback callback, int attempts)
{
    str logged;
    str_format2(logged, "%s?method=%s&input_type=json&response_type=json", format_arg_string(s.address),
                format_arg_string(method));
    str address = logged;
    append(address, S("&rest_data="));
    append(address, url_encode(arguments));
    log_send(s, logged);
    header_list headers;
    header_list_init(headers);
    send(s, address, logged, S("POST"), str(), headers, callback, attempts, !equals_cstr(method, "login"));
}

void crm_salesforce_call(crm_session& s, const str& method, bool login, const str& path,
                         const str& body, http_client_callback callback, int attempts)
{
    str address = login ? s.address : s.instance_url;
    append(address, path);
    log_send(s, address);
    header_list headers;
    header_list_init(headers);
    header_list_append(headers, S("SOAPAction"), S("anything"));
    if (login) {
        header_list_append(headers, S("Content-Type"), S("text/xml"));
    } else {
        str bearer = S("Bearer ");
        append(bearer, s.session_id);
        header_list_add(headers, S("Authorization"), bearer, 1);
        header_list_append(headers, S("Content-Type"), S("application/json"));
    }
    send(s, address, address, method, body, headers, callback, attempts, !login);
}

void crm_login_reply(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    crm_session s;
    if (fetch_for_reply(tag, code, body, true, s))
        crm_on_login(s, body);
}

void crm_log_call_reply(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    crm_session s;
    if (fetch_for_reply(tag, code, body, false, s))
        crm_on_call_logged(s, body);
}

void crm_contact_reply(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    crm_session s;
    if (fetch_for_reply(tag, code, body, false, s))
        crm_on_contact(s, body);
}

void crm_link_reply(const str& tag, const str&, const str&, int code, const str& body, const header_list&)
{
    crm_session s;
    fetch_for_reply(tag, code, body, false, s); // the link ends the chain
}

void crm_on_login(crm_session& s, const str& body)
{
    if (is_salesforce(s)) {
        xml_node document, envelope_body, result;
        xml_parse(document, body, XML_DOCUMENT);
        str body_text, result_text;
        xml_child_text1(document, S("soapenv:Body"), body_text);
        xml_parse(envelope_body, body_text, XML_ELEMENT);
        xml_child_text1(envelope_body, S("result"), result_text);
        if (string_is_empty(result_text))
            return; // a refused login: the chain stops
        xml_parse(result, S("<result>"), XML_ELEMENT);
        result.text = result_text;
        for (const xml_node& child : xml_children(result)) {
            if (equals_cstr(child.name, "serverUrl")) {
                s.instance_url = S("https://");
                append(s.instance_url, address_host(xml_text(child)));
            } else if (equals_cstr(child.name, "sessionId")) {
                s.session_id = xml_text(child);
            }
        }
        crm_log(s, S("CRM: login response: sessionId=***"));
        if (s.final == 0)
            crm_find_contact(s);
        return;
    }
    json_value reply;
    json_parse(reply, body);
    s.session_id = json_get_string(reply, S("id"));
    s.user_id = json_get_string(json_get_object(json_get_object(reply, S("name_value_list")), S("user_id")),
                                S("value"));
    json_destroy(reply);
    if (log_enabled(LOG_WEBCLIENT, 5)) {
        str line;
        str_format1(line, "CRM: login response: sessionId=*** userId=%s", format_arg_string(s.user_id));
        crm_log(s, line);
    }
    crm_log_call(s);
}

void crm_install()
{
    call_hooks.crm_login = hook_login;
}
