/*
 * Runs an SSH client session over a descriptor the caller has connected, with libssh in
 * non-blocking mode, and offers it as a stream of bytes. ssh_client_start prepares the session;
 * ssh_client_step is then called until it returns 1, taking the stage from key exchange through
 * the host key check and logging on to an open channel. Only then do ssh_client_receive and
 * ssh_client_send have a channel to work on. Progress is kept in the ssh_client record, while the
 * key or password in use stays in a file-wide variable between calls. Step, receive and send
 * return -1 on failure, with the reason in c.why.
 */
#include "transport/ssh_client.h"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <libssh/libssh.h>

#include <cstdlib>
#include <filesystem>

#include "platform/secret.h"

namespace {

constexpr int most_interactive_rounds = 5;

// Copies the text out of the session, so it has to be called before the session is freed.
std::string error_of(ssh_session s) { return ssh_get_error(s); }

// An unset or empty HOME falls back to the password database entry of the real user; "" when that
// gives nothing either.
std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The address as messages show it. A host with a colon in it is bracketed so that the port stays
// readable: "::1" with port 2222 becomes "[::1]:2222".
std::string where(const ssh_client_settings& settings) {
    std::string host = settings.host.find(':') != std::string::npos ? "[" + settings.host + "]"
                                                                     : settings.host;
    return host + ":" + std::to_string(settings.port);
}

// "SHA256:... (ssh-ed25519)" for the key the server offered.
std::string server_fingerprint(ssh_session s) {
    // The key, the hash and the fingerprint text are each allocated by libssh and go back through
    // its own free functions. A failure on the way leaves the fallback words, so a refusal can
    // still be worded.
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK) return "an unreadable key";
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    std::string text = "an unreadable key";
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        if (fingerprint) {
            text = std::string(fingerprint) + " (" + ssh_key_type_to_char(ssh_key_type(key)) + ")";
            ssh_string_free_char(fingerprint);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
}

// Only a key that is found and matches moves the stage on to authenticating; the other answers end
// the connection with -1. An unknown key is reported with its fingerprint and not added to the
// file, so recording it is left to the operator.
int check_host(ssh_client& c) {
    std::string file = ssh_known_hosts_path(c.settings);
    std::string host = where(c.settings);
    c.unverified = true;  // until the key is found
    switch (ssh_session_is_known_server(c.session)) {
    case SSH_KNOWN_HOSTS_OK:
        c.unverified = false;
        c.stage = ssh_client_stage::authenticating;
        return 0;
    case SSH_KNOWN_HOSTS_CHANGED:
        c.why = "refused: the host key of " + host + " is not the one recorded in " + file +
                " (the server may be an impostor); it offered " + server_fingerprint(c.session);
        return -1;
    case SSH_KNOWN_HOSTS_OTHER:
        c.why = "refused: " + host + " offered a key of another type than the one recorded in " +
                file + ": " + server_fingerprint(c.session);
        return -1;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        c.why = "refused: the host key of " + host + " is not in " + file + "; it offered " +
                server_fingerprint(c.session) + " (add it if that is the server's key)";
        return -1;
    case SSH_KNOWN_HOSTS_ERROR: break;
    }
    c.why = "cannot check the host key of " + host + ": " + error_of(c.session);
    return -1;
}

// The outcome of one authentication call: 1 logged on, 0 again later, -1
// this method is done without success, -2 the session failed.
int auth_outcome(ssh_client& c, int rc) {
    switch (rc) {
    case SSH_AUTH_SUCCESS: return 1;
    case SSH_AUTH_AGAIN: return 0;
    // A partial success counts as done too: authenticate goes on to the next method and asks again
    // what the server now offers.
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL: return -1;
    default: c.why = "logging on failed: " + error_of(c.session); return -2;
    }
}

// Holds what an authentication method needs while libssh asks for the call
// again: the key, or the password.
struct auth_material {
    ssh_key key = nullptr;
    secret password;
    int rounds = 0;
    bool answered = false;  // keyboard-interactive has had the password
};
// Kept outside the calls because a method that gets SSH_AUTH_AGAIN returns to the caller and is
// entered again later; it must then go on with the same key or password and the same round count.
auth_material material;

// Called after a method ends, whatever its outcome, and by ssh_client_end, so that the key and
// password do not outlive their use and the next method starts with its counters at zero.
void forget_material() {
    if (material.key) ssh_key_free(material.key);
    material.key = nullptr;
    wipe_secret(material.password);
    material.rounds = 0;
    material.answered = false;
}

// The key is imported on the first call and reused while libssh asks for the call again. A
// passphrase or identity file that cannot be used gives -2, which ends logging on instead of
// trying the next method.
int try_key(ssh_client& c) {
    if (!material.key) {
        secret passphrase;
        if (!c.settings.passphrase_file.empty()) {
            std::string problem = read_secret_file(c.settings.passphrase_file, passphrase);
            if (!problem.empty()) {
                c.why = problem;
                return -2;
            }
        }
        int rc = ssh_pki_import_privkey_file(c.settings.identity_file.c_str(), passphrase.bytes,
                                             nullptr, nullptr, &material.key);
        // The passphrase is needed for the import alone, so it is wiped before the result is
        // looked at, on success and failure alike.
        wipe_secret(passphrase);
        if (rc != SSH_OK) {
            material.key = nullptr;
            c.why = "cannot use the identity " + c.settings.identity_file +
                    " (unreadable, not a private key, or a wrong passphrase)";
            return -2;
        }
    }
    return auth_outcome(c, ssh_userauth_publickey(c.session, nullptr, material.key));
}

// Reads the file once per method; later calls find the bytes in place. On failure c.why holds the
// problem.
bool read_password(ssh_client& c) {
    if (material.password.bytes) return true;
    c.why = read_secret_file(c.settings.password_file, material.password);
    return c.why.empty();
}

// The password is given once a connection, whichever method asks for it:
// a server that refused it, or asks for it again, is not given it again.
int try_password(ssh_client& c) {
    if (c.password_refused) return -1;
    if (!read_password(c)) return -2;
    int outcome = auth_outcome(c, ssh_userauth_password(c.session, nullptr, material.password.bytes));
    if (outcome == -1) c.password_refused = true;
    return outcome;
}

// Keyboard-interactive: every prompt that hides its answer gets the
// password, in one round only; prompts that show it get an empty answer.
int try_interactive(ssh_client& c) {
    if (c.password_refused) return -1;
    if (!read_password(c)) return -2;
    int rc = ssh_userauth_kbdint(c.session, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) {
        // Rounds 1 to 5 are answered and the sixth gives the method up, so a server that keeps
        // sending prompts cannot keep logging on from ending.
        if (++material.rounds > most_interactive_rounds) return -1;
        int prompts = ssh_userauth_kbdint_getnprompts(c.session);
        // The prompts are gone through twice: first to learn whether one hides its answer, then to
        // answer them. A second request for the password is thus noticed before any answer of that
        // round is set.
        bool hidden = false;
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(c.session, static_cast<unsigned>(i), &echo);
            hidden = hidden || !echo;
        }
        if (hidden && material.answered) {
            c.password_refused = true;  // asked again: the answer was not accepted
            return -1;
        }
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(c.session, static_cast<unsigned>(i), &echo);
            ssh_userauth_kbdint_setanswer(c.session, static_cast<unsigned>(i),
                                          echo ? "" : material.password.bytes);
        }
        material.answered = material.answered || hidden;
        rc = ssh_userauth_kbdint(c.session, nullptr, nullptr);
    }
    int outcome = auth_outcome(c, rc);
    // A denial counts against the password only if it was really given; a server that refuses
    // before asking for it leaves the flag alone.
    if (outcome == -1 && material.answered) c.password_refused = true;
    return outcome;
}

