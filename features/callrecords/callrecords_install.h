// The call records' entries in call control's and the registrar's hooks.
#pragma once

void callrecords_install();
