#include "config/first_admin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.h"
#include "core/lists.h"
#include "core/setting_names.h"
#include "core/str.h"
#include "crypto/hash.h"
#include "runtime/log.h"

static void log_general(const char* text)
{
    if (log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0, str_from_cstr(text), empty_str);
}

void make_first_admin_password()
{
    if (!string_is_empty(ctrl_read_registry(SETTING_PW_PASS)))
        return;
    str password = random_alnum(16);
    str line = password;
    append_cstr(line, "\n");
    int fd = open("admin-password.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                   write(fd, str_data(line), static_cast<size_t>(string_length(line))) == string_length(line);
    if (fd >= 0 && close(fd) != 0)
        written = false;
    if (!written) {
        log_general("Could not write admin-password.txt");
        return;
    }
    ctrl_write_registry(SETTING_PW_PASS, md5_hex(password), true);
    log_general("Administrator password written to admin-password.txt");
}
