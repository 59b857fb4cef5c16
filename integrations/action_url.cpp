#include "integrations/action_url.h"

#include <vector>

#include "calls/control/call_clock.h"
#include "calls/control/call_hooks.h"
#include "calls/feature_services.h"
#include "config/settings.h"
#include "core/dates.h"
#include "core/encoding.h"
#include "core/format.h"
#include "core/records.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str_literal.h"
#include "crypto/hmac.h"
#include "formats/json_value.h"
#include "net/outbound_address.h"
#include "net/web_client.h"
#include "runtime/log.h"
#include "store/schema_tables.h"
#include "store/table.h"

const str ACTION_ENCODING_JSON = S("json"), ACTION_ENCODING_XML = S("xml"), ACTION_ENCODING_URL = S("url"),
          ACTION_ENCODING_ASCII = S("ascii");
const str CREDENTIAL_USER = S("user"), CREDENTIAL_PASS = S("pass"), CREDENTIAL_TOKEN = S("token"),
          CREDENTIAL_TENANT = S("tenant");
const str PARAMETER_FROM = S("from"), PARAMETER_TO = S("to"), PARAMETER_DURATION = S("duration"),
          PARAMETER_WAKEUPTIME = S("wakeuptime");
const str ROOM_CHECKIN = S("checkin"), ROOM_CHECKOUT = S("checkout"), ROOM_SETDND = S("setdnd"),
          ROOM_CLEARDND = S("cleardnd"), ROOM_SETWAKEUP = S("setwakeup"), ROOM_CLEARWAKEUP = S("clearwakeup");

std::map<int, identity_request> identity_requests;

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 15000;
int next_identity_id = 1;

void client_log(int level, int domain, const str& line, const str& detail)
{
    if (log_enabled(LOG_WEBCLIENT, level))
        log_add_message_global(LOG_WEBCLIENT, level, domain, line, detail);
    if (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, level, domain))
        log_add_message_domain(LOG_WEBCLIENT, level, domain, line, detail);
}

str member(const json_value& config, const char* name) { return json_get_string(config, S(name)); }

str substitute(const str& pattern, const action_parameters& values)
{
    if (call_hooks.substitute_variables == nullptr)
        return pattern;
    std::vector<str_pair> list;
    for (const auto& [name, value] : values)
        list.push_back({ name, value });
    return call_hooks.substitute_variables(pattern, list);
}

// Each value escaped for where it goes; masked: pass and token as "***".
action_parameters escaped(const action_parameters& values, str (*escape)(const str&), bool masked)
{
    action_parameters out;
    for (const auto& [name, value] : values) {
        bool secret = masked && !string_is_empty(value) && (equals(name, CREDENTIAL_PASS) || equals(name, CREDENTIAL_TOKEN));
        out[name] = secret ? S("***") : escape != nullptr ? escape(value) : value;
    }
    return out;
}

str (*body_escape(const str& encoding))(const str&)
{
    if (equals(encoding, ACTION_ENCODING_JSON))
        return json_escape;
    if (equals(encoding, ACTION_ENCODING_XML))
        return xml_escape;
    if (equals(encoding, ACTION_ENCODING_URL))
        return url_encode;
    return nullptr;
}

const char* content_type(const str& encoding)
{
    if (equals(encoding, ACTION_ENCODING_JSON))
        return "application/json";
    if (equals(encoding, ACTION_ENCODING_XML))
        return "application/xml";
    if (equals(encoding, ACTION_ENCODING_URL))
        return "application/x-www-form-urlencoded";
    if (equals(encoding, ACTION_ENCODING_ASCII))
        return "text/ascii";
    return nullptr;
}

int timeout_of(const str& text) { return string_is_empty(text) ? DEFAULT_TIMEOUT_MS : to_int(text); }

// The header names whose values must never be logged.
bool secret_header(const str& name)
{
    return equals_nocase_cstr(name, "Authorization") || equals_nocase_cstr(name, "X-Auth-Token") ||
           equals_nocase_cstr(name, "x-dnsme-hmac");
}

