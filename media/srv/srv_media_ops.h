// Call-port operations that the media, dialog and recording commands
// share. Server side, under srv_run_mutex; the port is in use.
#pragma once
#include <vector>
#include "core/records.h"
#include "core/str.h"

// Replaces what the port plays by the blank-separated list (empty stops
// playing); nothing when the text is the one playing already.
void set_play_spec(int port, const str& text, bool keep_long);
// Replaces the port's music on hold: a file, "rtp:port:codec", or empty
// for none; mode "", "begin" or "last".
void set_moh_source(int port, const str& text, const str& mode);
// peer_port: the one connected port, or -1 with none or several.
void update_peer_port(int port);
// The copy behind WIRE_MOVE_IVR: what the source plays, its music on hold,
// conference and ring timer go on on the destination, whose connections
// are dropped.
void copy_play_state(int destination, int source);
// Empties the list, then pairs users[i] with passwords[i] while both have
// an entry.
void set_dialog_credentials(std::vector<str_pair>& credentials, const std::vector<str>& users,
                            const std::vector<str>& passwords);
// sip_state of the port and of its one connected port 200 or more.
bool reinvite_possible(int port);
// The new offer of a re-INVITE, sent to the leg the trunks choose.
void perform_reinvite(int port);
