// Keeping passwords out of what is shown: every text that may hold a connection string (a
// libpq message, a connection as described in a message) passes through HidePasswords.
#pragma once

#include <string>

// Text with the value of every password=... setting and the password of every
// scheme://user:password@ URI replaced by "********".
std::string HidePasswords(const std::string& Text);