// The endpoint of the catalogue for the region (upper-case compare), the
// first one when no region is asked for.
str catalogue_endpoint(const json_value& access, const str& region)
{
    const json_value& services = json_get_array(access, S("serviceCatalog"));
    str wanted = to_upper(region);
    for (uint32_t i = 0; i < json_array_size(services); i++) {
        const json_value& endpoints = json_get_array(json_array_at(services, i), S("endpoints"));
        for (uint32_t j = 0; j < json_array_size(endpoints); j++) {
            const json_value& e = json_array_at(endpoints, j);
            str url = json_get_string(e, S("publicURL"));
            if (string_is_empty(url))
                continue;
            if (string_is_empty(wanted) || equals(to_upper(json_get_string(e, S("region"))), wanted))
                return url;
        }
    }
    return str();
}

} // namespace

str credential_value(const std::map<str, str>& credentials, const str& key)
{
    auto it = credentials.find(key);
    return it == credentials.end() ? str() : it->second;
}

bool build_action_request(const str& configuration, const action_parameters& parameters,
                          const std::map<str, str>& credentials, action_request& out)
{
    json_value config;
    json_parse(config, configuration);
    str encoding = to_lower(member(config, "encoding"));
    out.method = to_upper(member(config, "method"));
    str url = member(config, "url");
    str body = member(config, "body");
    if (string_is_empty(url))
        return false;
    str headers;
    for (str line : split(member(config, "headers"), '\n')) {
        while (string_length(line) > 0 && string_char_at(line, string_length(line) - 1) == '\r')
            line = str_left(line, string_length(line) - 1);
        if (string_is_empty(line))
            continue;
        append(headers, line);
        append_cstr(headers, "\r\n");
    }
    action_parameters values = parameters;
    for (const str& key : { CREDENTIAL_USER, CREDENTIAL_PASS, CREDENTIAL_TOKEN, CREDENTIAL_TENANT })
        values[key] = credential_value(credentials, key);

    str auth = credential_value(credentials, S("auth"));
    str user = credential_value(credentials, CREDENTIAL_USER);
    str pass = credential_value(credentials, CREDENTIAL_PASS);
    if (equals_cstr(auth, "rackspace")) {
        // The service's own address: the catalogue's endpoint and the
        // configured path.
        str scheme, host, path;
        parse_url(url, scheme, host, path);
        str endpoint = credential_value(credentials, S("endpoint"));
        while (string_length(endpoint) > 0 && string_char_at(endpoint, string_length(endpoint) - 1) == '/')
            endpoint = str_left(endpoint, string_length(endpoint) - 1);
        while (string_length(path) > 0 && string_char_at(path, 0) == '/')
            path = substr_from(path, 1);
        str_format2(url, "%s/%s", format_arg_string(endpoint), format_arg_string(path));
    }
    out.url = substitute(url, escaped(values, url_encode, false));
    out.logged_url = substitute(url, escaped(escaped(values, url_encode, false), nullptr, true));
    str (*escape)(const str&) = body_escape(encoding);
    out.body = substitute(body, escaped(values, escape, false));
    out.logged_body = substitute(body, escaped(escaped(values, escape, false), nullptr, true));

    if (equals_cstr(auth, "basic") || (string_is_empty(auth) && !string_is_empty(user))) {
        str pair = user;
        append_char(pair, ':');
        append(pair, pass);
        str line;
        str_format1(line, "Authorization: Basic %s\r\n", format_arg_string(base64_encode(pair, 1 << 30)));
        append(headers, line);
    } else if (equals_cstr(auth, "rackspace")) {
        str line;
        str_format2(line, "X-Auth-Token: %s\r\nX-Project-Id: %s\r\n",
                    format_arg_string(credential_value(credentials, CREDENTIAL_TOKEN)),
                    format_arg_string(credential_value(credentials, CREDENTIAL_TENANT)));
        append(headers, line);
    } else if (equals_cstr(auth, "dnsme")) {
        str date = format_http_date(static_cast<int64_t>(call_time_now() / 1000));
        str line;
        str_format3(line, "x-dnsme-apiKey: %s\r\nx-dnsme-requestDate: %s\r\nx-dnsme-hmac: %s\r\n",
                    format_arg_string(user), format_arg_string(date),
                    format_arg_string(hex_encode(hmac_sha1(pass, date), false)));
        append(headers, line);
    }
    if (const char* type = content_type(encoding)) {
        append_cstr(headers, "Content-Type: ");
        append_cstr(headers, type);
        append_cstr(headers, "\r\n");
    }
    out.headers = headers;
    out.connect_timeout_ms = timeout_of(member(config, "contimeout"));
    out.read_timeout_ms = timeout_of(member(config, "readtimeout"));
    if (string_is_empty(out.method))
        out.method = S("POST");
    json_destroy(config);
    return true;
}

