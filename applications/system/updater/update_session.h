#pragma once
// The session flags: which parts of the package this run installs, kept by the main firmware in
// /ext/.update_session.json.
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_SESSION_CONFIG_PATH "/ext/.update_session.json"

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

// Reads the four flags; an absent or non-boolean key counts as true and is written into the file
// (a missing file is created). Every flag is set whatever the result: all true when the file
// cannot be opened or read. False when the file could not be read or written back.
bool updater_session_config_load(UpdaterSessionConfig* config);

// Removes the session file; true when removed or already gone.
bool updater_session_config_delete(void);

#ifdef __cplusplus
}
#endif