// The order is the order of trying, and c.auth_step holds the current value as a number, 0 for
// none_method up to methods_end. "None" comes first because the server's answer to it brings the
// list of methods that the later ones are checked against.
enum auth_method { none_method, key_method, agent_method, password_method, interactive_method,
                   methods_end };

// Whether a method is both configured here and offered by the server. The agent is asked only when
// no identity file is set, so a named identity is never mixed with the agent's keys.
bool method_applies(const ssh_client& c, int method, int offered) {
    const ssh_client_settings& s = c.settings;
    switch (method) {
    case key_method: return !s.identity_file.empty() && (offered & SSH_AUTH_METHOD_PUBLICKEY);
    case agent_method:
        return s.identity_file.empty() && std::getenv("SSH_AUTH_SOCK") &&
               (offered & SSH_AUTH_METHOD_PUBLICKEY);
    case password_method: return !s.password_file.empty() && (offered & SSH_AUTH_METHOD_PASSWORD);
    case interactive_method:
        return !s.password_file.empty() && (offered & SSH_AUTH_METHOD_INTERACTIVE);
    default: return false;
    }
}

int try_method(ssh_client& c, int method) {
    switch (method) {
    case none_method: return auth_outcome(c, ssh_userauth_none(c.session, nullptr));
    case key_method: return try_key(c);
    case agent_method: return auth_outcome(c, ssh_userauth_agent(c.session, nullptr));
    case password_method: return try_password(c);
    case interactive_method: return try_interactive(c);
    default: return -1;
    }
}

