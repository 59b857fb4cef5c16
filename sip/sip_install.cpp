#include "sip/sip_install.h"

#include "sip/transport/pending_packet.h"
#include "sip/transport/test_sends.h"

void sip_install()
{
    pending_packet_install();
    start_test_sends();
}
