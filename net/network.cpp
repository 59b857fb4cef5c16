// The network layer's part of start-up: its sockets join the main loop.
#include "core/str.h"

void listen_ports_install_sources();
void connections_install_sources();

void install_network_sources()
{
    connections_install_sources();
    listen_ports_install_sources();
}
