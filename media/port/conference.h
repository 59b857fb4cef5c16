// The conference mixer: call ports that the control side gave one
// conference number hear each other. Every 20 ms the conference's clock
// makes two 10 ms frames: the sum of the next queued frame of every member
// plus the announcement playing into the conference; each member gets the
// sum without its own frame through its inbound stream slot (own number,
// kind 2), so its playback, music on hold and recording work as for any
// call. An adaptive gate per member keeps background noise and the echo of
// loud conference audio out of the sum.
//
// A conference exists from its first member's join to its last member's
// leave; its clock runs on the media timer queue while it has members. A
// member that leaves and joins again starts afresh.
//
// Everything under srv_run_mutex: mixing and member input on the media
// thread, joins, leaves and announcements on the server timer thread.
// Audio is internal linear, 160 bytes per 10 ms.
#pragma once
#include <cstdint>
#include <map>
#include "core/str.h"
#include "media/audio/audio_records.h"
#include "runtime/timer.h"

constexpr int CONFERENCE_RING = 8;
// At most this many frames wait per member: 60 ms of delay at worst.
constexpr int CONFERENCE_MAX_QUEUED = 6;
constexpr int64_t CONFERENCE_PERIOD_NS = 20000000;

struct conference_member {
    int32_t read_index = 0;  // 0..7
    int32_t write_index = 0; // 0..7
    str frames[CONFERENCE_RING];
    str current;             // this member's part of the mix being made; empty none
    int32_t envelope = 0;    // E: smoothed peak of the member's input
    int32_t output_level = 0; // O: smoothed peak of what the member hears
    int32_t threshold = 1024; // T: the gate's adaptive threshold
};

struct media_conference {
    uint32_t number = 0;
    timeout timer;             // media timer queue, conference_tick
    int64_t next_deadline = 0; // monotonic ns; 0 clock not started
    audio_source player;       // the announcement playing
    str queue;                 // announcements waiting, blank-separated
    uint8_t talk_restricted = 0; // only members with conference_may_talk are mixed
    std::map<int, conference_member> members; // by port number
};

// Every conference by number.
extern std::map<uint32_t, media_conference> conference_map;

int conference_member_queued(const conference_member& m);

// Moves the port into the conference (0: out of any); creates and removes
// conferences as their first member joins and last leaves. A join or
// leave re-arms the port's media time-out with setting 130, at least 10 s;
// the same number again changes nothing.
void set_port_conference(int port, uint32_t conference);
// Port numbers outside 0..1023: nothing. Adding a present member keeps it.
void conference_add_member(media_conference& c, int port);
void conference_remove_member(media_conference& c, int port);
// One 10 ms frame of a member's received audio; dropped when the gate
// rejects it or 6 frames wait already.
void conference_member_input(uint32_t conference, int port, const str& frame);
// Drops the member's queued frames and its levels (a key tone ended).
void conference_member_flush(uint32_t conference, int port);
// Plays the blank-separated files one after another, after any already
// playing or queued.
void queue_conference_announcement(uint32_t conference, const str& files);
bool conference_exists(uint32_t conference);
void set_conference_talk_restricted(uint32_t conference, bool on);
// Whether the port's received audio goes into its conference now.
bool conference_takes_input(int port);
// The clock's callback: two mixes, then the next deadline 20 ms on; a
// late clock restarts from now rather than catching up.
void conference_tick(int conference);
// One 10 ms frame for every member.
void conference_mix(media_conference& c);
// Every conference gone, clocks stopped (reset).
void clear_conferences();

// The gate's and the level's steps, exposed for their tables of values.
// True when the frame passes; E and T move.
bool conference_gate_passes(conference_member& m, const str& frame);
// O after the member was handed output.
void conference_update_output_level(conference_member& m, const str& output);

// A call port's seat in a conference.
struct conference_membership {
    uint32_t conference_id = 0; // the conference; 0 none
    uint8_t conference_may_talk = 0; // may talk in a conference that restricts talking
    uint8_t conference_listen_only = 0; // hears the conference, is not heard
};
