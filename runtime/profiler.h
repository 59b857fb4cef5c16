// Sampling profiler for the server side's media paths. Code marks named
// profile points by entering and leaving them; while profiling runs, a 10 ms
// timer on the process's processor time (SIGPROF) counts every point open at
// that instant, and stopping logs the ten points with the most samples.
//
// A point is a static id registered on first use:
//   static const int point = [] { int id; profile_point_name(id, "rtp_loop", "poll"); return id; }();
//   profile_scope scope;
//   profile_enter(scope, point);   // left by profile_leave or at the end of the block
#pragma once

// Registered points past this get id -1, which is entered and left harmlessly.
constexpr int PROFILE_POINT_CAPACITY = 512;
// Open points counted at once; deeper nesting is not recorded.
constexpr int PROFILE_STACK_DEPTH = 256;

// Remembers the point it entered and whether that pushed a stack slot, so
// leaving on any path pops exactly what was pushed. Not copyable.
struct profile_scope {
    int id = -1;
    bool pushed = false;

    profile_scope() = default;
    profile_scope(const profile_scope&) = delete;
    profile_scope& operator=(const profile_scope&) = delete;
    ~profile_scope();
};

// id := the next point number, with the name and a count of 0. Thread-safe;
// takes a lock, so call it once per point, not per use.
void profile_register(int& id, const char* name);
// As profile_register with the name "<function> <step>".
void profile_point_name(int& id, const char* function, const char* step);

// With profiling off each is one flag test. Server side (srv_run_mutex):
// pushes and pops of different threads must not interleave.
void profile_enter(profile_scope& scope, int id);
void profile_leave(profile_scope& scope);

// Clears the counts and starts the timer and its signal handler; nothing
// when already running. Logs "Start profiling".
void start_profiling();
// Stops the timer and logs "Profiling stats" with the top ten points as
// "%5d: %s" lines; nothing when not running. Counts stay until the next start.
void profiling_stats();

// The CPU sampler's switch: a media load (percent) above profiling_threshold
// and not above 100 starts profiling, any other load stops it with the report.
void profiling_on_media_load(int load_percent);

bool profiling_running();
int profile_point_count();
// Samples of a point since the last start; 0 for an unknown id.
int profile_samples(int id);
