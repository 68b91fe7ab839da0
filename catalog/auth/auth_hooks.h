// Installs the users-and-privileges and the security-label groups of the
// built-in functions' hooks (boot thread, once).
#pragma once

void install_auth_hooks();
