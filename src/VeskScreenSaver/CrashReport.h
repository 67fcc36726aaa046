#pragma once
// Crash reporting: the crash reporter is set up at start-up with a hook that
// keeps it from sending anything; instead every crash is handed, as a crash
// record, to the upload program beside the executable and announced to the
// background service by a crash notice.
//
// The collector address is a setting: the environment variable
// VESK_CRASH_DSN, empty when unset. Nothing is sent either way.

#include "platform/sentry/sentry.h"

// Start-up: the crash database folder (data folder + ".sentry-native")
// emptied, the reporter set up with the hook, the user record set, and
// everything the crash path needs made ahead. Main thread.
void initCrashReport();

// Builds the crash record again from the current identity and stored user
// (after the key-value store has loaded).
void refreshCrashRecord();

// The before-send hook: starts the upload program, tags the time, appends
// the crash notice and drops the event. Runs inside the crash's signal
// handler: async-signal-safe.
sentry_value_t crashBeforeSend(sentry_value_t event, void* hint, void* closure);

// Starts "veskupload.exe" from the executable folder with the one argument
// "act:2|params:<crash record>"; nothing when the file is not there.
// Async-signal-safe once initCrashReport has run.
void reportCrash();
