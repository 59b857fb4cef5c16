// The audio file worker and the WAV cache. Every blocking file call of the
// server side runs on one worker thread: the server side queues requests
// (under srv_run_mutex), the media thread advances the queue front once a
// pass (fd_audio_prepare) and hands the worker one job at a time through
// the file_job area, and a file read stays in memory, shared by every
// source that plays it, until it ages out.
//
// Hand-over: the server side fills file_job only while busy is false, then
// sets busy (release); the worker reads busy (acquire), does the job,
// stores length and descriptor, clears busy (release). The worker never
// takes srv_run_mutex and never touches the queue or the cache, and the
// media thread never waits for the disk: a read of many blocks costs one
// fd_audio_prepare step per block while the requests behind it wait.
//
// Names become paths through normalize_path only; an absolute name or one
// with a ".." component is refused where the path is built (a refused read
// caches an empty image, a refused append, delete or rename is logged and
// completed, and a final append still reports the file as written).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include "core/str.h"

enum audio_request_type : uint32_t {
    request_read = 0,
    request_close = 1,
    request_append = 2,
    request_delete = 3,
    request_rename = 4,
    request_flush = 5,
};

struct audio_file_request {
    uint32_t type = 0;
    str name;               // as given, relative to the working directory; the cache key
    str data;               // append: the bytes; rename: the new name
    uint32_t format_code = 0; // append: 49, 7, 1, 2, or 0 for no WAV header
    uint32_t total = 0;     // append: data bytes handed over for the file so far
    uint8_t create = 0;     // append: create (truncate) and write the header
    uint8_t flag = 0;       // read: keep long; append: final
    uint8_t cache_only = 0; // delete: only drop the cache entry
    uint8_t report = 1;     // final append, rename: post the file-written message when done
    str tag;                // append: passed on in the file-written message
    uint8_t in_progress = 0;
};

struct wav_cache_entry {
    int32_t usage = 0;    // opens minus closes; not clamped, below 0 never swept
    int32_t lifetime = 0; // seconds, 3600 or 60
    int64_t expiry = 0;   // monotonic ns; 0 unset
    str image;            // the whole file; readers share its bytes
};

constexpr int FILE_JOB_PATH_SIZE = 4096;
constexpr int FILE_JOB_BUFFER_SIZE = 131072;

enum file_job_type {
    job_none = 0,
    job_open_read = 1,
    job_read_next = 2,
    job_write = 3,
    job_unlink = 4,
    job_rename = 5,
};

struct file_job {
    std::atomic<bool> busy{ false };
    int job = job_none;
    char path[FILE_JOB_PATH_SIZE];
    char buffer[FILE_JOB_BUFFER_SIZE];
    int32_t length = 0;
    uint8_t create = 0;
    uint8_t final = 0;
    uint32_t total = 0;
    uint32_t format_code = 0;
    int descriptor = -1;
    str read_image;  // server side only: the blocks read so far
    int wakeup = 0;  // the worker's event
};

extern std::deque<audio_file_request> audio_request_queue;
extern std::map<str, wav_cache_entry> wav_cache;
extern file_job audio_job;

// The clock of the cache (monotonic ns); tests put their own.
extern int64_t (*audio_clock)();

// Queueing, srv_run_mutex held; nothing happens until the queue reaches them.
void read_open(const str& name, bool keep_long);
void read_close(const str& name);
void append_something(const str& tag, const str& name, const str& data, int format, bool create,
                      bool final, int total);
void delete_something(const str& name, bool cache_only);
void audio_flush(const str& name);
// The rename of a finished recording whose final append is queued last for
// old_name: that append posts no file-written message, the rename posts it
// under the name the file then has (the new one, the old one when the
// rename was refused or failed). site is the caller's name.
void rename_something(const str& old_name, const str& new_name, const char* site);

// Serves the queue front: completes every request that needs no file work
// and starts at most one job. srv_run_mutex held; never blocks.
void fd_audio_prepare();
// Nothing queued and no job running: every queued write is on disk.
// srv_run_mutex held.
bool audio_worker_idle();
// Completes the front request and serves the next one.
void next_request();
// The worker's body; never returns.
void audio_file_thread(void* argument);
// Runs the handed-over job when busy is set (the worker's step; tests call
// it in place of the thread). Blocking file calls.
void run_file_job();

// "WAV cache: %d" and the cache as a JSON array; each takes srv_run_mutex.
str get_audio_stat();
str get_cache_filenames();

// Empties the queue and the cache and closes the job file (tests).
void audio_worker_reset();
