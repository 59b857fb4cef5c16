// The start-up unit's remaining operations: in-process restart, the
// default certificate authorities, buttons and music on hold at start, the
// DHCP monitor and the table-size report.
#include "runtime/startup_defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/certificate.h"
#include "core/files.h"
#include "core/format.h"
#include "core/setting_names.h"
#include "core/setting_reader.h"
#include "core/store_hooks.h"
#include "runtime/builtin_ca.h"
#include "runtime/control_loop.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/pollset.h"
#include "runtime/startup_services.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"
#include "runtime/udp_socket.h"

// The settings and the subsystems the restart and the start defaults call;
// each is defined by its own subsystem. The table store is reached through
// its hook record (core/store_hooks.h).
void clear_call_callbacks();
void release_colines_of_leg(int leg);
void post_reset();
void update_device_index(int device, const str& old_list, const str& new_list);
void load_account_buttons(int device, const str& buttons, int template_row);
void load_domain_buttons(int template_row, const str& buttons);
void set_model_button_defaults(int domain, int template_row, const str& defaults);
void dhcp_snoop_packet(const str& packet, const socket_address& source);

// The default_crypto record below points to these functions, so their signatures have to match its
// fields. add_certificate returns a value and therefore goes in through a wrapper.
bool read_pem_key_and_cert(certificate& out, const str& section, const str& cert, const str& key);
str x509_name_text(const str& der_name);
certificate add_certificate(const str& section, const str& name, const str& cert, const str& key);
void set_client_ca_names(const std::vector<str>& names);

// Builds the str for a column name. The table walks keep the result in function-local statics, so
// it is built once and not per row.
static str column(const char* name)
{
    return str_from_cstr(name);
}

// The tables by name; the store answers null (and every operation on it
// refuses) until it is installed.
static table* store_table(const char* name)
{
    return store_hooks.find_table(str_from_cstr(name));
}

// --- restart ---

void system_restart()
{
    table* legs = store_table("legs");
    std::vector<int> leg_ids;
    // Row ids are never 0 here: 0 ends the walk. The ids are saved first because the table is
    // already empty when release_colines_of_leg needs them.
    for (int id = store_hooks.first(legs); id != 0; id = store_hooks.next_row(legs, id))
        leg_ids.push_back(id);
    store_hooks.clear_table(legs);
    store_hooks.clear_table(store_table("cobjs"));
    clear_call_callbacks();
    for (int id : leg_ids)
        release_colines_of_leg(id);
    // From here on the state is built up again: call state is cleared before load_database runs,
    // and the HTTP, TFTP and SIP ports are set up after it.
    post_reset();
    failover_load_config();
    store_hooks.load_database();
    http_set_port();
    open_tftp_port();
    open_sip_udp_port();
    send_notification(-1, SETTING_EMAIL_RESTART_SYSTEM, str_from_cstr("Restart"), str_from_cstr("System restart"));
    if (log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0, str_from_cstr("Restart"), empty_str);
}

// --- certificate authorities ---

const char system_root_ca_path[] = "tls/root-ca.pem";
// load_root_ca_cert looks for this exact text in the "subject" column, while the row it adds
// carries the text read from the file. The two have to agree, or the row is not recognised on the
// next call.
const char system_root_ca_subject[] = "Orvik Root CA";

static void system_public_roots(std::vector<str>& out)
{
    builtin_ca_read(str_from_cstr(builtin_ca_bundle_path), out);
}

static str system_root_ca_file()
{
    return read_file(str_from_cstr(system_root_ca_path), true);
}

// Drops the returned certificate, so that the function fits the void pointer in builtin_ca_crypto.
static void add_certificate_default(const str& section, const str& name, const str& cert, const str& key)
{
    add_certificate(section, name, cert, key);
}

