/* The DOS module: the extractor's start on DOS (its command tail, its own path from
 * the environment, the window's segment) and the comment on the video BIOS. */
#include "ztypes.h"
#include "zrender.h"
#include "zsys.h"
#include "zwindow.h"
#include "dosio.h"

static char t_dos_version[] = "\r\nMS DOS 3.0 or later required";
static char t_no_memory[] = "\r\nNot enough memory";

u16 zw_segment;

/* The program's own path, after the environment strings. */
static void find_own_path(void)
{
    u16 offset = 0, i = 0;
    if (far_peek(__envseg, 0) == 0) {
        offset = 3;
    } else {
        while (far_peek(__envseg, offset) != 0 || far_peek(__envseg, offset + 1) != 0) offset++;
        offset += 4;
    }
    while (i < sizeof zx_own_path - 1 && (zx_own_path[i] = (char)far_peek(__envseg, offset + i)) != 0) i++;
    zx_own_path[i] = 0;
}

/* The first argument of the command tail: 'e', 't', 'v', or 0 for the usage. */
static u8 take_command(void)
{
    u16 length = far_peek(__psp, 0x80), i = 0x81, end = 0x81 + length, n = 0;
    u16 c[3];
    while (i < end && (far_peek(__psp, i) == ' ' || far_peek(__psp, i) == '\t')) i++;
    while (i < end && far_peek(__psp, i) != ' ' && far_peek(__psp, i) != '\t' && far_peek(__psp, i) != '\r') {
        if (n < 3) c[n] = far_peek(__psp, i);
        n++;
        i++;
    }
    if (n == 0) return 'e';
    if (n != 2 || (c[0] != '-' && c[0] != '/')) return 0;
    if (c[1] == 'e') return 'e';
    if (c[1] == 't' || c[1] == 'T') return 't';
    if (c[1] == 'v' || c[1] == 'V') return 'v';
    return 0;
}

void zs_start(void)
{
    if (dos_version() < 3) zx_fatal(t_dos_version);
    zw_segment = __segalloc(0x1000);
    if (zw_segment == 0 || zw_segment == 0xFFFF) zx_fatal(t_no_memory);
    find_own_path();
}

void zs_comment(u16 length)
{
    if (zr_has_codes(length))
        zr_render(length, (bios_mode() & 0xFF) == 7);
    else
        dos_write_far(1, 0, length);
}

int main()
{
    zx_main(take_command());
    return 0;
}

/* ---- The comment renderer's screen: the video BIOS ------------------------------- */

u16 zr_columns(void) { return bios_mode() >> 8; }
u16 zr_cursor(void) { return bios_get_cursor(); }
void zr_move(int row, int column_to) { bios_set_cursor(row, column_to); }
void zr_cells(u16 attribute, u16 count) { bios_cells((int)attribute, (int)count); }
void zr_tty(u16 byte) { bios_tty((int)byte); }

void zr_clear(void)
{
    bios_clear();
    bios_set_cursor(0, 0);
}
