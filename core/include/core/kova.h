/*
 * Gathers the core headers behind one include and adds three entry points, kova_init, kova_run and
 * kova_background, without arguments or results.
 */
#pragma once
// The whole core runtime.
#include "core/base.h"
#include "core/check.h"
#include "core/critical.h"
#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kova_string.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/sync.h"
#include "core/thread.h"

#ifdef __cplusplus
extern "C" {
#endif

void kova_init(void);
void kova_run(void);
void kova_background(void);

#ifdef __cplusplus
}
#endif
