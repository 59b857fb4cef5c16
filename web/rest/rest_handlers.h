// The REST resource handlers that the dispatcher calls, one per resource of
// the URL space (web/rest/rest_dispatch.h): (connection, the ids and texts
// of the resource's route). Each checks its caller with the predicates of
// web/rest/rest_permissions.h, tests the method (case-sensitively) and
// sends exactly one reply with send_rest_response. Control side, under
// ctrl_run_mutex.
//
// Texts are as the dispatcher hands them: the method as sent, the body,
// the query undecoded; "item", "file" and "extra" are the path segments
// after the resource word (empty when the path has none); "pieces" is a
// segment split at ',' without empty pieces.
#pragma once
#include <vector>
#include "core/str.h"
#include "web/rest/login_history.h"
#include "web/rest/rest_login.h"

struct connection;

// Test builds: the test stand-ins of web/rest/test_rest_stubs.cpp when
// TELSRVD_TEST_REST_STUBS is "1", a three-entry parameter catalogue when TELSRVD_TEST_PNP_CATALOGUE is "1";
// nothing in other builds. web_install calls it.
void install_test_rest_stubs();

void rest_domain_acds(connection& c, int domain, const str& method, const str& body);
void rest_domain_actionurl_settings(connection& c, int domain, const str& method, const str& body);
void rest_domain_addacc(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_admin(connection& c, int domain, const str& method, const str& body);
void rest_domain_adrbook(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_attendants(connection& c, int domain, const str& method, const str& body);
void rest_domain_audio(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_audiofiles(connection& c, int domain, const str& method, const str& body);
void rest_domain_billing(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_button_templates(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_callingcards(connection& c, int domain, const str& method, const str& body);
void rest_domain_calls(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_cdr(connection& c, int domain, const str& method, const str& body, const str& item, const str& query);
void rest_domain_check_sync(connection& c, int domain, const str& method, const str& query);
void rest_domain_colines(connection& c, int domain, const str& method, const str& body);
void rest_domain_conferences(connection& c, int domain, const str& method, const str& body);
void rest_domain_config(connection& c, int domain, const str& method, const str& body);
void rest_domain_credit(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_demo(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_dialplans(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_did(connection& c, int domain, const str& method, const str& body);
void rest_domain_domain_action(connection& c, int domain, const str& method, const str& body);
void rest_domain_domain_trunks(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_edit_adrbook(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_edit_dialplan(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_edit_trunk(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_email(connection& c, int domain, const str& method, const str& body);
void rest_domain_extensions(connection& c, int domain, const str& method, const str& body);
void rest_domain_hunts(connection& c, int domain, const str& method, const str& body);
void rest_domain_import(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_ivrnodes(connection& c, int domain, const str& method, const str& body);
void rest_domain_location(connection& c, int domain, const str& method, const str& body);
void rest_domain_locations(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_log(connection& c, int domain, const str& method, const str& body);
void rest_domain_macs(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_moh(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_orbits(connection& c, int domain, const str& method, const str& body);
void rest_domain_paging(connection& c, int domain, const str& method, const str& body);
void rest_domain_parameters(connection& c, int domain, const str& method, const str& body, const str& query);
void rest_domain_pnp_dialplans(connection& c, int domain, const str& method, const str& item);
void rest_domain_reghist(connection& c, int domain, const str& method, const str& query);
void rest_domain_registrations(connection& c, int domain, const str& method, const str& body);
void rest_domain_ringtones(connection& c, int domain, const str& method, const str& item);
void rest_domain_room(connection& c, int domain, const str& method, const str& body, const str& item, const str& file, const str& extra);
void rest_domain_settings(connection& c, int domain, const str& method, const str& body);
void rest_domain_sms(connection& c, int domain, const str& method, const str& body);
void rest_domain_srvflags(connection& c, int domain, const str& method, const str& body);
void rest_domain_stats(connection& c, int domain, const str& method, const str& query);
void rest_domain_status(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_syncrpc(connection& c, int domain, const str& method, const str& body);
void rest_domain_system_setting(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_trunk_stats(connection& c, int domain, const str& method, const str& query);
void rest_domain_user_settings(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_userlist(connection& c, int domain, const str& method, const str& body, const str& item);
void rest_domain_users(connection& c, int domain, const str& method, const str& body);
void rest_domain_wave(connection& c, int domain, const str& method, const str& item, const str& file, const str& body);
void rest_domain_webtempl(connection& c, int domain, const str& method, const str& body, const str& query);

void rest_cdrs(connection& c, int domain, int account, const str& method, const str& body, const str& query);
void rest_image(connection& c, int domain, int account, const str& method, const str& body, const str& query);
void rest_recs(connection& c, int domain, int account, const str& method, const str& body, const str& query);

void rest_user_accounts(connection& c, int domain, int user, const str& method, const str& body, const str& query);
void rest_user_acd(connection& c, int user, const str& method, const str& body);
void rest_user_acdcalls(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_acdcdr(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_acdinfo(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_adrbook(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_ani(connection& c, int user, const str& method, const str& body);
void rest_user_buttons(connection& c, int user, const str& method, const str& body);
void rest_user_calls(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_chat(connection& c, int user, const str& method, const str& body, const str& content_type, const str& query);
void rest_user_chat_history(connection& c, int user, const str& method, const str& query);
void rest_user_check_sync(connection& c, int user, const str& method, const str& query);
void rest_user_fax(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_generated(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_greetings(connection& c, int user, const str& method, const str& item, const str& body);
void rest_user_history(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_log(connection& c, int user, const str& method);
void rest_user_message(connection& c, int user, const str& method, const str& item, const str& file, const str& extra, const str& body, const str& query);
void rest_user_messages(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_orbits(connection& c, int user, const str& method, const str& body);
void rest_user_parameters(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_pnp(connection& c, int user, const str& method, const str& body);
void rest_user_pwhist(connection& c, int user, const str& method, const str& query);
void rest_user_reghist(connection& c, int user, const str& method, const str& query);
void rest_user_registration(connection& c, int user, const str& method, const str& query, const str& body);
void rest_user_settings(connection& c, int domain, int account, const str& method, const str& body);
void rest_user_sip(connection& c, int user, const str& method, const str& body, const str& query);
void rest_user_starcodes(connection& c, int user, const str& method);
void rest_user_stats(connection& c, int user, const str& method, const str& query);
void rest_user_syncrpc(connection& c, int user, const str& method, const str& body);
void rest_user_syslog(connection& c, int user, const str& method);
void rest_user_wallboard(connection& c, int user, const str& method, const str& item, const str& body);
void rest_user_webtempl(connection& c, int user, const str& method, const str& body, const str& query);

void rest_account_acd_login(connection& c, int domain, int account, const str& method, const str& body, const str& query);
void rest_account_alias(connection& c, int object, const str& method, const str& body, const str& media_type, const str& item);
void rest_account_list(connection& c, int domain, int account, const str& method, const str& body, const str& list);
void rest_account_login_cred(connection& c, int domain, int account, const str& method, const str& body);
void rest_account_msgtempl(connection& c, int domain, int account, const str& method, const str& body);
void rest_account_update_cdrs(connection& c, int domain, int account, const str& method, const str& body);

void rest_system_access(connection& c, const str& method, const str& body, const str& query);
void rest_system_administrators(connection& c, const str& method, const str& body);
void rest_system_audio(connection& c, const str& method, const str& body, const str& item);
void rest_system_audiocache(connection& c, const str& method, const str& body);
void rest_system_audiofiles(connection& c, const str& method, const str& body);
void rest_system_billing(connection& c, const str& method, const str& body, const str& query);
void rest_system_cdr(connection& c, const str& method, const str& body, const str& item);
void rest_system_certs(connection& c, const str& method, const str& body, const str& query);
void rest_system_config(connection& c, const str& method, const str& body);
void rest_system_css(connection& c, const str& method);
void rest_system_csta(connection& c, const str& method, const str& body, const str& query);
void rest_system_dict(connection& c, const str& method, const str& body, const str& item, const str& file, const str& extra);
void rest_system_did(connection& c, const str& method, const str& body);
void rest_system_dns(connection& c, const str& method, const str& body);
void rest_system_domaininfo(connection& c, const str& method, const str& body);
void rest_system_domains(connection& c, const str& method, const str& body, const str& item);
void rest_system_failover(connection& c, const str& method, const str& body);
void rest_system_getip(connection& c, const str& method, const str& body, const str& item, const str& file);
void rest_system_help(connection& c, const str& method, const str& body, const str& item, const std::vector<str>& pieces);
void rest_system_http(connection& c, const str& method, const str& body);
void rest_system_langedit(connection& c, const str& method, const str& body, const str& item);
void rest_system_localization(connection& c, const str& method, const str& body, const str& item);
void rest_system_location(connection& c, const str& method, const str& body, const str& query);
void rest_system_log(connection& c, const str& method, const str& body);
void rest_system_moh(connection& c, const str& method, const str& body, const str& query);
void rest_system_numbers(connection& c, const str& method, const str& body);
void rest_system_pagedefault(connection& c, const str& method, const str& body, const str& item);
void rest_system_pagetemplate(connection& c, const str& method, const str& body, const str& item);
void rest_system_parameters(connection& c, const str& method, const str& body);
void rest_system_pcap(connection& c, const str& method, const str& body, const str& query);
void rest_system_prov_phones(connection& c, const str& method, const str& body);
void rest_system_ringtones(connection& c, const str& method, const str& item);
void rest_system_script(connection& c, const str& method, const str& body, const str& query);
void rest_system_sms(connection& c, const str& method, const str& body);
void rest_system_stats(connection& c, const str& method, const str& query);
void rest_system_status(connection& c, const str& method, const str& body, const str& item);
void rest_system_swupdate(connection& c, const str& method, const str& body);
void rest_system_syncrpc(connection& c, const str& method, const str& body);
void rest_system_testemail(connection& c, const str& method, const str& body);
void rest_system_textedit(connection& c, const str& method, const str& body, const str& query);
void rest_system_translation(connection& c, const str& method, const str& body, const str& item, const std::vector<str>& pieces);
void rest_system_trunks(connection& c, const str& method, const str& body);
void rest_system_users(connection& c, const str& method, const str& body);
void rest_system_visibility(connection& c, const str& method, const str& query);
void rest_system_wave(connection& c, const str& method, const str& item, const str& file, const str& body);
void rest_system_webtempl(connection& c, const str& method, const str& body, const str& query);

void rest_attendant_settings(connection& c, int object, const str& method, const str& body);
void rest_attendant_wave(connection& c, int object, const str& item, const str& method, const str& body);

void rest_ivrnode_dial(connection& c, int object, const str& method, const str& item, const str& query);
void rest_ivrnode_settings(connection& c, int object, const str& method, const str& body);
void rest_ivrnode_wave(connection& c, int object, const str& method, const str& body);

void rest_page_playback(connection& c, int object, const str& method, const str& body, const str& query);
void rest_page_wave(connection& c, int object, const str& method, const str& body);

void rest_conference_list(connection& c, int object, const str& method, const str& body);

void rest_acd_cdr(connection& c, int object, const str& method, const str& body, const str& query);
void rest_acd_outbound(connection& c, int object, const str& method, const str& body, const str& query);
void rest_acd_stat(connection& c, int object, const str& method, const str& body, const str& query);
void rest_acd_wallboard(connection& c, int object, const str& method);
void rest_acd_wave(connection& c, int object, const str& item, const str& method, const str& body);

void rest_hunt_dial(connection& c, int object, const str& method, const str& item);
