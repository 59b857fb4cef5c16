// The downloads of a logged-in session: recordings, voicemails, greetings
// and prompts played in the browser ("audio.wav", "message.wav",
// "playback.wav", "playrec.wav"), and the administrator's certificate,
// backup and domain export ("certificate.cert", "pbx.tar", "domain.tar").
//
// Every refusal is silent: nothing is sent and the request goes on as an
// ordinary page of the session, so a guessed id shows no more than a wrong
// page would. Control side, under ctrl_run_mutex, from the request router.
#pragma once
#include "core/str.h"

struct connection;
struct http_session;

// True when page was answered (the session then unbound); false when
// nothing was sent. The audio files go out through the connection's WAV
// reader, or as the asked byte range.
bool media_page_request(connection& c, const str& page, const str& request);

// The prompt file of the account that "playback.wav" names by "file"
// (session: for the audio files' domain check); empty when the account
// type has no such prompt.
str playback_file(const http_session& session, int account, const str& file);
