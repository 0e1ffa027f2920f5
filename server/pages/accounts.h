// Performer accounts of "User.tps" as the kiosk endpoints and the phone
// login look them up. The file keeps a salted hash of each upper-cased
// password, so an account is found by its name (letter case ignored) and
// then by checking the password against the hash of each account of that
// name, in the order of the name key; the first that matches decides.
#pragma once

#include <string_view>

#include "platform/record_file.h"
#include "platform/status.h"
#include "common/records/layouts.h"

namespace quillmar::server {

// Looks for the account `name` with `password` in the open file `users`.
// Ok with *found set when an account matched (its record in *account);
// a failing read is an error. An empty name or password matches no
// account. Any thread, with its own file.
Status FindAccount(RecordFile& users, std::string_view name, std::string_view password,
                   data::UsersRecord* account, bool* found);

// Whether `name` may become a stage name: not empty (an account without a
// name would be found by a login that sends no values), and none of "[",
// "]", "<" or a control character, since the kiosk reads the name list as
// "[" name "]" items out of an HTML page. The name check answers a name
// that fails here as taken, so a kiosk never offers one it cannot add.
bool IsAcceptableStageName(std::string_view name);

}  // namespace quillmar::server
