// Recording metadata (RFC 7865, "application/rs-metadata+xml") of a call
// that a recording server receives: how a recording call fills the record
// and the exact text of the document that its INVITE carries. Server side,
// srv_run_mutex held for the port table.
#pragma once
#include <cstdint>
#include "core/str.h"
#include "media/record/recording_records.h"

// "YYYY-MM-DDThh:mm:ssZ" of seconds since 1970, in UTC.
str siprec_time_string(int64_t seconds);
// The start time now, the session id, and one participant per port of the
// recorded call (the port and its connected ports, ascending, in use only):
// its Call-ID, and its remote party's URI mapped to the display name.
void fill_siprec_metadata(siprec_metadata& m, const str& session_id, int recorded_port);

// The element writers: the element's lines (LF ends, two blanks of indent
// per level below the root, every text XML-escaped), closing line included.
str siprec_group_xml(const siprec_group& g);
str siprec_session_xml(const siprec_session& s);
str siprec_participant_xml(const siprec_participant& p);
str siprec_stream_xml(const siprec_stream& s);
str siprec_session_recording_assoc_xml(const siprec_session_recording_assoc& a);
str siprec_participant_session_assoc_xml(const siprec_participant_session_assoc& a);
str siprec_participant_stream_assoc_xml(const siprec_participant_stream_assoc& a);
// The whole document; the root's closing tag has no line feed after it.
str siprec_metadata_xml(const siprec_metadata& m);