// Filled by position: the order must follow the fields of builtin_ca_crypto. Two fields share no
// type check beyond their signature, so a swap of like-typed entries would go unnoticed.
static const builtin_ca_crypto default_crypto = {
    read_pem_key_and_cert, x509_name_text, add_certificate_default, set_client_ca_names,
    system_public_roots, system_root_ca_file,
};
// The functions below reach the crypto library through this pointer, which is what lets a test
// replace it.
static const builtin_ca_crypto* crypto = &default_crypto;

// Keeps the pointer and not a copy, so the record has to live until another one, or nullptr, is
// installed.
void builtin_ca_set_crypto(const builtin_ca_crypto* c)
{
    crypto = c != nullptr ? c : &default_crypto;
}

str cert_info_name(const certificate& c)
{
    return str_copy(c.issuer);
}

// The subject name text of a PEM certificate; empty when unreadable.
static str pem_subject(const str& pem)
{
    certificate c;
    // The key is passed empty, as only the certificate part is wanted for its subject.
    if (!crypto->read_pem(c, str_from_cstr("default"), pem, empty_str))
        return str();
    return crypto->name_text(c.subject);
}

// Compares the whole subject text; find_row answers 0 when no row matches.
static bool subject_in_table(const str& subject)
{
    static const str subject_column = column("subject");
    return store_hooks.find_row(store_table("certificates"), subject_column, subject) != 0;
}

static void add_ca_row(const str& subject, const str& pem, const char* type)
{
    table* certificates = store_table("certificates");
    // One write per row: the table is persisted, and the first start adds
    // every authority of the system's bundle.
    int id = store_hooks.create_row(certificates, false);
    // The first two columns are set without a write and the last one with it, so the row is stored
    // once and complete. A further column belongs before the last call.
    store_hooks.set(certificates, id, column("subject"), subject, false, false);
    store_hooks.set(certificates, id, column("public"), pem, false, false);
    store_hooks.set(certificates, id, column("type"), str_from_cstr(type), true, false);
}

// The subject alone decides. Of two certificates with the same subject in one list, the first gets
// a row and the second finds it there, so a renewed certificate does not replace the old row.
void add_pem_ca_if_new(const str& pem)
{
    str subject = pem_subject(pem);
    if (!string_is_empty(subject) && !subject_in_table(subject))
        add_ca_row(subject, pem, "server");
}

void add_builtin_ca_list()
{
    std::vector<str> roots;
    crypto->public_roots(roots);
    for (const str& pem : roots)
        add_pem_ca_if_new(pem);
}

void load_root_ca_cert()
{
    // Checked before the file is read, so a table that already has the row costs no file access.
    if (subject_in_table(str_from_cstr(system_root_ca_subject)))
        return;
    str pem = crypto->system_root_ca();
    str subject = pem_subject(pem);
    if (string_is_empty(subject))
        return;
    add_ca_row(subject, pem, "server");
    // The new row alone would not reach the certificate store, since no walk over the table
    // follows here; it is therefore added directly. The key is empty because only the public part
    // is known.
    crypto->add_certificate(str_from_cstr("server"), subject, pem, empty_str);
}

// Creates the key-log file with owner-only access before anything is written to it. An empty
// setting means no key log.
static void write_key_log_header()
{
    str name = read_setting(SETTING_KEY_LOG_FILE);
    if (string_is_empty(name))
        return;
    // The file collects every session's secrets: nobody else may read it.
    static const str header = str_from_cstr("#Automatically generated SSL/TLS log file\n");
    std::string path(str_peek(name), static_cast<size_t>(string_length(name)));
    // The mode given to open counts only for a file it creates; one that already exists keeps its
    // old mode, which is why fchmod follows.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, 0600); // the replacement below keeps this mode
        close(fd);
    }
    write_file(header, name);
}