std::string offered_methods(int offered) {
    std::string list;
    auto add = [&](int bit, const char* name) {
        if (offered & bit) list += (list.empty() ? "" : ", ") + std::string(name);
    };
    add(SSH_AUTH_METHOD_PUBLICKEY, "publickey");
    add(SSH_AUTH_METHOD_PASSWORD, "password");
    add(SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive");
    return list.empty() ? "none we know" : list;
}

// Goes through the methods from c.auth_step on. It returns 0 both when a call must be repeated and
// when the user is logged on; the stage, moved to opening, tells the two apart. When the methods
// run out it returns -1.
int authenticate(ssh_client& c) {
    while (c.auth_step < methods_end) {
        int offered = ssh_userauth_list(c.session, nullptr);
        // The list is read again on each turn, since it can change after a partial success.
        // none_method skips the check, as nothing has been offered yet.
        if (c.auth_step != none_method && !method_applies(c, c.auth_step, offered)) {
            ++c.auth_step;
            continue;
        }
        int outcome = try_method(c, c.auth_step);
        // Leaves before forget_material and without moving auth_step, so the next call resumes the
        // same method with what it had.
        if (outcome == 0) return 0;
        forget_material();
        if (outcome == 1) {
            c.stage = ssh_client_stage::opening;
            return 0;
        }
        if (outcome == -2) return -1;
        ++c.auth_step;
    }
    std::string user = c.settings.user.empty() ? std::string("this user") : c.settings.user;
    if (c.password_refused)
        c.why = "the server did not accept the password in " + c.settings.password_file +
                " for " + user;
    else
        c.why = "the server refused to log on as " + user + " (it offers " +
                offered_methods(ssh_userauth_list(c.session, nullptr)) +
                "; give identity=FILE or password-file=FILE, or run an SSH agent)";
    return -1;
}

// Turns a channel request's result into 1 for granted, with open_step moved on, 0 for ask again
// later, and -1 for refused. Since the step moves only on success, a repeated call makes the same
// request again.
int request_outcome(ssh_client& c, int rc, const char* what) {
    if (rc == SSH_AGAIN) return 0;
    if (rc == SSH_OK) {
        ++c.open_step;
        return 1;
    }
    c.why = std::string("the server refused ") + what + ": " + error_of(c.session);
    return -1;
}

int open_channel(ssh_client& c) {
    // Made once and kept in c.channel, as opening it can take several calls.
    if (!c.channel) c.channel = ssh_channel_new(c.session);
    if (!c.channel) {
        c.why = "cannot make a channel: " + error_of(c.session);
        return -1;
    }
    for (;;) {
        int r;
        switch (c.open_step) {
        case 0: r = request_outcome(c, ssh_channel_open_session(c.channel), "a session"); break;
        case 1:
            if (!c.settings.command.empty()) {
                r = request_outcome(c, ssh_channel_request_exec(c.channel, c.settings.command.c_str()),
                                    "the command");
                // A command needs no shell, so step 2 is passed over: request_outcome has moved
                // open_step from 1 to 2, and this makes it 3. Without a command the steps run 0,
                // 1, 2, 3.
                if (r == 1) ++c.open_step;
            } else {
                // The terminal a caller would have: the link speaks ANSI on 80x25.
                r = request_outcome(c, ssh_channel_request_pty_size(c.channel, "ansi", 80, 25),
                                    "a terminal");
            }
            break;
        case 2: r = request_outcome(c, ssh_channel_request_shell(c.channel), "a shell"); break;
        default: c.stage = ssh_client_stage::ready; return 1;
        }
        if (r <= 0) return r;
    }
}

}  // namespace

// A file named in the settings wins over the one in the home directory. check_host names this same
// path in its refusals as ssh_client_start hands to libssh.
std::string ssh_known_hosts_path(const ssh_client_settings& settings) {
    if (!settings.known_hosts_file.empty()) return settings.known_hosts_file;
    return home_directory() + "/.ssh/known_hosts";
}

