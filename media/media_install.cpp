#include "media/media_install.h"

#include "core/setting_reader.h"
#include "media/srv/srv_settings.h"

void media_install()
{
    srv_setting_reader = srv_read_registry;
}