void send_authenticated_request(int domain, const str& configuration, const action_parameters& parameters,
                                action_callback callback, const str& data, const std::map<str, str>& credentials)
{
    action_request r;
    if (!build_action_request(configuration, parameters, credentials, r))
        return;
    // A domain's administrator writes these URLs: no other scheme, and no
    // internal target unless the system's allow list names it (also after
    // a name resolves). A request for no domain comes from the system's own
    // configuration (the failover's), which may aim inside.
    bool tenant = domain > 0;
    if (tenant && !action_url_allowed(r.url)) {
        str line;
        str_format1(line, "Action URL request %s refused: not http(s) or an internal address",
                    format_arg_string(r.logged_url));
        client_log(4, domain, line, empty_str);
        if (callback != nullptr)
            callback(data, str(), str(), 403, empty_str, header_list());
        return;
    }
    if (log_enabled(LOG_WEBCLIENT, 5) || (domain > 0 && log_enabled_domain(LOG_WEBCLIENT, 5, domain))) {
        str line;
        str_format1(line, "Action URL request %s", format_arg_string(r.logged_url));
        client_log(5, domain, line, r.logged_body);
    }
    str scheme, host, path;
    parse_url(r.url, scheme, host, path);
    str logged_scheme, logged_host, logged_path;
    parse_url(r.logged_url, logged_scheme, logged_host, logged_path);
    header_list headers;
    header_list_init(headers);
    header_list parsed;
    split_headers(parsed, r.headers);
    for (const http_header& h : parsed)
        header_list_add(headers, h.name, h.value, secret_header(h.name) ? 1 : 0);
    destroy_header_list(parsed);
    // A body that carries a secret stays out of the client's own log.
    bool log_body = equals(r.body, r.logged_body);
    http_client_request_ex_checked(domain, data, scheme, host, path, r.method, r.body, headers, callback,
                                   r.connect_timeout_ms, r.read_timeout_ms, 1, true, log_body, logged_path,
                                   tenant ? notification_address_allowed : nullptr);
    destroy_header_list(headers);
}

void http_request_with_auth(int domain, const str& configuration, const action_parameters& parameters,
                            action_callback callback, const str& data)
{
    if (string_is_empty(configuration))
        return;
    json_value config;
    json_parse(config, configuration);
    str auth = to_lower(member(config, "auth"));
    str user = member(config, "user");
    str pass = member(config, "pass");
    json_destroy(config);
    if (!equals_cstr(auth, "rackspace")) {
        std::map<str, str> credentials = { { S("auth"), auth }, { CREDENTIAL_USER, user }, { CREDENTIAL_PASS, pass } };
        send_authenticated_request(domain, configuration, parameters, callback, data, credentials);
        return;
    }
    int id = next_identity_id++;
    identity_request& pending = identity_requests[id];
    pending.domain = domain;
    pending.configuration = configuration;
    pending.parameters = parameters;
    pending.callback = callback;
    pending.data = data;
    pending.auth = auth;
    pending.user = user;
    pending.pass = pass;
    str body;
    str_format2(body, "{\"auth\":{\"RAX-KSKEY:apiKeyCredentials\":{\"username\":%j,\"apiKey\":%j}}}",
                format_arg_string(user), format_arg_string(pass));
    header_list headers;
    header_list_init_one(headers, S("Content-Type"), S("application/json"));
    // The API key travels in the body: kept out of the client's log.
    http_client_request_ex(domain, str_from_int(id), S("https"), ctrl_read_registry(SETTING_RACKSPACE_IDENTITY_HOST),
                           S("/v2.0/tokens"), S("POST"), body, headers, identity_token_reply, DEFAULT_TIMEOUT_MS,
                           DEFAULT_TIMEOUT_MS, 1, true, false, S("/v2.0/tokens"));
    destroy_header_list(headers);
}

