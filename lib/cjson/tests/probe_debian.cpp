// The probe over Debian's libcjson.
#include <cjson/cJSON.h>

#define PROBE_NAMESPACE debian_cjson
#include "probe.inc"
