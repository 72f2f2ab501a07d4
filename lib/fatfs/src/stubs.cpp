/*
 * Stands in for the file system API where it is disabled: each call returns FR_NOT_ENABLED at once
 * and does nothing else. Parameters are unnamed and untouched, so output values such as byte
 * counts keep what the caller had in them. The functions have the same C names as the real ones,
 * so a program can link only one of the two sets.
 */
#include "ff.h"

extern "C" {
FRESULT f_mount(FATFS*, const TCHAR*, BYTE) { return FR_NOT_ENABLED; }
FRESULT f_open(FIL*, const TCHAR*, BYTE) { return FR_NOT_ENABLED; }
FRESULT f_close(FIL*) { return FR_NOT_ENABLED; }
FRESULT f_read(FIL*, void*, UINT, UINT*) { return FR_NOT_ENABLED; }
FRESULT f_write(FIL*, const void*, UINT, UINT*) { return FR_NOT_ENABLED; }
FRESULT f_lseek(FIL*, FSIZE_t) { return FR_NOT_ENABLED; }
FRESULT f_truncate(FIL*) { return FR_NOT_ENABLED; }
FRESULT f_sync(FIL*) { return FR_NOT_ENABLED; }
FRESULT f_opendir(DIR*, const TCHAR*) { return FR_NOT_ENABLED; }
FRESULT f_closedir(DIR*) { return FR_NOT_ENABLED; }
FRESULT f_readdir(DIR*, FILINFO*) { return FR_NOT_ENABLED; }
FRESULT f_stat(const TCHAR*, FILINFO*) { return FR_NOT_ENABLED; }
FRESULT f_unlink(const TCHAR*) { return FR_NOT_ENABLED; }
FRESULT f_mkdir(const TCHAR*) { return FR_NOT_ENABLED; }
FRESULT f_getfree(const TCHAR*, DWORD*, FATFS**) { return FR_NOT_ENABLED; }
FRESULT f_getlabel(const TCHAR*, TCHAR*, DWORD*) { return FR_NOT_ENABLED; }
FRESULT f_setlabel(const TCHAR*) { return FR_NOT_ENABLED; }
FRESULT f_mkfs(const TCHAR*, BYTE, DWORD, void*, UINT) { return FR_NOT_ENABLED; }
FRESULT f_fdisk(BYTE, const LBA_t[], void*) { return FR_NOT_ENABLED; }
}
