// The request queue, the WAV cache and the worker thread's jobs.
//
// A request R at the queue front moves so:
//   queued --fd_audio_prepare--> completed            (no file work: a hit, a
//                                                       close, a flush, a refusal)
//   queued --fd_audio_prepare--> in progress, job started
//   in progress --job done, fd_audio_prepare--> next block job (a read) | completed
// next_request completes the front and serves the next request at once.
#include "media/audio/audio_worker.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/format.h"
#include "media/audio/wav_file.h"
#include "media/srv/srv_messages.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/timer.h"
#include "runtime/trace_mutex.h"

std::deque<audio_file_request> audio_request_queue;
std::map<str, wav_cache_entry> wav_cache;
file_job audio_job;
int64_t (*audio_clock)() = clock_now_ns;

// --- queueing -------------------------------------------------------------------

static void queue_request(audio_file_request&& r) { audio_request_queue.push_back(std::move(r)); }

void read_open(const str& name, bool keep_long)
{
    mutex_must_own(srv_run_mutex, "read_open", 1);
    audio_file_request r;
    r.type = request_read;
    r.name = name;
    r.flag = keep_long ? 1 : 0;
    queue_request(std::move(r));
}

void read_close(const str& name)
{
    mutex_must_own(srv_run_mutex, "read_close", 1);
    audio_file_request r;
    r.type = request_close;
    r.name = name;
    queue_request(std::move(r));
}

void append_something(const str& tag, const str& name, const str& data, int format, bool create,
                      bool final, int total)
{
    mutex_must_own(srv_run_mutex, "append_something", 1);
    audio_file_request r;
    r.type = request_append;
    r.tag = tag;
    r.name = name;
    r.data = data;
    r.format_code = static_cast<uint32_t>(format);
    r.create = create ? 1 : 0;
    r.flag = final ? 1 : 0;
    r.total = static_cast<uint32_t>(total);
    queue_request(std::move(r));
}

void delete_something(const str& name, bool cache_only)
{
    mutex_must_own(srv_run_mutex, "delete_something", 1);
    audio_file_request r;
    r.type = request_delete;
    r.name = name;
    r.cache_only = cache_only ? 1 : 0;
    queue_request(std::move(r));
}

void audio_flush(const str& name)
{
    mutex_must_own(srv_run_mutex, "audio_flush", 1);
    audio_file_request r;
    r.type = request_flush;
    r.name = name;
    queue_request(std::move(r));
}

void rename_something(const str& old_name, const str& new_name, const char* site)
{
    mutex_must_own(srv_run_mutex, site, 1);
    audio_file_request r;
    r.type = request_rename;
    r.name = old_name;
    r.data = new_name;
    r.report = 0;
    // The control side stores the name it is told: tell it the final one.
    for (auto it = audio_request_queue.rbegin(); it != audio_request_queue.rend(); ++it) {
        if (it->type == request_append && it->flag && equals(it->name, old_name)) {
            r.tag = it->tag;
            r.report = it->report;
            it->report = 0;
            break;
        }
    }
    queue_request(std::move(r));
}

// --- serving the front ------------------------------------------------------------

