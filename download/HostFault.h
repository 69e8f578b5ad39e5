#pragma once

#include <exception>

namespace GamePreUpdate {

// Whether a transfer that failed with `error` (null: it ended without one, short or without a
// length) failed for a reason of the server that answered, so that another host may serve the
// file: no connection, a broken one, TLS, a time limit, a status of 500 or more, a body that is
// not the file asked for. A status below 500 (the file is not there) and a file that could not
// be written are not the host's doing; neither is a cancelled request.
bool BlamesTheHost(const std::exception_ptr& error, bool cancelled);

} // namespace GamePreUpdate
