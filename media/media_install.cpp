/*
 * Plugs the media engine's functions into the hooks that the settings reader, the inbox, the audio
 * file thread and the server loops call through. Those callers reach the engine by function
 * pointer alone. The media loop instead gets three sources, each a pair of functions: one adds its
 * sockets or streams, the other serves them. Nothing runs here; the calls only store what the
 * loops use later.
 */
#include "media/media_install.h"

#include "core/setting_reader.h"
#include "media/audio/audio_worker.h"
#include "media/audio/moh_stream.h"
#include "media/port/port_timers.h"
#include "media/srv/srv_command.h"
#include "media/srv/srv_settings.h"
#include "media/port/call_port_table.h"
#include "media/rtp/rtp_receive.h"
#include "media/rtp/rtp_send.h"
#include "net/dns.h"
#include "runtime/inbox.h"
#include "runtime/server_loops.h"
#include "runtime/threads.h"

void media_install()
{
    srv_setting_reader = srv_read_registry;
    inbox_install_dispatchers(dispatch_srv_command, nullptr);
    audio_file_thread_body = audio_file_thread;
    server_loop_hooks.resolver_answer = on_pdu_available;
    server_loop_hooks.fd_audio_prepare = fd_audio_prepare;
    server_loop_hooks.active_port_count = active_port_count;
    server_loop_hooks.first_sending_port = first_sending_port;
    server_loop_hooks.resource_hangup = resource_hangup;
    media_loop_set_source(MEDIA_AUDIO_STREAMS, media_source{ moh_streams_add, moh_streams_serve });
    // The call ports' RTP and RTCP sockets, and the multicast sockets.
    media_loop_set_source(MEDIA_CALL_PORTS, media_source{ call_port_sockets_add, call_port_sockets_serve });
    media_loop_set_source(MEDIA_MULTICAST, media_source{ multicast_sockets_add, multicast_sockets_serve });
}
