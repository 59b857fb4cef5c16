// The configuration backup "pbx.tar" and its restore: the settings file
// "pbx.xml" and the 50 table directories, file by file, in the tar layout
// of formats/tar.h. Control side, under ctrl_run_mutex, inside one web
// request.
//
// A backup that `max_tar` (setting 412, bytes; 0 or less: no limit) would
// cut is not handed out at all: out stays empty and "Configuration: The
// backup needs more than %d bytes (max_tar), not sent" is logged, since a
// cut archive looks whole and its restore would lose rows.
//
// A restore touches nothing until the whole archive has been checked: its
// entries may only be "pbx.xml" and paths inside the table directories
// (no "..", not absolute, files and directories only). The files are first
// written into the staging directory ".restore-staging", then the tables
// are closed, the table directories cleaned, and each staged file renamed
// into place. No symbolic link is followed on the way.
#pragma once
#include <vector>
#include "core/str.h"

// The table directories of a backup, in archive order.
extern const char* const backup_directories[50];

// Appends the archive's chunks to out (nothing when max_tar cuts it).
void tar_backup(std::vector<str>& out);
// Replaces the configuration by the archive and restarts in the process;
// a bad archive is logged ("Configuration: ...") and changes nothing.
void restore_configuration(const str& archive);
// Removes the ".xml", ".wav" and "index.txt" files of the tree, not
// entering "audio_" directories and following no link.
void restore_clean_directory(const str& directory);
// Empties the directory: sub-directories removed with their contents,
// links removed and never followed; the directory itself stays.
void remove_tree_contents(const str& directory);