// One walk over the table; true when it held a certificate. client_names
// gets the issuers of the "client" rows.
static bool load_certificate_rows(std::vector<str>& client_names)
{
    static const str subject_column = column("subject");
    static const str type_column = column("type");
    static const str public_column = column("public");
    static const str private_column = column("private");
    static const str blanks = str_from_cstr(" \t\r\n");
    table* certificates = store_table("certificates");
    // Rows without a subject are only noted during the walk and deleted after it, because next_row
    // still needs the current row to find its successor.
    std::vector<int> blank_rows;
    bool found = false;
    for (int id = store_hooks.first(certificates); id != 0;
         id = store_hooks.next_row(certificates, id)) {
        // Trimmed first, so a subject made of blanks and line ends counts as missing too.
        str subject = trim(store_hooks.get(certificates, id, subject_column), blanks);
        if (string_is_empty(subject)) {
            blank_rows.push_back(id);
            continue;
        }
        str type = store_hooks.get(certificates, id, type_column);
        str pem = store_hooks.get(certificates, id, public_column);
        crypto->add_certificate(type, subject, pem,
                                store_hooks.get(certificates, id, private_column));
        // Says that a row with a subject exists, not that its PEM text could be read.
        found = true;
        // The server asks clients for certificates from these issuers. The certificate is read
        // again just for that name, and an unreadable one adds no name.
        if (equals_cstr(type, "client")) {
            certificate c;
            if (crypto->read_pem(c, str_from_cstr("default"), pem, empty_str))
                client_names.push_back(cert_info_name(c));
        }
    }
    for (int id : blank_rows)
        store_hooks.delete_row(certificates, id);
    return found;
}

// The phone vendors' authorities and a public intermediate are not
// shipped: the public roots come from the system's bundle and the system's
// own root CA is made per installation.
static void fill_builtin_certificates()
{
    // The system's own root comes after the public ones. When there is none, its PEM text has no
    // readable subject and add_pem_ca_if_new adds nothing.
    add_builtin_ca_list();
    add_pem_ca_if_new(crypto->system_root_ca());
}

void load_builtin_ca_certs(bool force)
{
    std::vector<str> client_names;
    bool found = load_certificate_rows(client_names);
    write_key_log_header();
    // With force on a filled table the existing rows stay, and only authorities whose subject is
    // not there yet are added.
    if (!found || force) {
        fill_builtin_certificates();
        // The filled table is loaded once: an installation without any
        // readable authority must not refill for ever.
        client_names.clear();
        // This walk meets the old rows as well as the new ones. Without the clear above, a forced
        // load would list each client issuer from the first walk twice.
        found = load_certificate_rows(client_names);
        write_key_log_header();
        // Leaves the client authority names as they were, since there is no table content to take
        // them from.
        if (!found)
            return;
    }
    crypto->set_client_ca_names(client_names);
}

// --- buttons and music on hold ---

void load_buttons()
{
    static const str user_column = column("user");
    static const str buttons_column = column("buttons");
    static const str templ_column = column("templ");
    static const str domain_column = column("domain");
    static const str defaults_column = column("defaults");
    table* macs = store_table("macs");
    table* btmpl = store_table("btmpl");
    table* domains = store_table("domains");
    for (int id = store_hooks.first(macs); id != 0; id = store_hooks.next_row(macs, id)) {
        // The old list is passed empty, so all of the phone's users are treated as new entries of
        // the index.
        update_device_index(id, empty_str, store_hooks.get(macs, id, user_column));
        load_account_buttons(id, store_hooks.get(macs, id, buttons_column),
                             to_int(store_hooks.get(macs, id, templ_column)));
    }
    for (int id = store_hooks.first(btmpl); id != 0; id = store_hooks.next_row(btmpl, id)) {
        int domain = to_int(store_hooks.get(btmpl, id, domain_column));
        // A template whose domain does not exist is left out; the model defaults below are stored
        // per domain and need one.
        if (!store_hooks.row_exists(domains, domain))
            continue;
        load_domain_buttons(id, store_hooks.get(btmpl, id, buttons_column));
        set_model_button_defaults(domain, id, store_hooks.get(btmpl, id, defaults_column));
    }
}