namespace {

enum path_result { PATH_OK, PATH_TOO_LONG, PATH_REFUSED };

// The worker's form of a name: backslashes as slashes, NUL-terminated in
// out (capacity bytes).
path_result build_path(const str& name, char* out, int capacity)
{
    str path = normalize_path(name);
    int n = string_length(path);
    if (n > capacity - 1)
        return PATH_TOO_LONG;
    if (!audio_path_is_safe(path))
        return PATH_REFUSED;
    std::memcpy(out, str_peek(path), static_cast<size_t>(n));
    out[n] = 0;
    return PATH_OK;
}

void start_file_job(int job)
{
    audio_job.job = job;
    audio_job.busy.store(true, std::memory_order_release);
    event_signal(audio_job.wakeup);
}

void drop_from_cache(const str& name) { wav_cache.erase(name); }

void log_media(int level, const char* format, const str& name)
{
    if (!log_enabled(LOG_MEDIA, level))
        return;
    str line;
    str_format1(line, format, format_arg_string(name));
    log_add_message_global(LOG_MEDIA, level, 0, line, empty_str);
}

void add_cache_entry(const audio_file_request& r, const str& image)
{
    wav_cache_entry& e = wav_cache[r.name];
    e.usage = 1;
    e.lifetime = r.flag ? 3600 : 60;
    e.expiry = audio_clock() + seconds_to_ns(e.lifetime);
    e.image = image;
}

// Entries age out only here, when some file is closed.
void sweep_cache()
{
    int64_t now = audio_clock();
    std::vector<str> expired;
    for (const auto& [name, e] : wav_cache) {
        if (e.usage == 0 && (e.expiry == 0 || e.expiry < now)) {
            log_media(8, "Media: Dropping %s from cache", name);
            expired.push_back(name);
        }
    }
    for (const str& name : expired)
        wav_cache.erase(name);
}

// Each returns true when it completed the request, false when a job runs.
bool serve_read(audio_file_request& r)
{
    auto it = wav_cache.find(r.name);
    if (it != wav_cache.end()) {
        it->second.usage++;
        it->second.expiry = audio_clock() + seconds_to_ns(it->second.lifetime);
        return true;
    }
    if (!r.in_progress) {
        r.in_progress = 1;
        audio_job.read_image = str();
        path_result p = build_path(r.name, audio_job.path, FILE_JOB_PATH_SIZE);
        if (p == PATH_TOO_LONG)
            return true;
        if (p == PATH_REFUSED) {
            // As a file that cannot be read: its sources end at once.
            log_refused_path(r.name, "reading");
            add_cache_entry(r, str());
            return true;
        }
        start_file_job(job_open_read);
        return false;
    }
    if (audio_job.length > 0)
        append_bytes(audio_job.read_image, audio_job.buffer, audio_job.length);
    if (audio_job.length >= FILE_JOB_BUFFER_SIZE) {
        start_file_job(job_read_next);
        return false;
    }
    add_cache_entry(r, audio_job.read_image);
    audio_job.read_image = str();
    return true;
}

bool serve_close(const audio_file_request& r)
{
    auto it = wav_cache.find(r.name);
    if (it != wav_cache.end())
        it->second.usage--;
    else
        log_media(5, "Media: File %s not found in the cache for closing", r.name);
    sweep_cache();
    return true;
}

bool serve_append(audio_file_request& r)
{
    drop_from_cache(r.name);
    if (r.in_progress) {
        // Sent whether or not the write succeeded: the writer waits for it.
        if (r.flag && r.report)
            post_recording_file(r.tag, r.name);
        return true;
    }
    path_result p = build_path(r.name, audio_job.path, FILE_JOB_PATH_SIZE);
    if (p == PATH_TOO_LONG || string_length(r.data) > FILE_JOB_BUFFER_SIZE) {
        if (log_enabled(LOG_MEDIA, 4)) {
            str line;
            str_format2(line, "Media: Append request for file %s failed because it cannot send %d bytes",
                        format_arg_string(r.name), format_arg_int(string_length(r.data)));
            log_add_message_global(LOG_MEDIA, 4, 0, line, empty_str);
        }
        return true;
    }
    if (p == PATH_REFUSED) {
        log_refused_path(r.name, "writing");
        if (r.flag && r.report)
            post_recording_file(r.tag, r.name);
        return true;
    }
    int n = string_length(r.data);
    if (n > 0)
        std::memcpy(audio_job.buffer, str_peek(r.data), static_cast<size_t>(n));
    audio_job.length = n;
    audio_job.create = r.create;
    audio_job.final = r.flag;
    audio_job.total = r.total;
    audio_job.format_code = r.format_code;
    r.in_progress = 1;
    start_file_job(job_write);
    return false;
}

bool serve_delete(audio_file_request& r)
{
    if (r.cache_only) {
        drop_from_cache(r.name);
        return true;
    }
    if (r.in_progress)
        return true;
    drop_from_cache(r.name);
    path_result p = build_path(r.name, audio_job.path, FILE_JOB_PATH_SIZE);
    if (p == PATH_REFUSED)
        log_refused_path(r.name, "deleting");
    if (p != PATH_OK)
        return true;
    r.in_progress = 1;
    start_file_job(job_unlink);
    return false;
}

bool serve_rename(audio_file_request& r)
{
    if (r.in_progress) {
        if (r.report)
            post_recording_file(r.tag, audio_job.length == 0 ? r.data : r.name);
        return true;
    }
    drop_from_cache(r.name);
    path_result from = build_path(r.name, audio_job.path, FILE_JOB_PATH_SIZE);
    path_result to = build_path(r.data, audio_job.buffer, FILE_JOB_BUFFER_SIZE);
    if (from == PATH_REFUSED || to == PATH_REFUSED)
        log_refused_path(from == PATH_REFUSED ? r.name : r.data, "renaming");
    if (from != PATH_OK || to != PATH_OK) {
        if (r.report)
            post_recording_file(r.tag, r.name);
        return true;
    }
    r.in_progress = 1;
    start_file_job(job_rename);
    return false;
}

// True when the front request was completed.
bool serve_front()
{
    audio_file_request& r = audio_request_queue.front();
    switch (r.type) {
    case request_read:
        return serve_read(r);
    case request_close:
        return serve_close(r);
    case request_append:
        return serve_append(r);
    case request_delete:
        return serve_delete(r);
    case request_rename:
        return serve_rename(r);
    case request_flush:
        drop_from_cache(r.name);
        return true;
    default:
        return true; // not ours: dropped
    }
}

void complete_front()
{
    audio_request_queue.pop_front();
    audio_job.job = job_none;
    audio_job.busy.store(false, std::memory_order_release);
}

} // namespace

