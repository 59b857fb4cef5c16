// Stand-ins for phone provisioning until it is built; each keeps its
// callers working with the least behaviour.
#include "provisioning/pending.h"
#include "core/str.h"

// No ringtone table yet.
void load_ringtones(const str&) {}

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

// --- default ring melodies: no ringtone list is loaded yet, so no tone
// is marked internal or external ---
str default_ringtone(bool) { return str(); }
