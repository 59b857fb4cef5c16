#include "sip/routing/srv_registration.h"

std::map<str, srv_registration> srv_registrations;
std::multimap<str, str> srv_registration_addresses;

void clear_srv_registrations()
{
    srv_registrations.clear();
    srv_registration_addresses.clear();
}
