#include "features/features_install.h"

#include "features/text_variables.h"
#include "net/plain_client.h"

void features_install()
{
    // The tunnel client's domain text.
    plain_client_hooks.substitute_variables = substitute_variables;
}