void identity_token_reply(const str& data, const str& host, const str& upload_file, int code, const str& body,
                          const header_list& headers)
{
    auto it = identity_requests.find(to_int(data));
    if (it == identity_requests.end())
        return;
    identity_request pending = it->second;
    identity_requests.erase(it);
    json_value reply;
    json_parse(reply, body);
    const json_value& access = json_get_object(reply, S("access"));
    const json_value& token = json_get_object(access, S("token"));
    str token_id = json_get_string(token, S("id"));
    str tenant = json_get_string(json_get_object(token, S("tenant")), S("id"));
    json_value config;
    json_parse(config, pending.configuration);
    str endpoint = catalogue_endpoint(access, member(config, "region"));
    json_destroy(config);
    json_destroy(reply);
    if (string_is_empty(token_id) || string_is_empty(tenant) || string_is_empty(endpoint)) {
        str line;
        str_format1(line, "Rackspace authentication failed with code %d", format_arg_int(code));
        client_log(5, pending.domain, line, body);
        if (pending.callback != nullptr)
            pending.callback(pending.data, host, upload_file, code, body, headers);
        return;
    }
    std::map<str, str> credentials = { { S("auth"), pending.auth }, { CREDENTIAL_USER, pending.user },
                                       { CREDENTIAL_PASS, pending.pass }, { CREDENTIAL_TOKEN, token_id },
                                       { CREDENTIAL_TENANT, tenant }, { S("endpoint"), endpoint } };
    send_authenticated_request(pending.domain, pending.configuration, pending.parameters, pending.callback,
                               pending.data, credentials);
}

void action_url_response(const str& data, const str&, const str&, int, const str& body, const header_list&)
{
    int domain = is_decimal_number(data) ? to_int(data) : 0;
    client_log(5, domain, S("Action URL response"), body);
}

void send_action_url(int domain, const str& configuration, const action_parameters& parameters)
{
    str data = domain > 0 && row_exists(domains, domain) ? str_from_int(domain) : str();
    http_request_with_auth(domain, configuration, parameters, action_url_response, data);
}

namespace {

// The entries' own shapes.
void send_action_url_entry(int domain, const str& configuration, const std::vector<str_pair>& variables)
{
    action_parameters parameters;
    for (const str_pair& v : variables)
        parameters[v.first] = v.second;
    send_action_url(domain, configuration, parameters);
}

// Requests with a result callback of the feature entry's shape wait here,
// keyed by their own tag.
struct feature_result {
    void (*result)(const str& argument, int status, const str& body) = nullptr;
    str argument;
};
std::map<int, feature_result> feature_results;
int next_feature_tag = 1;

void feature_reply(const str& data, const str&, const str&, int code, const str& body, const header_list&)
{
    auto it = feature_results.find(to_int(data));
    if (it == feature_results.end())
        return;
    feature_result r = it->second;
    feature_results.erase(it);
    if (r.result != nullptr)
        r.result(r.argument, code, body);
}

void http_request_with_auth_entry(int domain, const str& settings, const std::map<str, str>& variables,
                                  void (*result)(const str& argument, int status, const str& body),
                                  const str& argument)
{
    if (string_is_empty(settings))
        return;
    int tag = next_feature_tag++;
    feature_results[tag] = { result, argument };
    http_request_with_auth(domain, settings, variables, feature_reply, str_from_int(tag));
}

} // namespace

void action_url_install()
{
    call_hooks.send_action_url = send_action_url_entry;
    feature_hooks.http_request_with_auth = http_request_with_auth_entry;
}
