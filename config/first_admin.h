// The first administrator of a new installation: no built-in password.
// Start-up only, under ctrl_run_mutex, after the settings are read.
#pragma once

// With setting 118 pw_pass empty: a random password of 16 letters and
// digits, its MD5 stored in pw_pass (the settings saved), and the password
// written to "admin-password.txt" in the working directory, readable by the
// owner only (0600), to be deleted once read. Logs "Administrator password written to
// admin-password.txt" (GENERAL 0), never the password. When the file
// cannot be written pw_pass stays empty ("Could not write
// admin-password.txt", GENERAL 0): nobody can log in as the settings'
// administrator then, which is safer than a password nobody knows.
// A start never replaces a password the operator may hold: with pw_pass
// empty and the file still holding one (16 letters and digits), that one
// becomes pw_pass again ("Administrator password taken again from
// admin-password.txt"); a garbled file is replaced. A failed save of the
// settings is logged; the file keeps the password for the next start.
// True when this start's administrator password is the one in the file
// (made now or taken again): the start's summary then says where it is.
bool make_first_admin_password();