// A loop rather than next_request calling back here: a long run of
// work-free requests (closes after a conference) must not grow the stack.
void fd_audio_prepare()
{
    mutex_must_own(srv_run_mutex, "fd_audio_prepare", 1);
    while (!audio_request_queue.empty() && !audio_job.busy.load(std::memory_order_acquire)) {
        if (!serve_front())
            return;
        complete_front();
    }
}

bool audio_worker_idle()
{
    return audio_request_queue.empty() && !audio_job.busy.load(std::memory_order_acquire);
}

void next_request()
{
    mutex_must_own(srv_run_mutex, "next_request", 1);
    if (audio_request_queue.empty())
        return;
    complete_front();
    fd_audio_prepare();
}

// --- the worker ---------------------------------------------------------------------

namespace {

void close_job_file()
{
    if (audio_job.descriptor >= 0)
        close(audio_job.descriptor);
    audio_job.descriptor = -1;
}

// Reads until the buffer is full or the file ends: a pipe or a slow file
// may hand out less than asked before its end.
int32_t read_block(int fd, char* buffer, int size)
{
    int32_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<int32_t>(n);
    }
    return got;
}

void read_job()
{
    if (audio_job.descriptor < 0) {
        audio_job.length = 0;
        return;
    }
    int32_t n = read_block(audio_job.descriptor, audio_job.buffer, FILE_JOB_BUFFER_SIZE);
    if (n < 0) {
        audio_job.length = 0;
        close_job_file();
        return;
    }
    audio_job.length = n;
    if (n < FILE_JOB_BUFFER_SIZE)
        close_job_file();
}

void write_all(int fd, const void* bytes, size_t n)
{
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// A recording continued in a file an earlier final append finished with
// an odd data size carries the pad byte after its data: drop it, or the
// new data would follow a stray byte.
void drop_pad_byte(int fd, int header_size)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < header_size)
        return;
    uint8_t field[4];
    if (pread(fd, field, 4, header_size - 4) != 4)
        return;
    int64_t stored = field[0] | field[1] << 8 | field[2] << 16 | static_cast<int64_t>(field[3]) << 24;
    if ((stored & 1) && st.st_size - header_size == stored + 1)
        (void)ftruncate(fd, st.st_size - 1);
}

