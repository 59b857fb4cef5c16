// Trust of authenticated client addresses.
#include "web/address_trust.h"

#include "core/records.h"
#include "net/access_list.h"
#include "net/connection.h"
#include "runtime/tcp.h"

bool trust_authenticated_address(connection& c)
{
    // A claimed address yields true as well, so the result does not tell a caller whether the
    // count was cleared.
    if (c.peer_trusted || c.address_claimed)
        return true;
    c.peer_trusted = 1;
    acl_trust_address(tcp_peer_address(c.tcp).address, ACL_TRANSPORT_HTTP);
    return true;
}
