// Entry point of the telsrvd daemon: reads the command line, detaches,
// prepares the process and initialises every subsystem in its fixed order,
// then hands the main thread to run_server.
#include <atomic>
#include <memory>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "calls/calls_install.h"
#include "config/config_install.h"
#include "config/first_admin.h"
#include "config/settings.h"
#include <cstdio>

#include "core/dictionary.h"
#include "crypto/hash.h"
#include "formats/deflate.h"
#include "core/file_layer.h"
#include "core/format.h"
#include "core/ip_address.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/store_hooks.h"
#include "core/timezone.h"
#include "features/features_install.h"
#include "formats/timezone_file.h"
#include "integrations/integrations_install.h"
#include "calls/control/call_hooks.h"
#include "calls/feature_services.h"
#include "calls/maintenance_services.h"
#include "media/media_install.h"
#include "media/audio/audio_worker.h"
#include "media/audio/wav_file.h"
#include "media/audio/wav_reader.h"
#include "media/fax/t4_encode.h"
#include "media/record/pcap.h"
#include "media/srv/srv_messages.h"
#include "calls/web_services.h"
#include "net/connection.h"
#include "provisioning/pnp_models.h"
#include "provisioning/provisioning_install.h"
#include "provisioning/ring_tones.h"
#include "runtime/clock.h"
#include "startup/host_reboot.h"
#include "runtime/control_loop.h"
#include "runtime/inbox.h"
#include "runtime/log.h"
#include "runtime/log_thread.h"
#include "store/paged_table.h"
#include "store/paged_writer.h"
#include "store/schema_tables.h"
#include "store/row_file.h"
#include "runtime/trace_mutex.h"
#include "startup/startup.h"
#include "crypto/ca_defaults.h"
#include "startup/startup_defaults.h"
#include "store/database_load.h"
#include "startup/startup_services.h"
#include "script/engine.h"
#include "script/script_install.h"
#include "sip/dialog/call_leg.h"
#include "sip/sip_install.h"
#include "services/failover.h"
#include "services/services_install.h"
#include "sip/transport/receive.h"
#include "net/access_list.h"
#include "web/web_install.h"

// A planned stop by signal ends with 0. The handler is in place before the
// first line is written, so a signal that follows "Starting up" is never
// taken by the default action; the supervisor and a detached child inherit it.
static void end_on_signal(int) { _exit(0); }

// The connection layer streams a download with the media engine's reader.
static std::shared_ptr<wav_reader> open_connection_wav(const str& name)
{
    auto reader = std::make_shared<wav_reader>();
    wav_reader_open(*reader, name);
    if (!wav_reader_is_open(*reader))
        return nullptr;
    return reader;
}

static str code_fax_page(const str& bitmap, int width, int height)
{
    t4_encoder e;
    t4_encoder_init(e, bitmap, width, height);
    return t4_encode_page(e);
}

// Once the server runs, SIGTERM and SIGINT are taken by one thread with
// sigwait, so no other thread can end the process halfway: the open packet
// captures are finished first (their last 16 KB is still in memory), with
// a bounded wait, since a stuck lock must not keep the process alive.
static sigset_t end_signals;
static std::atomic<bool> files_finished{ false };

static void* finish_files(void*)
{
    mutex_lock(srv_run_mutex, "finish_files", 1);
    pcap_close_all();
    for (int waited = 0; waited < 3000 && !audio_worker_idle(); waited += 10) {
        mutex_unlock(srv_run_mutex, "finish_files", 1);
        poll(nullptr, 0, 10);
        mutex_lock(srv_run_mutex, "finish_files", 2);
    }
    mutex_unlock(srv_run_mutex, "finish_files", 2);
    files_finished = true;
    return nullptr;
}

static void* end_thread(void*)
{
    int signal_number = 0;
    while (sigwait(&end_signals, &signal_number) != 0) {
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, finish_files, nullptr) == 0)
        for (int waited = 0; waited < 5000 && !files_finished; waited += 10)
            poll(nullptr, 0, 10);
    // The table files still queued, with a bound like the captures'.
    paged_writer_drain(5000);
    for (int waited = 0; waited < 1000 && log_pending_size() > 0; waited += 10)
        poll(nullptr, 0, 10);
    _exit(0);
}

