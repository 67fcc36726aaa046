#pragma once
// Threads, tasks, delayed tasks, timers and weak callbacks.

#include "platform/nbase/clock.h"
#include "platform/nbase/message_loop.h"
#include "platform/nbase/thread.h"
#include "platform/nbase/timer.h"
#include "platform/nbase/weak_callback.h"
