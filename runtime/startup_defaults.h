// What the start-up unit keeps besides the start itself: the in-process
// restart, the certificate authorities the system trusts by default, the
// phone buttons and music on hold that a fresh system starts with, the
// DHCP monitor socket and the table-size report.
#pragma once
#include <vector>
#include "core/str.h"

struct certificate;
struct udp_socket;

// --- restart inside the running process (after a configuration restore) ---
void system_restart();

// --- certificate authorities ---

// Where the system's own root CA is kept: made once per installation (the
// install script makes it with the openssl tool), never compiled in.
extern const char system_root_ca_path[];
// The subject of the system's own root CA.
extern const char system_root_ca_subject[];

// What loading the authorities needs of the crypto library; the defaults
// are the library's own functions, tests install their own.
struct builtin_ca_crypto {
    // Reads PEM texts into a certificate record; false when unreadable.
    bool (*read_pem)(certificate& out, const str& section, const str& cert, const str& key);
    // The name text (common and unit names joined by "#") of a DER name.
    str (*name_text)(const str& der_name);
    void (*add_certificate)(const str& section, const str& name, const str& cert, const str& key);
    // The authorities a TLS server names when it asks for a client
    // certificate.
    void (*set_client_ca_names)(const std::vector<str>& names);
    // The public root CAs, in list order.
    void (*public_roots)(std::vector<str>& out);
    // The system's own root CA as PEM; empty when there is none.
    str (*system_root_ca)();
};
// nullptr restores the defaults.
void builtin_ca_set_crypto(const builtin_ca_crypto* crypto);

// Loads the "certificates" table into the certificate store; fills the
// table with the built-in set first when it holds none or force is set.
// Writes the key-log file's header line.
void load_builtin_ca_certs(bool force);
// Adds the system's root CA when no row has its subject.
void load_root_ca_cert();
// A "server" row for a PEM certificate whose subject is not yet in the
// table; nothing when the subject cannot be read.
void add_pem_ca_if_new(const str& pem);
void add_builtin_ca_list();
// The issuer's DER name.
str cert_info_name(const certificate& c);

// --- phone buttons and music on hold at start ---
void load_buttons();
// Three rows playing "moh.wav" when the "mohs" table is empty.
void install_default_moh();

// --- DHCP monitor ---
extern udp_socket& dhcp_monitor_socket;
// Opens the monitor on the port of setting 94 unless it is 0, and makes the
// main loop hand what it receives to phone discovery.
void open_dhcp_monitor();

// --- table-size report ---

// The counts the report shows, in its order. The first six belong to the
// server side.
enum meminfo_item {
    MEMINFO_CALL_PORT_INDEX,
    MEMINFO_IP_ADR_CACHE,
    MEMINFO_REG_INS,
    MEMINFO_IPADR2REGS,
    MEMINFO_CONFMIXS,
    MEMINFO_SRVTRUNKS,
    MEMINFO_LOG_ENTRIES,
    MEMINFO_SRV_QUEUE,
    MEMINFO_PUBLISHERS,
    MEMINFO_MOH_RTPS,
    MEMINFO_TLS_SESSIONS,
    MEMINFO_RINGTONE_ENTRIES,
    MEMINFO_PNP_ENTRIES,
    MEMINFO_PNP_USER_AGENT,
    MEMINFO_CTRL_QUEUE,
    MEMINFO_SESSIONS,
    MEMINFO_WEB_REQUESTS,
    MEMINFO_AJAX_ACD_AGENTS,
    MEMINFO_AJAX_ACD_CALLS,
    MEMINFO_AUTHENTICATION_FAILURES,
    MEMINFO_AUTHENTICATION_LIST,
    MEMINFO_SIP_THREAD_QUEUE,
    MEMINFO_RTP_THREAD_QUEUE,
    MEMINFO_HTTP_THREAD_QUEUE,
    MEMINFO_CALLBACK_OBJECTS,
    MEMINFO_TIMEOUT_OBJECTS,
    MEMINFO_ITEM_COUNT,
};
// A subsystem that keeps one of the counted maps installs its counter at
// start; an item without one shows 0. Counters of the first six items run
// with srv_run_mutex held, the others with ctrl_run_mutex.
void meminfo_set_counter(int item, int (*count)());

// One "name: value" line with CR LF per item, then one per table with its
// index description. Control side, ctrl_run_mutex held.
void get_meminfo(str& out);

// --- small accessors ---
inline bool is_non_negative(int value) { return value >= 0; }