// Called before any other thread of the server process exists, so every
// later thread inherits the blocked mask.
static void take_end_signals_by_thread()
{
    sigemptyset(&end_signals);
    sigaddset(&end_signals, SIGTERM);
    sigaddset(&end_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, end_thread, nullptr) == 0)
        pthread_detach(thread);
    else
        pthread_sigmask(SIG_UNBLOCK, &end_signals, nullptr);
}

static void install_end_handlers()
{
    struct sigaction action = {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

static void write_starting_up()
{
    static const char line[] = "Starting up\n";
    if (write(2, line, sizeof line - 1) < 0) {
        // Standard error is gone; start-up does not depend on it.
    }
}

static void log_line(int level, const str& line)
{
    if (log_enabled(LOG_GENERAL, level))
        log_add_message_global(LOG_GENERAL, level, 0, line, empty_str);
}

static str system_file_of_setting(int index, const char* fallback)
{
    str name = ctrl_read_registry(index);
    if (string_is_empty(name))
        name = str_from_cstr(fallback);
    return find_system_file(name);
}

// The key-log destination is a debugging aid that hands every TLS
// session's secrets to whoever listens there, so its use is always logged.
static void open_key_log_destination(const str& destination)
{
    str raw = parse_ip_address(address_host_part(destination));
    int port = to_int(address_port_part(destination));
    if (!open_key_log(raw, port)) {
        if (log_enabled(LOG_GENERAL, 1)) {
            str line;
            str_format1(line, "Cannot parse key logging destination %s", format_arg_string(destination));
            log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
        }
        return;
    }
    if (log_enabled(LOG_GENERAL, 0)) {
        str line;
        str_format1(line, "TLS session secrets are exported to %s; use this for debugging only",
                    format_arg_string(destination));
        log_add_message_global(LOG_GENERAL, 0, 0, line, empty_str);
    }
}

// --show-dict lists the built-in files and ends there: a listing that went
// on to start a detached exchange on the default ports would hold them for
// whoever only wanted to look.
static int show_dictionary()
{
    dictionary_codec_hooks = { md5, inflate_all };
    read_dictionary(true);
    fflush(stdout);
    if (builtin_files.empty()) {
        fprintf(stderr, "Could not read dictionary telsrvd.dat\n");
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    switch (parse_command_line(argc, argv)) {
    case STARTUP_PARSE_OK:
        break;
    case STARTUP_PARSE_VERSION:
        exit(0);
    case STARTUP_PARSE_ERROR:
        exit(1);
    }
    if (startup_main.show_dictionary)
        exit(show_dictionary());
    install_end_handlers();

    uint64_t started_ms = time_now();
    if (run_as_daemon)
        daemonize(startup_main.pidfile);
    else
        write_starting_up();
    if (startup_main.respawn)
        run_respawn_supervisor(argc, argv);
    // Row files, settings and certificates hold secrets: nothing the server
    // writes is for every local user to read.
    umask(027);
    take_end_signals_by_thread();

    seed_random();
    init_call_ports();
    open_system_log();
    syslog_message(str_from_cstr("Starting up"));
    clock_init();
    ipv4_enabled = use_ipv4;
    ipv6_enabled = use_ipv6;
    ignore_signals();
    if (startup_main.core_dumps)
        enable_core_dumps();
    set_resource_limits();
    if (ipv6_enabled)
        ipv6_enabled = probe_ipv6();

    set_log_echo(!run_as_daemon);
    config_install();
    media_install();
    sip_install();
    log_setting_reader = ctrl_read_registry;
    logging_active = 1;
    store_install();
    store_load.install_default_moh = install_default_moh;
    services_install();
    web_install();
    install_host_reboot();
    maintenance_hooks.system_restart = system_restart;
    calls_install();
    features_install();
    // The mailbox joins comments and reads audio for transcription.
    feature_hooks.append_wav_file = append_wav_file;
    feature_hooks.wav_to_pcm = gsm_wav_to_pcm;
    script_install();
    provisioning_install();
    integrations_install();
    web_install_test_recorders();
    dictionary_codec_hooks = { md5, inflate_all };
    // Service calls send faxes coded by the media engine's T.4 coder.
    call_hooks.code_fax_page = code_fax_page;
    // The REST diagnostics list the audio cache, which web/ may not include.
    web_service_hooks.get_cache_filenames = get_cache_filenames;
    // The system status counts the server side's SIP packets.
    web_service_hooks.sip_send_count = sip_send_count;
    web_service_hooks.sip_receive_count = received_sip_count;
    // The connection layer streams audio files with the media engine's WAV
    // reader; neither side may include the other.
    connection_hooks.wav_reader_is_open = wav_reader_is_open;
    connection_hooks.read_wav_as_pcm = read_wav_as_pcm;
    connection_hooks.wav_reader_output_size = wav_reader_output_size;
    connection_hooks.open_wav_reader = open_connection_wav;
    // The server side's receive path asks the control side's access lists.
    sip_receive_hooks.acl_match = acl_match;
    // The SIP side reads the ring tone list under the list's own lock.
    ringtone_lookup = ring_tone_variants;
    // The dictionary's digest and inflater live above the core; without
    // them no built-in file would be read.
    dictionary_codec_hooks.md5 = md5;
    dictionary_codec_hooks.inflate_all = inflate_all;
    read_dictionary(startup_main.show_dictionary);
    aes_init_tables();
    load_certificates();
    failover_load_config();
    store_hooks.load_database();
    // A passive standby has no tables yet: it makes no first administrator
    // and converts no recordings (a later start does, on the loaded data).
    const bool passive_standby = failover_configured() && failover_not_taken_over();
    if (!passive_standby)
        startup_admin_password_file = make_first_admin_password();
    js_create_context();
    if (startup_main.log_level >= 0) {
        str level = str_from_int(startup_main.log_level);
        for (int category = 0; category < LOG_CATEGORY_COUNT; category++)
            set_log_level(category, level);
    }
    if (startup_main.http_port != 0)
        ctrl_write_setting(SETTING_IP_HTTP_PORT, str_from_int(startup_main.http_port));
    if (startup_main.https_port != 0)
        ctrl_write_setting(SETTING_IP_HTTPS_PORT, str_from_int(startup_main.https_port));
    if (startup_main.ldap_port != 0)
        ctrl_write_setting(SETTING_IP_LDAP_PORT, str_from_int(startup_main.ldap_port));

    str version_line = str_from_cstr("Starting up version ");
    append_cstr(version_line, telsrvd_version);
    log_line(1, version_line);
    uint64_t took_seconds = (time_now() - started_ms) / 1000;
    if (took_seconds > 9 && log_enabled(LOG_GENERAL, 1)) {
        str line;
        str_format1(line, "Starting up took %s seconds",
                    format_arg_string(str_from_int(static_cast<int32_t>(took_seconds))));
        log_line(1, line);
    }

    load_timezones();
    if (!passive_standby)
        store_hooks.upgrade_call_recordings();
    init_ip();
    install_network_sources();
    init_codec_names();
    load_ringtones(system_file_of_setting(SETTING_RING_DESCRIPTION, "ringtones.xml"));
    load_pnp_model_lists();
    load_dialplans(system_file_of_setting(SETTING_DIALPLAN_DESCRIPTION, "dialplans.xml"));
    load_area_codes(find_system_file(str_from_cstr("areacodes.xml")));
    reload_scheduled_calls();
    load_default_certificates();
    // A first start fills the authorities' table: one batch, not two
    // fsyncs per certificate.
    begin_row_batch();
    load_builtin_ca_certs(false);
    end_row_batch();
    js_pbx_init();
    post_all_settings();
    // The server's settings copy is complete before any server thread reads it.
    pbxsrv_soap();
    load_buttons();
    store_hooks.normalize_address_book_numbers();
    log_scheduler_precision();

    char cwd[1024];
    if (getcwd(cwd, sizeof cwd) != nullptr && log_enabled(LOG_GENERAL, 1)) {
        str line;
        str_format1(line, "Working Directory is %s", format_arg_string(str_from_cstr(cwd)));
        log_line(1, line);
    }
    load_translations();
    start_monotonic_time = clock_now_ns();
    start_tunnel_client();
    if (!string_is_empty(startup_main.key_log_destination))
        open_key_log_destination(startup_main.key_log_destination);

    // From here on the call records' files are written by their own thread.
    for (paged_table* t : { &cdr, &cdri, &cdre, &cdrt })
        t->write_behind = true;
    paged_writer_start();
    run_server();
}
