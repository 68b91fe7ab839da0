// Installs the users-and-privileges group of the built-in functions'
// hooks (boot thread, once).
#pragma once

void install_auth_hooks();
