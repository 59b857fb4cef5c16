// Life of a web client's call record.
#include "web/webclient_call.h"
#include "config/settings.h"
#include "core/constants.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "runtime/trace_mutex.h"
#include "runtime/version.h"

// Creates, copies, clears and frees call records kept in a table by Call-ID. webclient_call_for
// sets up a missing entry through webclient_call_init and gives its shared pointer a deleter that
// runs webclient_call_destroy, so an erased entry frees its record once no other shared pointer
// holds it. webclient_call_reset returns a record to its starting values without removing it from
// the table. get_wrtc_user_agent stands apart and builds the product text from a setting.
void webclient_call_init(webclient_call& c)
{
    str_clear(c.call_id);
    str_clear(c.sdp);
    str_clear(c.ice_ufrag);
    str_clear(c.ice_pwd);
    str_clear(c.remote);
    str_clear(c.local);
    str_clear(c.branch);
    c.state = state_idle;
    c.proxy_mode = false;
    c.cseq = 0;
    tls_connection_init(c.dtls);
}

void webclient_call_copy(webclient_call& dst, const webclient_call& src)
{
    // Without this, a self-copy would hand tls_connection_copy one object as both source and
    // target.
    if (&dst == &src)
        return;
    dst.call_id = src.call_id;
    dst.sdp = src.sdp;
    dst.ice_ufrag = src.ice_ufrag;
    dst.ice_pwd = src.ice_pwd;
    dst.remote = src.remote;
    dst.local = src.local;
    dst.branch = src.branch;
    dst.state = src.state;
    dst.proxy_mode = src.proxy_mode;
    dst.cseq = src.cseq;
    tls_connection_copy(dst.dtls, src.dtls);
}

void webclient_call_destroy(webclient_call& c)
{
    tls_connection_destroy(c.dtls);
    cleanup(c.state);
    cleanup(c.branch);
    cleanup(c.local);
    cleanup(c.remote);
    cleanup(c.ice_pwd);
    cleanup(c.ice_ufrag);
    cleanup(c.sdp);
    cleanup(c.call_id);
}

bool webclient_has_call(const webclient_call_table& table, const str& call_id)
{
    return table.find(call_id) != table.end();
}

webclient_call* webclient_find_call(webclient_call_table& table, const str& call_id)
{
    auto it = table.find(call_id);
    return it == table.end() ? nullptr : it->second.get();
}

webclient_call& webclient_call_for(webclient_call_table& table, const str& call_id)
{
    // operator[] inserts an empty pointer for an unknown Call-ID, which the null test below then
    // fills. The new record's own call_id stays empty, as the key is not copied into it.
    std::shared_ptr<webclient_call>& slot = table[call_id];
    if (!slot) {
        slot.reset(new webclient_call, [](webclient_call* p) {
            webclient_call_destroy(*p);
            delete p;
        });
        webclient_call_init(*slot);
    }
    return *slot;
}

void webclient_call_reset(webclient_call& c)
{
    str_clear(c.call_id);
    str_clear(c.sdp);
    str_clear(c.ice_ufrag);
    str_clear(c.ice_pwd);
    str_clear(c.remote);
    str_clear(c.local);
    str_clear(c.branch);
    c.state = state_idle;
    c.proxy_mode = false;
    c.cseq = 0;
    // The record keeps its existing DTLS object, so this resets it where webclient_call_init sets
    // up a new one.
    tls_reset(c.dtls);
}

str get_wrtc_user_agent()
{
    mutex_must_own(ctrl_run_mutex, "get_wrtc_user_agent", 1);
    str product = ctrl_read_registry(SETTING_APP_UA);
    str out;
    if (string_is_empty(product))
        str_format1(out, "Orvik-WebRTC/%s", format_arg_cstr(telsrvd_version));
    else
        str_format2(out, "%s/%s", format_arg_string(product), format_arg_cstr(telsrvd_version));
    return out;
}
