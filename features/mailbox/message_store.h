// The stored messages of the system: one "messages" row per voicemail
// (being recorded: "com"), message to send ("msg"), fax, call recording and
// paging announcement, with its file beside it. Copies of one message in
// several mailboxes share their file, which goes only with the last row
// that names it. Control side, under ctrl_run_mutex; file deletion is only
// queued for the server side, MP3 copies are removed at once.
#pragma once
#include "core/str.h"

struct mailbox_leg;

// "recordings/msg<row>.<extension>" (extension without the dot).
str message_file_path(int row, const str& extension);
// "recordings/comment<row>.wav".
str message_comment_path(int row);

// A new row for the call: user and dest the account, from/to the call's,
// did the user part of its "oto", start now, new "true"; the type goes in
// last and writes the row. extension: a file extension without dot (the
// default file name), or a path holding "/" used as it comes. Row id.
int new_recording_message(int call, int account, const str& type, const str& extension);
// The same for given texts: file beginning with "." is an extension of the
// default name, anything else a path; did from the user part of to.
int new_file_message(int account, const str& type, const str& file, const str& from,
                     const str& to, const str& callid);

// Removes the row, and its file (and MP3 copy) unless another row still
// names the file or the row is a "permanent" page. Nothing for a gone row.
void delete_message(int row);
// Every row of the account (delete_message each), then its lamps.
void delete_all_account_messages(int account);
// The mailbox emptied for a new owner: the name recording and every
// personal greeting file removed, then every message as above.
void reset_mailbox(int account);
// Removes file and mp3 when no row's "filename" is file any more.
void check_references(const str& file, const str& mp3);
// Every row of the account flagged "deleted" / of type "msg".
void purge_deleted_messages(int account);
void delete_temporary_messages(int account);
// The retention policy of the account ("mb_policy", else the domain's):
// a number N deletes rows older than N days, "room" the `room` oldest rows.
void apply_account_policy(int account, int room);
void apply_mailbox_policy(mailbox_leg& record, int room);
// Rows of the account of every type: the size limit counts them all.
int count_account_messages(int account);

// The flag set of "urgent" ("private urgent": sorted words, each once);
// changes write the row at once.
void add_message_flag(int row, const str& word);
void remove_message_flag(int row, const str& word);
bool has_message_flag(int row, const str& word);

// The account's voicemails as "<row>:<seq>" entries, unheard first, and
// counts: unheard, heard, unheard urgent, heard urgent, unheard private,
// heard private. A row whose file has been missing or empty for over an
// hour is deleted on the way (logged).
str list_mailbox_messages(int account, int counts[6]);
// message_list and counts of the record from the list above.
void load_mailbox_counts(mailbox_leg& record);
int mailbox_new_count(mailbox_leg& record);
int mailbox_saved_count(mailbox_leg& record);

// Start-up: "com" rows left by calls that ended without their hang-up
// (the process stopped mid-recording) are no message and never become one.
void remove_unfinished_recordings();