// A single row of any kind is enough to leave the table alone, so an administrator's own choice is
// not added to.
void install_default_moh()
{
    table* mohs = store_table("mohs");
    if (store_hooks.first(mohs) != 0)
        return;
    static const char* const names[] = { "moh.wav", "moh2.wav", "moh3.wav" };
    for (const char* name : names) {
        int id = store_hooks.create_row(mohs, true);
        store_hooks.set(mohs, id, column("name"), str_from_cstr(name), true, false);
        store_hooks.set(mohs, id, column("type"), str_from_cstr("file"), true, false);
        // The three rows differ in name only: the row named "moh2.wav" plays "moh.wav" too.
        store_hooks.set(mohs, id, column("file"), str_from_cstr("moh.wav"), true, false);
    }
}

// --- DHCP monitor ---

udp_socket& dhcp_monitor_socket = *new udp_socket();

// Called by the control loop to have the socket watched for reading, not writing. It is installed
// only after the socket was opened.
static void dhcp_add(pollset& set)
{
    pollset_add(set, dhcp_monitor_socket.fd, true, false);
}

// Takes at most one packet per call; further ones wait in the socket until a later round finds it
// readable again.
static void dhcp_serve(const pollset& set, int64_t)
{
    if (dhcp_monitor_socket.fd < 0 || !pollset_readable(set, dhcp_monitor_socket.fd))
        return;
    str packet;
    socket_address source;
    if (udp_receive_packet(dhcp_monitor_socket, packet, source))
        dhcp_snoop_packet(packet, source);
}

void open_dhcp_monitor()
{
    str value = read_setting(SETTING_IP_DHCP_MONITOR);
    // An unset value means the DHCP server port 67, while an explicit "0" switches the monitor
    // off.
    int port = string_is_empty(value) ? 67 : to_int(value);
    if (port == 0)
        return;
    // The control loop gets the source only when the port could be opened; after a failure nothing
    // is polled.
    if (udp_open_broadcast(dhcp_monitor_socket, port))
        control_loop_set_source(CONTROL_DHCP, control_source{ dhcp_add, dhcp_serve });
}

// --- table-size report ---

static const char* const meminfo_names[MEMINFO_ITEM_COUNT] = {
    "call_port_index", "ip_adr_cache", "reg_ins", "ipadr2regs", "confmixs", "srvtrunks",
    "log_entries", "srv_queue", "publishers", "moh_rtps", "tls_sessions", "ringtone_entries",
    "pnp_entries", "pnp_user_agent", "ctrl_queue", "sessions", "web_requests",
    "current_ajax_acd_agents", "current_ajax_acd_calls", "authentication_failures",
    "authentication_list", "sip_thread_queue", "rtp_thread_queue", "http_thread_queue",
    "callback_objects", "timeout_objects",
};

// MEMINFO_SRVTRUNKS is 5, so this is 6 and covers items 0 to 5. A new item guarded by
// srv_run_mutex has to go in front of or replace that last one in the enum, with this line kept in
// step.
static const int server_side_items = MEMINFO_SRVTRUNKS + 1;

// Static storage starts as null pointers, which get_meminfo takes as "no counter installed".
static int (*meminfo_counters[MEMINFO_ITEM_COUNT])();

void meminfo_set_counter(int item, int (*count)())
{
    // An item outside the enum is ignored; a second call for the same item replaces the first
    // counter.
    if (item >= 0 && item < MEMINFO_ITEM_COUNT)
        meminfo_counters[item] = count;
}

static void meminfo_line(str& out, const char* name, const str& value)
{
    append_cstr(out, name);
    append_cstr(out, ": ");
    append(out, value);
    append_cstr(out, "\r\n");
}

