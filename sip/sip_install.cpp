#include "sip/sip_install.h"

#include "sip/routing/test_cpu_load.h"
#include "sip/transport/pending_packet.h"
#include "sip/transport/test_sends.h"
#include "sip/trunks/trunk_registration.h"

void sip_install()
{
    pending_packet_install();
    start_test_sends();
    // Trunk registrations answer later challenges with the next nonce count.
    digest_set_remember_hooks({ nullptr, remember_trunk_challenge });
    // Test builds: a fixed load for the CPU limit of new calls.
    install_test_cpu_load();
}
