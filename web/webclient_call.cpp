// Life of a web client's call record.
#include "web/webclient_call.h"
#include "core/constants.h"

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