void write_job()
{
    int format = static_cast<int>(audio_job.format_code);
    int header_size = wav_header_size(format);
    uint8_t header[WAV_GSM_HEADER_SIZE];
    if (audio_job.create) {
        for (char* p = audio_job.path + 1; *p != 0; p++) {
            if (*p != '/')
                continue;
            *p = 0;
            mkdir(audio_job.path, 0750); // an existing one is fine
            *p = '/';
        }
        audio_job.descriptor = open(audio_job.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (audio_job.descriptor >= 0 && header_size > 0)
            write_all(audio_job.descriptor, header, static_cast<size_t>(wav_header_bytes(format, 0, false, header)));
    } else {
        audio_job.descriptor = open(audio_job.path, O_RDWR | O_CLOEXEC);
        if (audio_job.descriptor >= 0) {
            if (header_size > 0)
                drop_pad_byte(audio_job.descriptor, header_size);
            lseek(audio_job.descriptor, 0, SEEK_END);
        }
    }
    if (audio_job.descriptor < 0)
        return;
    if (audio_job.length != 0)
        write_all(audio_job.descriptor, audio_job.buffer, static_cast<size_t>(audio_job.length));
    if (!audio_job.final && header_size > 0) {
        // Sizes as far as written, so a file left by a crash before the
        // final append still plays what it holds; the final append pads.
        struct stat st;
        if (fstat(audio_job.descriptor, &st) == 0 && st.st_size >= header_size) {
            int n = wav_header_bytes(format, static_cast<uint32_t>(st.st_size - header_size), true, header);
            if (pwrite(audio_job.descriptor, header, static_cast<size_t>(n), 0) != n) {
                // the final append writes the header again
            }
        }
    }
    if (audio_job.final && header_size > 0) {
        // The header covers the whole data chunk, also when the recording
        // was continued in an existing file (total counts only this run).
        uint32_t data = audio_job.total;
        struct stat st;
        if (fstat(audio_job.descriptor, &st) == 0 && st.st_size >= header_size)
            data = static_cast<uint32_t>(st.st_size - header_size);
        if (data & 1) {
            uint8_t zero = 0;
            lseek(audio_job.descriptor, 0, SEEK_END);
            write_all(audio_job.descriptor, &zero, 1);
        }
        int n = wav_header_bytes(format, data, true, header);
        if (lseek(audio_job.descriptor, 0, SEEK_SET) == 0)
            write_all(audio_job.descriptor, header, static_cast<size_t>(n));
    }
    close_job_file();
}

} // namespace

void run_file_job()
{
    if (!audio_job.busy.load(std::memory_order_acquire))
        return;
    switch (audio_job.job) {
    case job_open_read:
        close_job_file();
        audio_job.descriptor = open(audio_job.path, O_RDONLY | O_CLOEXEC);
        read_job();
        break;
    case job_read_next:
        read_job();
        break;
    case job_write:
        write_job();
        break;
    case job_unlink:
        unlink(audio_job.path);
        break;
    case job_rename:
        // length tells the server side how it went: 0 done, -1 failed.
        audio_job.length = rename(audio_job.path, audio_job.buffer) == 0 ? 0 : -1;
        break;
    default:
        break;
    }
    audio_job.busy.store(false, std::memory_order_release);
}

void audio_file_thread(void*)
{
    for (;;) {
        // A lost signal costs at most this wait.
        event_wait_timeout(audio_job.wakeup, 10000);
        run_file_job();
    }
}

// --- statistics --------------------------------------------------------------------

str get_audio_stat()
{
    mutex_lock(srv_run_mutex, "get_audio_stat", 1);
    int n = static_cast<int>(wav_cache.size());
    mutex_unlock(srv_run_mutex, "get_audio_stat", 2);
    str out;
    str_format1(out, "WAV cache: %d", format_arg_int(n));
    return out;
}

str get_cache_filenames()
{
    std::vector<str> objects;
    mutex_lock(srv_run_mutex, "get_cache_filenames", 1);
    int64_t now = audio_clock();
    for (const auto& [name, e] : wav_cache) {
        int64_t seconds = e.expiry == 0 || e.expiry <= now ? 0 : ns_to_seconds(e.expiry - now);
        str object;
        str_format4(object, "{\"name\":%j,\"usage\":%j,\"duration\":%j,\"size\":%j}",
                    format_arg_string(name), format_arg_int(e.usage),
                    format_arg_long_as_int(seconds), format_arg_int(string_length(e.image)));
        objects.push_back(object);
    }
    mutex_unlock(srv_run_mutex, "get_cache_filenames", 2);
    str inside;
    for (size_t i = 0; i < objects.size(); i++) {
        if (i > 0)
            append_char(inside, ',');
        append(inside, objects[i]);
    }
    str out;
    str_format1(out, "[%s]", format_arg_string(inside));
    return out;
}

void audio_worker_reset()
{
    audio_request_queue.clear();
    wav_cache.clear();
    audio_job.read_image = str();
    audio_job.job = job_none;
    audio_job.length = 0;
    if (audio_job.descriptor >= 0)
        close(audio_job.descriptor);
    audio_job.descriptor = -1;
    audio_job.busy.store(false, std::memory_order_release);
}
