// What the domain archive needs of the folders above the store, put in by
// their <folder>_install() at start. An entry left null is skipped: the
// import then does without that side effect (noted per entry).
#pragma once
#include "core/str.h"

struct domain_archive_services {
    // script/: asks the redirection script to add (add 1) or remove (add 0)
    // each blank-separated device address.
    void (*rps_update_macs)(int domain, const str& macs, int add);
    // provisioning/: the domain's default buttons per model from a button
    // template's `defaults`.
    void (*set_model_button_defaults)(int domain, int template_row, const str& defaults);
    // calls/ (presence): the button lists of templates and devices, the
    // index from accounts to devices and the pickup groups.
    void (*load_domain_buttons)(int template_row, const str& buttons);
    void (*load_account_buttons)(int device, const str& buttons, int template_row);
    void (*update_device_index)(int device, const str& old_list, const str& new_list);
    void (*refresh_pickup_group)(int domain, int account);
    // calls/ (number formats): the number in the domain's national display
    // form; while null an alias display is the number as it is.
    str (*format_number_national)(int domain, const str& number);
    // features/ (mailboxes): drops the account's voicemail rows whose file
    // is gone for over an hour and counts the rest into counts: unheard,
    // heard, unheard urgent, heard urgent, unheard private, heard private.
    // While null `vm_indicator` is left as it is.
    str (*list_mailbox_messages)(int account, int counts[6]);
    // features/ (mailboxes): the map from `sani` numbers to accounts.
    void (*rebuild_sani_index)();
};
extern domain_archive_services domain_archive_hooks;
