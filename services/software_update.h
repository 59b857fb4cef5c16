// The software update: an update list is fetched over https, its detached
// signature (the list's URL with ".sig" appended: the bytes `openssl dgst
// -sha256 -sign` writes) is checked with the PEM public key of setting
// `update_key` (RSA PKCS#1 v1.5 or ECDSA P-256, both over SHA-256), the
// entries for this system are queued, and the files are downloaded one
// after the other, each checked against the list's MD5 and SHA-256.
//
// Nothing on the disk changes until every download has arrived and
// matched: then the deletions run, the backups are renamed, each file is
// written through a synced temporary file and renamed into place, and
// executables get their execute bits. A list that fails its signature, or
// that names an http link or a path that is absolute, holds "..", or
// passes through a symbolic link, is refused whole.
//
//   idle --start--> list --signature ok--> downloading --all matched--> applying --> finished
//     any refusal, failed download or mismatch -----------------------------------> finished (no success)
//
// Control side, under ctrl_run_mutex: the HTTP completions are control-side
// events; one download is in flight at a time.
#pragma once
#include <cstdint>
#include <list>
#include "core/str.h"
#include "net/header_list.h"

struct software_update_progress;

// One list element to carry out.
struct update_entry {
    str tag;    // "file" or "delete"
    str link;   // download URL (https)
    str hash;   // expected MD5, 32 lower-case hex digits
    str sha256; // expected SHA-256, 64 lower-case hex digits
    str name;   // path relative to the working directory
    str rename; // backup name of the old file (empty: none)
    str type;   // "executable": the written file gets execute bits
    str body;   // the downloaded content, until it is written
};

// total, done, initiated, finished and success, which the REST resource
// reads and writes and the reboot check reads.
software_update_progress& software_update_status();

// Starts an update from the list at url ("Performing software upgrade based
// on %s"). Refused, finished without success, for a URL that is not https
// or when `update_key` is empty ("Software update error: no update key
// configured").
void start_software_update(const str& url);
// Completions of the list, its signature and each file.
void on_update_list(const str& tag, const str& host, const str& upload_file, int code, const str& body,
                    const header_list& headers);
void on_update_signature(const str& tag, const str& host, const str& upload_file, int code,
                         const str& body, const header_list& headers);
void on_update_file(const str& tag, const str& host, const str& upload_file, int code, const str& body,
                    const header_list& headers);
// Works the queue: the next download, or the end of the update.
void software_update_next();

// Whether the signature (raw bytes) of data verifies under the PEM public
// key ("BEGIN PUBLIC KEY": RSA or P-256) with SHA-256.
bool update_signature_valid(const str& public_key_pem, const str& data, const str& signature);
// A name the update may write: relative, not empty, no "." or ".."
// component, no empty component, no backslash or NUL.
bool update_name_acceptable(const str& name);

// The queue of the current update, worked from the front.
extern std::list<update_entry> update_queue;