// Finds unusable files before a connection is made. The secret files are really read, by the same
// function that logging on uses, and wiped at once; the first problem found is returned.
std::string ssh_check_settings(const ssh_client_settings& settings) {
    namespace fs = std::filesystem;
    std::error_code e;
    if (!settings.identity_file.empty() && !fs::is_regular_file(settings.identity_file, e))
        return "no identity file " + settings.identity_file;
    if (!settings.known_hosts_file.empty() && !fs::is_regular_file(settings.known_hosts_file, e))
        return "no known-hosts file " + settings.known_hosts_file;
    for (const std::string* file : {&settings.password_file, &settings.passphrase_file}) {
        if (file->empty()) continue;
        secret s;
        std::string problem = read_secret_file(*file, s);
        wipe_secret(s);
        if (!problem.empty()) return problem;
    }
    return "";
}

std::string ssh_client_start(ssh_client& c, const ssh_client_settings& settings, int fd) {
    // Frees what an earlier session left in c, so that a record can be started again.
    ssh_client_end(c);
    c.settings = settings;
    c.fd = fd;
    c.stage = ssh_client_stage::exchanging_keys;
    c.auth_step = 0;
    c.open_step = 0;
    c.why.clear();
    c.unverified = false;
    c.password_refused = false;
    c.session = ssh_new();
    if (!c.session) return "cannot start an SSH session";
    // libssh closes the socket it is given; it gets its own descriptor of
    // the connection, so the line's stays the line's.
    int own = dup(fd);
    if (own < 0 || ssh_options_set(c.session, SSH_OPTIONS_FD, &own) != 0) {
        // Until libssh has accepted the descriptor it is still ours to close; after that it goes
        // with the session.
        if (own >= 0) close(own);
        ssh_client_end(c);
        return "cannot use the connection";
    }
    int port = settings.port;
    // libssh takes this option by address. Zero keeps it from reading the user's and the system's
    // SSH configuration files, which could otherwise change the settings given here.
    int no = 0;
    std::string known = ssh_known_hosts_path(settings);
    // A known-hosts file from the settings also replaces the system-wide one, so a key recorded
    // there cannot vouch for the host instead. Without a user, libssh chooses its default name.
    bool set = ssh_options_set(c.session, SSH_OPTIONS_HOST, settings.host.c_str()) == 0 &&
               ssh_options_set(c.session, SSH_OPTIONS_PORT, &port) == 0 &&
               ssh_options_set(c.session, SSH_OPTIONS_PROCESS_CONFIG, &no) == 0 &&
               ssh_options_set(c.session, SSH_OPTIONS_KNOWNHOSTS, known.c_str()) == 0 &&
               (settings.known_hosts_file.empty() ||
                ssh_options_set(c.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.c_str()) == 0) &&
               (settings.user.empty() ||
                ssh_options_set(c.session, SSH_OPTIONS_USER, settings.user.c_str()) == 0);
    if (!set) {
        // Taken before ssh_client_end, which frees the session that holds the text.
        std::string why = error_of(c.session);
        ssh_client_end(c);
        return why;
    }
    // From here on libssh calls return SSH_AGAIN instead of waiting, which is what the 0 results
    // of ssh_client_step rest on.
    ssh_set_blocking(c.session, 0);
    return "";
}

// Returns 1 when the channel is ready, 0 when it must be called again after the socket has moved,
// and -1 on failure. A finished stage runs straight into the next, because data for it may have
// been read already and would not wake a wait on the socket.
int ssh_client_step(ssh_client& c) {
    for (;;) {
        switch (c.stage) {
        case ssh_client_stage::exchanging_keys: {
            int rc = ssh_connect(c.session);
            if (rc == SSH_AGAIN) return 0;
            if (rc != SSH_OK) {
                c.why = "the SSH connection failed: " + error_of(c.session);
                return -1;
            }
            c.stage = ssh_client_stage::checking_host;
            break;
        }
        case ssh_client_stage::checking_host:
            if (check_host(c) < 0) return -1;
            break;
        case ssh_client_stage::authenticating: {
            int r = authenticate(c);
            // A 0 with the stage still at authenticating means wait; a 0 with the stage changed
            // means logged on, and the loop goes on to open the channel.
            if (r < 0 || c.stage == ssh_client_stage::authenticating) return r;
            break;
        }
        case ssh_client_stage::opening: {
            int r = open_channel(c);
            if (r <= 0) return r;
            break;
        }
        case ssh_client_stage::ready: return 1;
        }
    }
}

