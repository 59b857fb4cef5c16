#include "media/media_install.h"

#include "core/setting_reader.h"
#include "media/srv/srv_settings.h"
#include "runtime/threads.h"

// The audio-file worker (media/pending.cpp until it is built).
void audio_file_thread(void* argument);

void media_install()
{
    srv_setting_reader = srv_read_registry;
    audio_file_thread_body = audio_file_thread;
}
