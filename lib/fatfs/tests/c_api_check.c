/* Compiled as C: the public headers must stay valid C. */
#include <string.h>

#include "diskio.h"
#include "ff.h"

/* Writes and reads back a file through the C interface; 1 when both match. */
int fatfs_c_round_trip(const char* path) {
    static const char text[] = "written from C";
    char back[sizeof text];
    FIL f;
    UINT n = 0;
    int ok = f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) == FR_OK;
    ok = ok && f_write(&f, text, sizeof text, &n) == FR_OK && n == sizeof text;
    ok = ok && f_size(&f) == sizeof text && f_tell(&f) == sizeof text && f_eof(&f);
    ok = ok && f_close(&f) == FR_OK;
    ok = ok && f_open(&f, path, FA_READ) == FR_OK;
    ok = ok && f_read(&f, back, sizeof back, &n) == FR_OK && n == sizeof text && memcmp(back, text, n) == 0;
    ok = ok && f_close(&f) == FR_OK;
    return ok && RES_PARERR == 4 && FR_INVALID_PARAMETER == 19 && STA_PROTECT == 4;
}
