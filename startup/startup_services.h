// What start-up, the control loop and the server loops ask of the other
// subsystems. Each is defined by its own subsystem; the runtime only calls
// them.
#pragma once
#include <vector>
#include "core/str.h"

struct socket_address;

// Crypto and certificates.
void aes_init_tables();          // once per process, whichever thread is first
void load_certificates();
void load_default_certificates();

// Table store.
// Its entries in the core's hook record (core/store_hooks.h), through
// which the load and the upgrades are reached.
void store_install();

// Trunks (control side).
void init_trunks();

// Network services.
void init_ip();
// The network layer's sockets join the main loop, and its connection
// table takes accepted connections.
void install_network_sources();
void start_tunnel_client();
std::vector<str> get_system_ip_addresses(); // address texts
void http_set_port();
void open_snmp_port();
void open_syslog_port();
void open_tftp_port();
void open_sip_udp_port();

// Control-side messaging.
void calls_install(); // its entries in the lower layers' hook records
void post_replicate_domains();
void open_dns_socket();

// Dial plans and area codes.
void load_dialplans(const str& text);
void load_area_codes(const str& text);

// Scheduled calls.
void reload_scheduled_calls();

// HTTP server and CSTA.
void load_translations();
void csta_init_session_table();

// E-mail notifications: domain -1 for all domains.
void send_notification(int domain, int setting, const str& subject, const str& body);

// System services.
void open_system_log();
void syslog_message(const str& text);
void ntp_start();
void start_cpu_sampling();
void start_housekeeping_timers();

// Codecs and audio files.
void init_codec_names();
struct wav_reader;
bool wav_reader_is_open(const wav_reader& reader);
str read_wav_as_pcm(wav_reader& reader);
int wav_reader_output_size(const wav_reader& reader);

// Media engine (server side).
void init_call_ports();
