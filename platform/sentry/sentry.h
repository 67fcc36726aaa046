#pragma once
// The crash reporter, in the calls the program's set-up uses: options, init
// and close, the user record, tags and small values.
//
// Capture. sentry_init installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL
// and SIGABRT, run on an alternate signal stack (that of the thread calling
// sentry_init; other threads' handlers run on their own stacks), and a
// terminate handler. A crash takes the event prepared at init (level,
// release, user, and the signal's name filled in), hands it to the
// before-send hook on the crashing thread, and then lets the process die by
// the same signal (SIGABRT after terminate). A second thread that crashes
// meanwhile waits for the first to end the process.
//
// The hook runs inside a signal handler: it may only make async-signal-safe
// calls. Of this header, sentry_set_tag, sentry_value_decref on the event it
// was given, sentry_value_new_null and the readers are safe there.
//
// Sending. Nothing is ever sent: there is no transport. The collector
// address (the DSN) is kept and nothing more; an event the hook returns is
// dropped. The database folder is made at init and holds nothing.
//
// Threads. The options and values may be used from any thread, a value by
// one thread at a time; init and close are called on one thread, the one
// whose alternate stack is set up.

#include <cstdint>

struct sentry_options_s;
typedef struct sentry_options_s sentry_options_t;

struct sentry_node_s;
// A reference-counted value: null, a string or an object of named members.
typedef struct sentry_value_s {
  sentry_node_s* node;
} sentry_value_t;

// The before-send hook: gets the event (one reference, its own), a hint
// (null here) and its closure; the event it returns would be sent.
typedef sentry_value_t (*sentry_event_function_t)(sentry_value_t event, void* hint, void* closure);

sentry_options_t* sentry_options_new(void);
void sentry_options_free(sentry_options_t* options);
void sentry_options_set_dsn(sentry_options_t* options, const char* dsn);
void sentry_options_set_release(sentry_options_t* options, const char* release);
void sentry_options_set_database_path(sentry_options_t* options, const char* path);
void sentry_options_set_before_send(sentry_options_t* options, sentry_event_function_t hook,
                                    void* closure);
void sentry_options_set_sample_rate(sentry_options_t* options, double rate);

// Takes the options (also on failure). 0 on success. A second init closes
// the first.
int sentry_init(sentry_options_t* options);
// Puts back the signal handlers and the terminate handler found at init and
// frees what init made. 0 on success, 1 when nothing was initialised.
int sentry_close(void);

void sentry_user_consent_give(void);
// Takes the reference.
void sentry_set_user(sentry_value_t user);
// Copied; keys beyond 63 bytes and values beyond 255 are cut, and a tag past
// the 32nd is dropped.
void sentry_set_tag(const char* key, const char* value);

sentry_value_t sentry_value_new_null(void);
sentry_value_t sentry_value_new_object(void);
sentry_value_t sentry_value_new_string(const char* text);
// Takes the reference to value. 0 on success, 1 when object is no object.
int sentry_value_set_by_key(sentry_value_t object, const char* key, sentry_value_t value);
void sentry_value_incref(sentry_value_t value);
void sentry_value_decref(sentry_value_t value);

// Readers: a borrowed member (null when missing), the text of a string ("" for
// anything else).
int sentry_value_is_null(sentry_value_t value);
sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char* key);
const char* sentry_value_as_string(sentry_value_t value);
