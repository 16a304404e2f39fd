#pragma once
// Keeps OpenSSL's global state alive until the process is gone.
//
// By default OpenSSL frees its globals from an atexit handler. Threads of ours
// that are never joined (the task pool's workers, the process guards) may
// still be finishing a transfer or a digest at that moment, and a free racing
// with their own thread-exit clean-up corrupts the heap ("double free" at
// exit). The memory is the system's to take back anyway, so the handler is
// never registered.
//
// Every translation unit that calls OpenSSL, or libcurl, includes this header:
// its initialiser then runs at start-up, before any other call can register
// the handler. It must be the first initialisation of the library to take
// effect, which a static initialiser is.

#include <openssl/crypto.h>

namespace quorvane::support {

inline const bool crypto_kept_until_exit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace quorvane::support
