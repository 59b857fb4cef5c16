#include "provisioning/provisioning_install.h"

#include "calls/control/ring_melodies.h"
#include "calls/web_services.h"
#include "net/connection.h"
#include "net/listen_ports.h"
#include "net/stream_input.h"
#include "provisioning/pending.h"
#include "provisioning/ring_tones.h"
#include "store/domain_archive_hooks.h"

void provisioning_install()
{
    stream_input_hooks.ftp_input = ftp_input;
    connection_hooks.ftp_drop_data_connections = ftp_drop_data_connections;
    listen_port_hooks.tftp = tftp_on_receive;
    domain_archive_hooks.set_model_button_defaults = set_model_button_defaults;
    ring_melody_hooks.default_melody = default_ringtone;
    ring_melody_hooks.intercom_melody = intercom_ringtone;
    web_service_hooks.ringtones_json = ringtones_json;
    web_service_hooks.load_ringtones = load_ringtones;
}
