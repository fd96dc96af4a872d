/* What the extractor (zextract.c) needs from the system it runs on: files, keys,
 * the program's end. On DOS these are the int 21h helpers of dosio.s, mapped by
 * macros so that the module pays nothing for the indirection; the Linux program
 * supplies functions of the same names on raw system calls.
 *
 * Names reaching zs_mkdir, zs_exists, zs_create and zs_delete are stored names
 * (separators "\") that zn_unsafe let through; -1 is a failure. */
#ifndef ZSFX_ZSYS_H
#define ZSFX_ZSYS_H

#include "ztypes.h"

#ifdef __BCC__
#include "dosio.h"
#define zs_open(path) dos_open(path, 0x20) /* read, deny write */
#define zs_close(handle) dos_close(handle)
#define zs_read(handle, buffer, count) dos_read(handle, buffer, count)
#define zs_write(handle, buffer, count) dos_write(handle, buffer, count)
#define zs_read_far(handle, offset, count) dos_read_far(handle, offset, count)
#define zs_seek(handle, pos) dos_seek(handle, (u16)(pos), (u16)((pos) >> 16))
#define zs_mkdir(name) dos_mkdir(name)
#define zs_exists(name) (dos_attributes(name) != -1)
#define zs_create(name) dos_create(name)
#define zs_delete(name) dos_delete(name)
#define zs_finish(handle, header) dos_set_time(handle, get16((header) + 20), get16((header) + 22))
#define zs_directory(name, header)
#define zs_key() dos_key()
#define zs_input_ended() dos_input_ended()
#define zs_exit(status) dos_exit(status)
#else
int zs_open(char *path);
int zs_close(int handle);
int zs_read(int handle, void *buffer, u16 count);
/* Handle 1 is standard output. */
int zs_write(int handle, void *buffer, u16 count);
/* Into the window from offset on (never wrapping); the count got, 0xFFFF on failure. */
u16 zs_read_far(int handle, u16 offset, u16 count);
int zs_seek(int handle, u32 pos);
int zs_mkdir(char *name);
int zs_exists(char *name);
/* A new file for writing; an existing one is replaced (the question was asked). */
int zs_create(char *name);
int zs_delete(char *name);
/* Before the file written through handle is closed: its time stamp and attributes
 * (or mode) from the file header it was stored with. */
void zs_finish(int handle, u8 *header);
/* A directory entry, after its directory was made: its time stamp and mode, set
 * when the program ends (after the files below it). */
void zs_directory(char *name, u8 *header);
int zs_key(void);
/* 1 when standard input is a file that has ended. */
int zs_input_ended(void);
void zs_exit(int status);
/* count window bytes from offset (never wrapping) into a near buffer. */
void zw_to_near(void *dest, u16 offset, u16 count);
#endif

/* Supplied by the program, called by the extractor. */
/* After the usage is settled: checks of the system, the window, zx_own_path. */
void zs_start(void);
/* Shows the comment held in window offsets 0 .. length - 1. */
void zs_comment(u16 length);

/* The extractor. */
#ifndef ZX_PATH_SIZE
#define ZX_PATH_SIZE 128
#endif
/* The program's own file (the first volume). */
extern char zx_own_path[ZX_PATH_SIZE];
/* Runs command 'e', 't' or 'v' (0: the usage) and ends the program. */
void zx_main(u8 command);
/* A message, then the end with status 1. */
void zx_fatal(char *message);
#ifndef __BCC__
void zx_out(char *text);
#endif

#endif
