// Which thread runs credential-store work (credential_io.hpp), for code that relies on it.
#pragma once

namespace glimmerton {

// True on the credential worker, the one thread that runs credential-store operations.
bool on_credential_worker();

}  // namespace glimmerton