// Appends at most limit bytes to into and returns 1 if there were any, else 0. With a limit of
// 20000 and enough data waiting, a full chunk of 16384 is followed by one of 3616. Standard error
// is read and dropped as well, since unread it would go on using up the channel's receive window.
int ssh_client_receive(ssh_client& c, std::string& into, std::size_t limit) {
    char chunk[16384];
    bool got = false;
    while (limit > 0) {
        std::size_t want = limit < sizeof chunk ? limit : sizeof chunk;
        int n = ssh_channel_read_nonblocking(c.channel, chunk, static_cast<std::uint32_t>(want), 0);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            limit -= static_cast<std::size_t>(n);
            got = true;
            continue;
        }
        if (n == SSH_ERROR) {
            c.why = "the SSH session failed: " + error_of(c.session);
            return -1;
        }
        break;
    }
    // What the remote writes to its standard error is not the line's data.
    while (ssh_channel_read_nonblocking(c.channel, chunk, sizeof chunk, 1) > 0) {
    }
    // The end is reported only by a call that got no data, so the last bytes reach the caller
    // first and the following call returns -1.
    if (!got && (ssh_channel_is_eof(c.channel) || ssh_channel_is_closed(c.channel))) {
        c.why = "the server closed the session";
        return -1;
    }
    return got ? 1 : 0;
}

// Returns how many bytes were taken, which may be fewer than count, or 0 with wait_for set to the
// poll event to wait for. The caller keeps the rest and offers it again.
long ssh_client_send(ssh_client& c, const char* bytes, std::size_t count, short& wait_for) {
    // One write at a time waits in libssh: until it has gone to the socket,
    // nothing more is taken, so a line that stalls holds no growing buffer.
    int flushed = ssh_blocking_flush(c.session, 0);
    if (flushed == SSH_AGAIN) {
        wait_for = POLLOUT;
        return 0;
    }
    if (flushed == SSH_ERROR) {
        c.why = "the SSH session failed: " + error_of(c.session);
        return -1;
    }
    if (ssh_channel_is_closed(c.channel)) {
        c.why = "the server closed the session";
        return -1;
    }
    // Caps one write: of 100000 bytes at most 32768 are taken in this call.
    std::uint32_t piece = count < 32768 ? static_cast<std::uint32_t>(count) : 32768;
    int n = ssh_channel_write(c.channel, bytes, piece);
    if (n == 0) {
        // The server's window is full.  It makes room once it has what was
        // written, and its adjustment may be read already, which would then
        // never wake a wait on the socket: both are seen to first.
        if (ssh_blocking_flush(c.session, 0) == SSH_AGAIN) {
            wait_for = POLLOUT;
            return 0;
        }
        // Lets libssh handle packets that have arrived, so that a window adjustment among them
        // counts in the size checked next.
        ssh_channel_poll(c.channel, 0);
        if (ssh_channel_window_size(c.channel) > 0) n = ssh_channel_write(c.channel, bytes, piece);
        // Room can now come only from a message of the server's, so the wait is for input, not
        // output.
        if (n == 0) wait_for = POLLIN;
    }
    if (n < 0) {
        c.why = "the SSH session failed: " + error_of(c.session);
        return -1;
    }
    return n;
}

// Input is always of interest; output is added only while libssh has bytes left to write, as a
// writable socket would otherwise wake the caller without end.
short ssh_client_wait_events(const ssh_client& c) {
    if (!c.session) return POLLIN;
    return (ssh_get_poll_flags(c.session) & SSH_WRITE_PENDING) ? POLLIN | POLLOUT : POLLIN;
}

// Tells of data libssh has already taken off the socket, which polling the descriptor would not
// show. Errors and end of stream are negative results and count as no data.
bool ssh_client_pending(const ssh_client& c) {
    return c.channel && c.stage == ssh_client_stage::ready && ssh_channel_poll(c.channel, 0) > 0;
}

// The channel goes first because it belongs to the session, and freeing the session would free it
// too. The pointers are cleared, so a second call finds nothing to free. The line's own descriptor
// stays open.
void ssh_client_end(ssh_client& c) {
    forget_material();
    if (c.channel) {
        ssh_channel_free(c.channel);
        c.channel = nullptr;
    }
    if (c.session) {
        ssh_disconnect(c.session);
        ssh_free(c.session);
        c.session = nullptr;
    }
}
