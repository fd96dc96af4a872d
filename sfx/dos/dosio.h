/* DOS and BIOS services of the module (dosio.s). Names are passed as NUL-terminated
 * strings in the data segment; -1 is a failure. */
#ifndef ZSFX_DOSIO_H
#define ZSFX_DOSIO_H

int dos_open(char *name, int mode);
int dos_create(char *name);
int dos_close(int handle);
int dos_read(int handle, void *buffer, unsigned count);
int dos_write(int handle, void *buffer, unsigned count);
/* The same with the window segment's offset instead of a near buffer; the count
 * as unsigned (0xFFFF is the failure). */
unsigned dos_read_far(int handle, unsigned offset, unsigned count);
unsigned dos_write_far(int handle, unsigned offset, unsigned count);
/* 0, or -1 on failure. */
int dos_seek(int handle, unsigned low, unsigned high);
int dos_mkdir(char *name);
int dos_delete(char *name);
int dos_attributes(char *name);
int dos_set_time(int handle, unsigned time, unsigned date);
int dos_key(void);
int dos_input_ended(void);
int dos_version(void);
void dos_exit(int status);
int far_peek(unsigned segment, unsigned offset);
void zw_to_near(void *dest, unsigned offset, unsigned count);

unsigned bios_mode(void);
unsigned bios_get_cursor(void);
void bios_set_cursor(int row, int column);
void bios_cells(int attribute, int count);
void bios_tty(int byte);
void bios_clear(void);

/* From the C start-up code. */
extern unsigned __envseg;
extern unsigned __psp;
unsigned __segalloc(unsigned paragraphs);

#endif
