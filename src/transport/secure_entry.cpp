// The entry point of wirebar-secure.so: the table of what tls_session and
// ssh_client offer.  GnuTLS and libssh set themselves up in their library
// constructors, when the module is loaded.
#include "transport/secure_module.h"

namespace {

const secure_module_functions table = {
    WIREBAR_SECURE_BUILD,
    tls_load_credentials,
    tls_free_credentials,
    tls_start,
    tls_handshake_step,
    tls_receive,
    tls_send,
    tls_wait_events,
    tls_pending,
    tls_peer_subject,
    tls_end,
    ssh_check_settings,
    ssh_client_start,
    ssh_client_step,
    ssh_client_receive,
    ssh_client_send,
    ssh_client_wait_events,
    ssh_client_pending,
    ssh_client_end,
};

}  // namespace

extern "C" const secure_module_functions* wirebar_secure_module() {
    return &table;
}