void get_meminfo(str& out)
{
    // The numbers are gathered here first, so the text is put together after the locks have been
    // released.
    int counts[MEMINFO_ITEM_COUNT] = {};
    // The one nesting allowed: the control side takes the server side's
    // lock, once, around every count it guards.
    mutex_lock(srv_run_mutex, "get_meminfo", 1);
    for (int i = 0; i < server_side_items; i++)
        counts[i] = meminfo_counters[i] != nullptr ? meminfo_counters[i]() : 0;
    mutex_unlock(srv_run_mutex, "get_meminfo", 2);

    // Taken only after srv_run_mutex is released, so these two locks are never nested in this
    // function.
    mutex_lock(log_mutex, "get_meminfo", 3);
    counts[MEMINFO_LOG_ENTRIES] = log_entries_size();
    mutex_unlock(log_mutex, "get_meminfo", 4);

    counts[MEMINFO_SRV_QUEUE] = srv_inbox_length();
    counts[MEMINFO_CTRL_QUEUE] = ctrl_inbox_length();
    counts[MEMINFO_SIP_THREAD_QUEUE] = timer_queue_size(srv_timer_queue);
    counts[MEMINFO_RTP_THREAD_QUEUE] = timer_queue_size(media_timer_queue);
    counts[MEMINFO_HTTP_THREAD_QUEUE] = timer_queue_size(ctrl_timer_queue);
    counts[MEMINFO_CALLBACK_OBJECTS] = callback_argument_live_count();
    counts[MEMINFO_TIMEOUT_OBJECTS] = timeout_live_count();
    // Runs after the direct counts above: an installed counter overrides them, and an item without
    // one keeps its value, which is 0 if nothing set it.
    for (int i = server_side_items; i < MEMINFO_ITEM_COUNT; i++)
        if (meminfo_counters[i] != nullptr)
            counts[i] = meminfo_counters[i]();

    // Name and count are paired by index, so meminfo_names has to follow the order of the enum. An
    // item added without a name would leave a null pointer at the end of that array.
    for (int i = 0; i < MEMINFO_ITEM_COUNT; i++)
        meminfo_line(out, meminfo_names[i], str_from_int(counts[i]));

    // Labels of the report and the tables behind them; the CSTA sessions
    // are no table of the catalogue.
    static const struct {
        const char* label;
        // The store's name for the table, which may differ from the label: "calls" reports on
        // "cobjs". Null means there is no table to ask.
        const char* table;
        // Chooses the query: a paged table is asked for by its name, the others through the handle
        // from find_table.
        bool paged;
    } tables[] = {
        { "domains", "domains", false },           { "domain_alias", "domain_alias", false },
        { "users", "users", false },               { "user_alias", "user_alias", false },
        { "extensions", "extensions", false },     { "attendants", "attendants", false },
        { "auto_callbacks", "autocallback", false }, { "callingcards", "callingcards", false },
        { "hunts", "hunts", false },               { "hoots", "hoots", false },
        { "srvflags", "srvflags", false },         { "ivrnodes", "ivrnodes", false },
        { "acds", "acds", false },                 { "conferences", "conferences", false },
        { "schedules", "schedules", false },       { "wipers", "wipers", false },
        { "registrations", "registrations", false }, { "regidx", "regidx", false },
        { "dial_plan", "dial_plan", false },       { "dial_plan_entry", "dial_plan_entry", false },
        { "calls", "cobjs", false },               { "legs", "legs", false },
        { "trunk_cdr", "cdrt", true },             { "ext_cdr", "cdre", true },
        { "ivr_cdr", "cdri", true },               { "messages", "messages", false },
        { "adrbook", "adrbook", false },           { "trunks", "trunks", false },
        { "colines", "colines", false },           { "mohs", "mohs", false },
        { "pnp_parms", "pnp_parms", false },       { "csta_sessions", nullptr, false },
    };
    for (const auto& entry : tables) {
        str value;
        // Without a table the value stays empty, so "csta_sessions" still gets its line, with
        // nothing after the colon.
        if (entry.table != nullptr) {
            str table_name = str_from_cstr(entry.table);
            value = entry.paged ? store_hooks.paged_index_info(table_name)
                                : store_hooks.index_info(store_hooks.find_table(table_name));
        }
        meminfo_line(out, entry.label, value);
    }
}
