// Dialog lists by account type: how the live call tables turn into the
// dialogs of one account. Control side, under ctrl_run_mutex; reads the
// tables once per call and keeps nothing.
#pragma once

struct dialog_list;

// Fills the list for the account by its "users" `type`; every builder
// empties the entries first and leaves the version alone. Any other type
// leaves the list as given.
void build_dialog_list(int domain, int account, dialog_list& list);

void build_extension_dialogs(int domain, int account, dialog_list& list);
void build_acd_dialogs(int domain, int account, dialog_list& list);
void build_hunt_dialogs(int domain, int account, dialog_list& list);
void build_attendant_dialogs(int domain, int account, dialog_list& list);
void build_orbit_dialogs(int domain, int account, dialog_list& list);
void build_ivrnode_dialogs(int domain, int account, dialog_list& list);
void build_conference_dialogs(int domain, int account, dialog_list& list);
void build_hoot_dialogs(int domain, int account, dialog_list& list);
void build_srvflag_dialogs(int domain, int account, dialog_list& list);
void build_coline_dialogs(int domain, int account, dialog_list& list);
