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

static const char* const password_file = "admin-password.txt";
static constexpr int password_length = 16;

static void log_general(const char* text)
{
    if (log_enabled(LOG_GENERAL, 0))
        log_add_message_global(LOG_GENERAL, 0, 0, str_from_cstr(text), empty_str);
}

static bool is_password_char(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The password an earlier start left in the file: 16 letters and digits and
// a line end, in a regular file. Anything else is no password anyone holds.
static bool read_waiting_password(str& out)
{
    int fd = open(password_file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    char buffer[password_length + 3];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n < password_length)
        return false;
    int length = static_cast<int>(n);
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r'))
        length--;
    if (length != password_length)
        return false;
    for (int i = 0; i < length; i++)
        if (!is_password_char(static_cast<unsigned char>(buffer[i])))
            return false;
    out = str_from_bytes(buffer, length);
    return true;
}

static bool write_password_file(const str& password)
{
    str line = password;
    append_cstr(line, "\n");
    int fd = open(password_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                   write(fd, str_data(line), static_cast<size_t>(string_length(line))) == string_length(line);
    if (fd >= 0 && (fsync(fd) != 0 || close(fd) != 0))
        written = false;
    return written;
}

bool make_first_admin_password()
{
    if (!string_is_empty(ctrl_read_registry(SETTING_PW_PASS)))
        return false;
    // The settings lost the password (their save failed, or they were put
    // back) while its file is still there: the operator may hold that
    // password, so it stays the one that works.
    str password;
    bool waiting = read_waiting_password(password);
    if (!waiting) {
        password = random_alnum(password_length);
        if (!write_password_file(password)) {
            log_general("Could not write admin-password.txt");
            return false;
        }
    }
    ctrl_write_registry(SETTING_PW_PASS, md5_hex(password), false);
    if (!save_settings_file())
        log_general("Could not save the administrator password: it works until the next start, "
                    "which takes it again from admin-password.txt");
    log_general(waiting ? "Administrator password taken again from admin-password.txt"
                        : "Administrator password written to admin-password.txt");
    return true;
}
