#include "provisioning/provisioning_install.h"

#include "calls/control/ring_melodies.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "net/stream_input.h"
#include "store/domain_archive_hooks.h"

// The FTP server (provisioning/pending.cpp until it is built).
void ftp_input(connection& c);
void ftp_drop_data_connections(int port);
// The TFTP server.
void tftp_on_receive(udp_socket& socket, const str& datagram, const socket_address& source);
// Button defaults per phone model.
void set_model_button_defaults(int domain, int template_row, const str& defaults);
// The ringtone list's default melodies.
str default_ringtone(bool internal);

void provisioning_install()
{
    stream_input_hooks.ftp_input = ftp_input;
    connection_hooks.ftp_drop_data_connections = ftp_drop_data_connections;
    listen_port_hooks.tftp = tftp_on_receive;
    domain_archive_hooks.set_model_button_defaults = set_model_button_defaults;
    ring_melody_hooks.default_melody = default_ringtone;
}
