// Keeping passwords out of what is shown: every text that may hold a connection string (a
// libpq message, a connection as described in a message) passes through HidePasswords, and
// a connection string that libpq cannot read is judged by MayHoldPassword before anything
// libpq says about it is shown.
#pragma once

#include <string>

namespace quorin {

// Text with the value of every secret setting (password=..., sslpassword=..., any other that
// libpq marks secret; in any case, with letters percent-encoded or not) and the password of
// every scheme://user:password@ URI replaced by "********". A URI password may hold "/", "?"
// or "@": it runs to the last "@" that libpq could take for the end of the user information.
std::string HidePasswords(const std::string& Text);

// Whether Connection, a connection string or URI as written, well-formed or not, may hold a
// password: it names a secret setting anywhere (followed by "=" or not) or holds a "@" (the
// user information of a URI, user/password@host and the like). Broad on purpose: what libpq
// says about a malformed string may quote any part of it.
bool MayHoldPassword(const std::string& Connection);

// A message of libpq as one line of an error, without the newline it ends with; "out of
// memory" where libpq gave none. Not yet free of passwords: HidePasswords does that.
std::string LibpqMessage(const char* Text);

}  // namespace quorin
