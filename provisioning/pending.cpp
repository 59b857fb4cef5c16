// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "provisioning/pending.h"
#include "core/str.h"

// --- buttons and phone discovery: no model defaults or DHCP snooping yet ---
#include "core/records.h"
void set_model_button_defaults(int, int, const str&) {}
void dhcp_snoop_packet(const str&, const socket_address&) {}

// --- FTP server (not built yet): input stays unread, no data listeners exist ---
struct connection;
void ftp_input(connection&) {}
void ftp_drop_data_connections(int) {}

// --- TFTP server ---
// Not built yet: TFTP requests get no answer.
struct udp_socket;
void tftp_on_receive(udp_socket&, const str&, const socket_address&) {}
