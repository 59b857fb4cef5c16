#include "sip/sip_install.h"

#include "sip/transport/pending_packet.h"

void sip_install()
{
    pending_packet_install();
}
