// The read-only FTP server (RFC 959) some phones fetch their files from:
// USER, PASS, PWD, CWD, PASV, PORT, TYPE, QUIT, SIZE and RETR, every file
// generated from the model script's template the way a TFTP request
// without a folder file is (domain 0, no accounts: no account password is
// ever served). The session lives in the control connection's variables:
// "username", "cwd", "socket" (the passive listener's port), "filename"
// and "content" (the file last built, kept for the next SIZE or RETR).
// Data connections are taken only from the control connection's peer.
//
// Control side, under ctrl_run_mutex, from the connection layer's input
// handling.
#pragma once
#include "core/str.h"

struct connection;
struct socket_address;

// Answers every complete line of the connection's input, in order.
void ftp_input(connection& c);
// The generated file, or empty when there is none.
str ftp_build_file(const str& path, const str& user, const socket_address& peer);
// Closes and removes the first passive data listener on port; nothing for 0.
void ftp_close_data_listener(int port);
// How long RETR waits for the client's data connection before 425.
constexpr int FTP_DATA_WAIT_MS = 2000;
