// Whole-file reads and writes, appends, listings and the small status calls.
// Each call is self-contained: open, work, close.
#include "core/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "core/format.h"
#include "runtime/log.h"

namespace {

constexpr int WRITE_PIECE = 0x40000;
constexpr int READ_PIECE = 2048;
// A str holds at most this many bytes.
constexpr int64_t MAX_CONTENT = INT32_MAX;

void log_path_line(const char* format, const str& path)
{
    if (!log_enabled(LOG_GENERAL, 1))
        return;
    str line;
    str_format1(line, format, format_arg_string(path));
    log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
}

void log_too_large(const str& path)
{
    log_path_line("Could not read %s: file too large", path);
}

// The path with a terminating NUL for the system calls; keep the result
// alive while its c_str is in use.
str terminated(const str& path)
{
    str p = path;
    append(p, nul_byte_str);
    return p;
}

int open_for_reading(const str& terminated_path)
{
    // O_NONBLOCK keeps a FIFO from blocking the caller; it changes nothing
    // for regular files.
    return open(c_str(terminated_path), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Reads up to length bytes at p, going on after short reads. Returns the
// count read (less at the end of the file or on an error).
int64_t read_fully(int fd, char* p, int64_t length)
{
    int64_t got = 0;
    while (got < length) {
        ssize_t n = read(fd, p + got, static_cast<size_t>(length - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

// Appends the rest of the file in pieces until the end; false when the
// content would not fit a str.
bool read_pieces(int fd, str& content)
{
    char buffer[READ_PIECE];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        if (string_length(content) + n > MAX_CONTENT)
            return false;
        append_bytes(content, buffer, static_cast<int>(n));
    }
}

// Writes all of length bytes, going on after short writes; false when a
// write reports 0 or an error.
bool write_fully(int fd, const char* p, int64_t length)
{
    int64_t done = 0;
    while (done < length) {
        int64_t piece = length - done < WRITE_PIECE ? length - done : WRITE_PIECE;
        ssize_t n = write(fd, p + done, static_cast<size_t>(piece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads the status of the open file; false when the path does not open.
bool status_of(const str& path, struct stat& st)
{
    if (string_is_empty(path))
        return false;
    str p = terminated(normalize_path(path));
    int fd = open_for_reading(p);
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &st) == 0;
    close(fd);
    return ok;
}

// Creates the directories above the last component of an already
// normalised path.
void make_dirs_normalized(const str& p)
{
    const char* bytes = str_peek(p);
    int length = string_length(p);
    std::vector<char> built;
    built.reserve(static_cast<size_t>(length) + 1);
    if (length > 0 && bytes[0] == '/')
        built.push_back('/');
    int i = 0;
    for (;;) {
        while (i < length && bytes[i] == '/')
            i++;
        if (i >= length)
            return;
        int end = i;
        while (end < length && bytes[end] != '/')
            end++;
        bool root_or_empty = built.empty() || (built.size() == 1 && built[0] == '/');
        if (!root_or_empty) {
            built.push_back('\0');
            mkdir(built.data(), 0777);
            built.pop_back();
            built.push_back('/');
        }
        built.insert(built.end(), bytes + i, bytes + end);
        i = end;
    }
}

std::atomic<uint32_t> temporary_serial{ 0 };
std::atomic<uint64_t> fsyncs{ 0 };

int counted_fsync(int fd)
{
    fsyncs.fetch_add(1, std::memory_order_relaxed);
    return fsync(fd);
}

// Writes the whole content into an open descriptor, then syncs and closes
// it; the descriptor is closed in every case.
bool write_and_close(int fd, const str& content, bool sync)
{
    bool ok = write_fully(fd, str_peek(content), string_length(content));
    if (ok && sync && counted_fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    return ok;
}

// The plain form: truncate and write where the path is, for what
// cannot be replaced by a rename (devices, FIFOs).
bool write_in_place(const str& content, const str& p, const str& tp)
{
    int fd = open(c_str(tp), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        log_path_line("Could not open %s for writing", p);
        return false;
    }
    if (!write_and_close(fd, content, false)) {
        log_path_line("Could not write %s", p);
        return false;
    }
    return true;
}

bool replace_file(const str& content, const str& path, const str* temporary_directory,
                  file_sync sync, staged_file* staged = nullptr);

} // namespace

void file_entry_init(file_entry& e)
{
    str_clear(e.name);
    e.is_directory = false;
    e.size = 0;
}

void file_entry_copy(file_entry& dst, const file_entry& src)
{
    dst.name = src.name;
    dst.is_directory = src.is_directory;
    dst.size = src.size;
}

file_entry& file_entry_assign(file_entry& dst, const file_entry& src)
{
    if (&dst != &src)
        file_entry_copy(dst, src);
    return dst;
}

void file_entry_destroy(file_entry& e)
{
    e.size = 0;
    e.is_directory = false;
    cleanup(e.name);
}

namespace {

// read_file's body for an open descriptor, which it closes; shown is the
// path its lines name, made only when one is logged.
template <class Shown>
str read_open_file(int fd, Shown&& shown, bool quiet)
{
    str content;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (!quiet)
            log_path_line("Could not fstat %s", shown());
        close(fd);
        return content;
    }
    if (st.st_size > MAX_CONTENT) {
        log_too_large(shown());
        close(fd);
        return content;
    }
    if (st.st_size > 0) {
        int64_t size = st.st_size;
        char* p = writable(content, static_cast<int>(size));
        int64_t got = read_fully(fd, p, size);
        if (got <= 0)
            str_clear(content);
        else if (got < size)
            content = str_left(content, static_cast<int>(got));
    } else if (!read_pieces(fd, content)) {
        log_too_large(shown());
        str_clear(content);
    }
    close(fd);
    return content;
}

} // namespace

str read_file(const str& path, bool quiet)
{
    if (string_is_empty(path))
        return str();
    str np = normalize_path(path);
    str tp = terminated(np);
    int fd = open_for_reading(tp);
    if (fd < 0)
        return str();
    return read_open_file(fd, [&]() { return np; }, quiet);
}

str read_file_at(int directory_fd, const str& directory, const char* name, bool quiet)
{
    if (directory_fd < 0 || name == nullptr || name[0] == 0)
        return str();
    int fd = openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return str();
    auto shown = [&]() {
        str path = directory;
        append(path, slash_str);
        append_cstr(path, name);
        return normalize_path(path);
    };
    return read_open_file(fd, shown, quiet);
}

str read_open_descriptor(int fd, const str& path, bool quiet)
{
    if (fd < 0)
        return str();
    return read_open_file(fd, [&]() { return path; }, quiet);
}

// The real paths of directory and of name in it: whether the second lies
// below the first.
static bool real_path_beneath(const char* directory, const char* name)
{
    char root[PATH_MAX];
    char real[PATH_MAX];
    str joined = str_from_cstr(directory);
    append(joined, slash_str);
    append_cstr(joined, name);
    append(joined, nul_byte_str);
    if (realpath(directory, root) == nullptr || realpath(c_str(joined), real) == nullptr)
        return false;
    size_t n = strlen(root);
    return strncmp(real, root, n) == 0 && real[n] == '/';
}

int open_beneath(int directory_fd, const char* directory, const char* name)
{
    if (directory_fd < 0 || name == nullptr || name[0] == 0 || name[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    open_how how = {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, directory_fd, name, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);
    if (!real_path_beneath(directory, name)) {
        if (errno != ENOENT)
            errno = EXDEV;
        return -1;
    }
    return openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int open_beneath_folder(const char* folder, const str& name)
{
    int directory = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return -1;
    str terminated_name = name;
    append(terminated_name, nul_byte_str);
    int fd = open_beneath(directory, folder, str_peek(terminated_name));
    int saved = errno;
    close(directory);
    errno = saved;
    return fd;
}

bool read_file_part(const str& path, int32_t offset, int32_t maximum, int32_t& total,
                    int64_t& mtime, str& content)
{
    str_clear(content);
    if (string_is_empty(path))
        return false;
    str np = normalize_path(path);
    str tp = terminated(np);
    int fd = open_for_reading(tp);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    if (st.st_size > MAX_CONTENT) {
        log_too_large(np);
        close(fd);
        return false;
    }
    if (offset < 0)
        offset = 0;
    mtime = st.st_mtime;
    if (st.st_size > 0) {
        total = static_cast<int32_t>(st.st_size);
        int64_t length = static_cast<int64_t>(total) - offset;
        if (maximum < length)
            length = maximum;
        if (length > 0) {
            if (offset == 0 || lseek(fd, offset, SEEK_SET) == offset) {
                char* p = writable(content, static_cast<int>(length));
                if (read_fully(fd, p, length) < length)
                    str_clear(content);
            }
        }
    } else {
        str whole;
        if (!read_pieces(fd, whole)) {
            log_too_large(np);
            close(fd);
            return false;
        }
        total = string_length(whole);
        int64_t length = static_cast<int64_t>(total) - offset;
        if (maximum < length)
            length = maximum;
        if (length > 0)
            content = substr(whole, offset, static_cast<int>(length));
    }
    close(fd);
    return true;
}

bool file_exists(const str& path)
{
    struct stat st;
    return status_of(path, st) && st.st_size != 0;
}

int64_t file_size(const str& path)
{
    struct stat st;
    return status_of(path, st) ? static_cast<int64_t>(st.st_size) : 0;
}

int64_t file_mtime(const str& path)
{
    struct stat st;
    return status_of(path, st) ? static_cast<int64_t>(st.st_mtime) : 0;
}

bool is_directory(const str& path)
{
    struct stat st;
    return status_of(path, st) && S_ISDIR(st.st_mode);
}

void make_dirs(const str& path)
{
    make_dirs_normalized(normalize_path(path));
}

bool write_file(const str& content, const str& path)
{
    return write_file_synced(content, path, FILE_SYNC_DATA);
}

bool write_file_synced(const str& content, const str& path, file_sync sync)
{
    return replace_file(content, path, nullptr, sync);
}

bool write_file_via(const str& content, const str& path, const str& temporary_directory,
                    file_sync sync)
{
    return replace_file(content, path, &temporary_directory, sync);
}

bool write_new_file_synced(const str& content, const str& path, file_sync sync)
{
    str np = normalize_path(path);
    int length = string_length(np);
    if (length == 0 || string_char_at(np, length - 1) == '/')
        return replace_file(content, path, nullptr, sync);
    str tp = terminated(np);
    // O_EXCL never follows a link nor opens a device, so anything already
    // at the path goes the replacing way.
    int fd = open(c_str(tp), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return replace_file(content, path, nullptr, sync);
    if (!write_and_close(fd, content, sync != FILE_SYNC_NONE)) {
        log_path_line("Could not write %s", np);
        unlink(c_str(tp));
        return false;
    }
    if (sync == FILE_SYNC_DIRECTORY)
        sync_directory_of(np);
    return true;
}

bool write_created_file_synced(const str& content, const str& path, file_sync sync)
{
    str np = normalize_path(path);
    int length = string_length(np);
    int slash = find_last(np, str_from_cstr("/"));
    if (length == 0 || string_char_at(np, length - 1) == '/')
        return replace_file(content, path, nullptr, sync);
    str directory = slash < 0 ? str_from_cstr(".") : slash == 0 ? str_from_cstr("/") : str_left(np, slash);
    int fd = open(c_str(terminated(directory)), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return replace_file(content, path, nullptr, sync);
    bool whole = write_fully(fd, str_peek(content), string_length(content)) &&
                 (sync == FILE_SYNC_NONE || counted_fsync(fd) == 0);
    char link_path[64];
    snprintf(link_path, sizeof link_path, "/proc/self/fd/%d", fd);
    // linkat never replaces a name: an existing file stays as it was.
    bool linked = whole && linkat(AT_FDCWD, link_path, AT_FDCWD, c_str(terminated(np)),
                                  AT_SYMLINK_FOLLOW) == 0;
    close(fd);
    if (linked) {
        if (sync == FILE_SYNC_DIRECTORY)
            sync_directory_of(np);
        return true;
    }
    // The path exists, the file system refused the link or the bytes did
    // not fit: the replacing way, which reports what cannot be written.
    return replace_file(content, path, nullptr, sync);
}

namespace {

// With staged, the temporary file is written unsynced and left for
// finish_staged_file: its name and the final target go there.
bool replace_file(const str& content, const str& path, const str* temporary_directory,
                  file_sync sync, staged_file* staged)
{
    str np = normalize_path(path);
    int length = string_length(np);
    if (length == 0 || string_char_at(np, length - 1) == '/') {
        log_path_line("Could not open %s for writing", np);
        return false;
    }
    make_dirs_normalized(np);
    str tp = terminated(np);

    // Where the bytes finally go: the path itself, or a link's target.
    str target = np;
    struct stat old;
    bool have_old = lstat(c_str(tp), &old) == 0;
    if (have_old && S_ISLNK(old.st_mode)) {
        char* resolved = realpath(c_str(tp), nullptr);
        if (resolved != nullptr) {
            target = str_from_cstr(resolved);
            free(resolved);
            str tt = terminated(target);
            have_old = lstat(c_str(tt), &old) == 0;
        } else {
            // A dangling link is replaced by the new file.
            have_old = false;
        }
    }
    if (have_old && !S_ISREG(old.st_mode))
        return write_in_place(content, np, terminated(target));

    // The temporary file lives beside the target, so the rename stays on
    // one file system and replaces the old file in one step; a caller that
    // names another directory vouches for its file system.
    int slash = find_last(target, slash_str);
    str directory = slash >= 0 ? str_left(target, slash + 1) : empty_str;
    str base = slash >= 0 ? substr_from(target, slash + 1) : target;
    if (temporary_directory != nullptr) {
        directory = normalize_path(*temporary_directory);
        if (string_is_empty(directory))
            directory = dot_str;
        if (string_char_at(directory, string_length(directory) - 1) != '/')
            append(directory, slash_str);
    }
    // Room for the suffix within the system's 255-byte name limit.
    if (string_length(base) > 200)
        base = str_left(base, 200);
    str temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temporary = empty_str;
        str_format4(temporary, "%s.%s.tmp%u_%u", format_arg_string(directory),
                    format_arg_string(base), format_arg_unsigned(static_cast<uint32_t>(getpid())),
                    format_arg_unsigned(temporary_serial.fetch_add(1)));
        str tt = terminated(temporary);
        fd = open(c_str(tt), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        log_path_line("Could not open %s for writing", np);
        return false;
    }
    if (have_old)
        fchmod(fd, old.st_mode & 07777); // the replaced file's mode carries over
    str tt = terminated(temporary);
    bool ok = write_and_close(fd, content, staged == nullptr && sync != FILE_SYNC_NONE);
    if (staged != nullptr) {
        if (!ok) {
            log_path_line("Could not write %s", np);
            unlink(c_str(tt));
            return false;
        }
        staged->temporary = temporary;
        staged->target = target;
        return true;
    }
    str final_target = terminated(target);
    if (ok && rename(c_str(tt), c_str(final_target)) != 0)
        ok = false;
    if (!ok) {
        log_path_line("Could not write %s", np);
        unlink(c_str(tt));
        return false;
    }
    // The new content is in place either way; a failed directory sync only
    // means the rename may not survive a power loss, which no caller can mend.
    if (sync == FILE_SYNC_DIRECTORY)
        sync_directory_of(target);
    return true;
}

} // namespace

bool stage_file(const str& content, const str& path, staged_file& staged)
{
    staged = staged_file{};
    return replace_file(content, path, nullptr, FILE_SYNC_NONE, &staged);
}

bool finish_staged_file(const staged_file& staged)
{
    // Written in place (a device, a FIFO): nothing to rename.
    if (string_is_empty(staged.temporary))
        return true;
    str tt = terminated(staged.temporary);
    if (rename(c_str(tt), c_str(terminated(staged.target))) == 0)
        return true;
    log_path_line("Could not write %s", staged.target);
    unlink(c_str(tt));
    return false;
}

bool sync_directory_of(const str& path)
{
    int slash = find_last(path, slash_str);
    str directory = slash > 0 ? str_left(path, slash) : slash == 0 ? slash_str : dot_str;
    if (contains_char(directory, 0))
        return false;
    str td = terminated(directory);
    int fd = open(c_str(td), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = counted_fsync(fd) == 0;
    close(fd);
    return ok;
}

bool sync_file_system_of(const str& path)
{
    if (string_is_empty(path) || contains_char(path, 0))
        return false;
    str tp = terminated(path);
    int fd = open(c_str(tp), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    fsyncs.fetch_add(1, std::memory_order_relaxed);
    bool ok = syncfs(fd) == 0;
    close(fd);
    return ok;
}

uint64_t file_sync_count() { return fsyncs.load(std::memory_order_relaxed); }

bool append_file(const str& content, const str& path)
{
    str np = normalize_path(path);
    make_dirs_normalized(np);
    str tp = terminated(np);
    int fd = open(c_str(tp), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        log_path_line("Could not open %s for writing", np);
        return false;
    }
    if (!write_and_close(fd, content, false)) {
        log_path_line("Could not write %s", np);
        return false;
    }
    return true;
}

void list_directory(std::vector<file_entry>& entries, const str& directory)
{
    str dir = normalize_path(directory);
    if (string_length(dir) > 1 && string_char_at(dir, string_length(dir) - 1) == '/')
        dir = str_left(dir, string_length(dir) - 1);
    str td = terminated(dir);
    DIR* d = opendir(c_str(td));
    if (d == nullptr)
        return;
    // "/" lists as "/" + "/" + name, which the system reads as "/name".
    str prefix = dir;
    append(prefix, slash_str);
    while (struct dirent* de = readdir(d)) {
        const char* name = de->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        file_entry e;
        file_entry_init(e);
        e.name = str_from_cstr(name);
        str full = prefix;
        append(full, e.name);
        str tf = terminated(full);
        struct stat st;
        if (lstat(c_str(tf), &st) == 0) {
            e.is_directory = S_ISDIR(st.st_mode);
            e.size = static_cast<uint64_t>(st.st_size);
            if (S_ISLNK(st.st_mode)) {
                // 255 bytes of target and the NUL; a longer target is not followed.
                char link[256];
                ssize_t n = readlink(c_str(tf), link, sizeof(link) - 1);
                if (n >= 0 && n <= st.st_size && st.st_size < static_cast<off_t>(sizeof(link))) {
                    str target = str_from_bytes(link, n);
                    if (n == 0 || link[0] != '/')
                        target = prefix + target;
                    str tt = terminated(target);
                    struct stat ts;
                    if (lstat(c_str(tt), &ts) == 0) {
                        e.is_directory = S_ISDIR(ts.st_mode);
                        e.size = static_cast<uint64_t>(ts.st_size);
                    }
                }
            }
        }
        entries.push_back(e);
        file_entry_destroy(e);
    }
    closedir(d);
}

bool remove_file(const str& path, bool quiet)
{
    bool ok = false;
    if (!contains_char(path, 0)) {
        str tp = terminated(path);
        ok = unlink(c_str(tp)) == 0;
    }
    if (!ok && !quiet)
        log_path_line("Cannot remove file %s", path);
    return ok;
}

void rename_file(const str& from, const str& to)
{
    bool ok = false;
    if (!contains_char(from, 0) && !contains_char(to, 0)) {
        str tf = terminated(from);
        str tt = terminated(to);
        ok = rename(c_str(tf), c_str(tt)) == 0;
    }
    if (!ok && log_enabled(LOG_GENERAL, 1)) {
        str line;
        str_format2(line, "Cannot rename file %s to %s", format_arg_string(from),
                    format_arg_string(to));
        log_add_message_global(LOG_GENERAL, 1, 0, line, empty_str);
    }
}

namespace {

// Clears the open directory fd (which it closes). Entries are handled by
// descriptor, never by path: a sub-directory is opened with O_NOFOLLOW, so
// a symbolic link (to a directory or anything else) is unlinked as a file
// and what it points to is never touched, even when the link is swapped
// in while the walk runs.
void clear_directory_fd(int fd)
{
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return;
    }
    while (struct dirent* de = readdir(d)) {
        const char* name = de->d_name;
        bool is_dir = de->d_type == DT_DIR;
        if (de->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        if (is_dir) {
            // Hidden sub-directories ("." and ".." among them) stay whole.
            if (name[0] == '.')
                continue;
            int sub = openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                clear_directory_fd(sub);
            continue;
        }
        unlinkat(dirfd(d), name, 0);
    }
    closedir(d);
}

} // namespace

void remove_directory_tree(const str& directory)
{
    str dir = normalize_path(directory);
    if (string_is_empty(dir))
        return;
    str td = terminated(dir);
    // The directory named by the caller may itself be a link (a table kept
    // on another disk); only what lies below it is never followed.
    int fd = open(c_str(td), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        clear_directory_fd(fd);
}
