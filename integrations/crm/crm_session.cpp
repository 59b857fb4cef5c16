/*
 * Holds the CRM records in one map and hands them in and out by copy. A step of the exchange
 * changes its own copy, and the change is seen by later steps only after crm_update_object has
 * stored it. Both map functions assert ctrl_run_mutex.
 */
#include "integrations/crm/crm_session.h"

#include "core/format.h"
#include "runtime/trace_mutex.h"

std::map<str, crm_session> crm_sessions;

void crm_session_init(crm_session& s)
{
    crm_session_destroy(s);
}

crm_session& crm_session_assign(crm_session& dst, const crm_session& src)
{
    if (&dst == &src)
        return dst;
    // The fields are listed by hand: a new one must be added here and in crm_session_destroy, or
    // it is lost on every store and fetch.
    dst.domain = src.domain;
    dst.account = src.account;
    dst.user = src.user;
    dst.password = src.password;
    dst.address = src.address;
    dst.session_id = src.session_id;
    dst.user_id = src.user_id;
    dst.number = src.number;
    dst.description = src.description;
    dst.direction = src.direction;
    dst.duration = src.duration;
    dst.call_id = src.call_id;
    dst.crm_account_id = src.crm_account_id;
    dst.contact_id = src.contact_id;
    dst.cmc = src.cmc;
    dst.type = src.type;
    dst.instance_url = src.instance_url;
    dst.marker = src.marker;
    dst.final = src.final;
    return dst;
}

void crm_session_copy(crm_session& dst, const crm_session& src)
{
    crm_session_assign(dst, src);
}

void crm_session_destroy(crm_session& s)
{
    // Clearing the marker makes the emptied record fail crm_session_valid.
    s.final = 0;
    s.marker = 0;
    for (str* t : { &s.instance_url, &s.type, &s.cmc, &s.contact_id, &s.crm_account_id, &s.call_id,
                    &s.duration, &s.direction, &s.description, &s.number, &s.user_id, &s.session_id,
                    &s.address, &s.password, &s.user, &s.account, &s.domain })
        *t = str();
}

bool crm_session_valid(const crm_session& s)
{
    return s.marker == CRM_SESSION_VALID;
}

str crm_session_key(const crm_session& s)
{
    str key;
    str_format2(key, "%s:%s", format_arg_string(s.domain), format_arg_string(s.account));
    return key;
}

str crm_update_object(const crm_session& s)
{
    mutex_must_own(ctrl_run_mutex, "update_object", 1);
    str key = crm_session_key(s);
    // The index creates the record on first use and overwrites it afterwards.
    crm_session_assign(crm_sessions[key], s);
    return key;
}

crm_session get_crm_object(const str& key)
{
    mutex_must_own(ctrl_run_mutex, "get_crm_object", 1);
    crm_session s;
    // Uses find, not the index, so asking for an unknown key adds no record.
    auto it = crm_sessions.find(key);
    if (it != crm_sessions.end())
        crm_session_assign(s, it->second);
    return s;
}
