/*
 * Loads the choice of what to install from a small JSON file and removes that file when it is no
 * longer needed. One table ties each JSON key to its flag and drives both loops of the load.
 */
#include "update_session.h"

#include <core/check.h>
#include <core/record.h>
#include <storage/storage.h>
#include <toolbox/json_config.h>

namespace {

struct SessionKey {
    const char* key;
    bool UpdaterSessionConfig::*flag;
};

// A new flag needs a row here, or the load neither sets nor reads it.
constexpr SessionKey kKeys[] = {
    {"do_update_u5_firmware", &UpdaterSessionConfig::do_update_u5_firmware},
    {"do_update_917_firmware", &UpdaterSessionConfig::do_update_917_firmware},
    {"do_update_917_radio_stack", &UpdaterSessionConfig::do_update_917_radio_stack},
    {"do_update_resources", &UpdaterSessionConfig::do_update_resources},
};

}  // namespace

extern "C" bool updater_session_config_load(UpdaterSessionConfig* config) {
    kova_check(config);
    // Done before the file is opened, so the early return below leaves a full update selected.
    for (const SessionKey& key : kKeys) config->*key.flag = true;

    JsonConfig* json = json_config_alloc();
    if (json_config_open(json, UPDATER_SESSION_CONFIG_PATH) == JsonConfigStatusError) {
        json_config_free(json);
        return false;
    }
    const bool flag_default = true;
    for (const SessionKey& key : kKeys)
        json_config_read_bool(json, key.key, &(config->*key.flag), &flag_default);
    // Closing also yields the final status, so it decides the result.
    return json_config_free(json) == JsonConfigStatusOk;
}

extern "C" bool updater_session_config_delete(void) {
    Storage* storage = static_cast<Storage*>(kova_record_open(RECORD_STORAGE));
    const FS_Error error = storage_common_remove(storage, UPDATER_SESSION_CONFIG_PATH);
    kova_record_close(RECORD_STORAGE);
    return error == FSE_OK || error == FSE_NOT_EXIST;
}
