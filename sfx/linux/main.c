/* The Linux extractor: the same extractor as the DOS module (zextract.c) on raw
 * x86-64 system calls, without a C library, so that it is a small static program
 * that the script at the front of the module writes out and runs.
 *
 * argv[1] is the module's own file (the script passes its $0), argv[2] the command
 * (-e, -t, -v as on DOS). Without arguments it only exits 0: the script's check that
 * a program can run from the place it wrote it to.
 *
 * Names from the archive are made safe twice: zn_unsafe refuses those that could
 * leave the current directory, and every path is walked from the current directory
 * one component at a time with O_NOFOLLOW, so that a symlink planted inside (or
 * found there) is never followed; files are created with O_EXCL. */
#include "ztypes.h"
#include "zsys.h"
#include "zwindow.h"

/* ---- System calls ------------------------------------------------------------------ */

#define SYS_READ 0
#define SYS_WRITE 1
#define SYS_OPEN 2
#define SYS_CLOSE 3
#define SYS_LSEEK 8
#define SYS_IOCTL 16
#define SYS_FLOCK 73
#define SYS_FCHMOD 91
#define SYS_UMASK 95
#define SYS_GETEUID 107
#define SYS_EXIT_GROUP 231
#define SYS_OPENAT 257
#define SYS_MKDIRAT 258
#define SYS_FSTATAT 262
#define SYS_UNLINKAT 263
#define SYS_UTIMENSAT 280

#define AT_FDCWD -100
#define AT_SYMLINK_NOFOLLOW 0x100
#define O_RDONLY 0
#define O_WRONLY 1
#define O_CREAT 0100
#define O_EXCL 0200
#define O_DIRECTORY 0200000
#define O_NOFOLLOW 0400000
#define O_CLOEXEC 02000000
/* A directory on the way of a stored name: never through a symlink. */
#define O_SAFE_DIRECTORY (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
#define EEXIST 17
#define EINTR 4
#define EWOULDBLOCK 11
#define LOCK_SH 1
#define LOCK_NB 4
#define MAX_STORED_NAME 79 /* the format's limit */
#define TCGETS 0x5401
#define TCSETS 0x5402
#define ICANON 0000002
#define ECHO 0000010
#define ISIG 0000001

static long sys6(long n, long a, long b, long c, long d)
{
    long r;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return r;
}

#define sys3(n, a, b, c) sys6(n, (long)(a), (long)(b), (long)(c), 0)

/* The compiler may call these for copies and clears of its own. */
void *memcpy(void *dest, const void *src, unsigned long n)
{
    u8 *d = dest;
    const u8 *s = src;
    while (n--) *d++ = *s++;
    return dest;
}

void *memset(void *dest, int c, unsigned long n)
{
    u8 *d = dest;
    while (n--) *d++ = (u8)c;
    return dest;
}

/* ---- State --------------------------------------------------------------------------- */

static char **environment;
static u32 umask_bits;
static int as_root;
/* The last byte written to standard output. */
static u8 last_out = '\n';
/* 1 when the key read ahead is a terminal's sequence (cursor or function key). */
static int sequence_key;
/* A key read ahead to know whether standard input has ended: -1 none, -2 ended. */
static int pending_key = -1;

/* ---- Files --------------------------------------------------------------------------- */

int zs_open(char *path)
{
    long fd = sys3(SYS_OPEN, path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    /* Deny write: a shared lock, refused while zab writes the file (a file system
     * without locks does not stop the run). */
    if (sys3(SYS_FLOCK, fd, LOCK_SH | LOCK_NB, 0) == -EWOULDBLOCK) {
        sys3(SYS_CLOSE, fd, 0, 0);
        return -1;
    }
    return (int)fd;
}

int zs_close(int handle) { return sys3(SYS_CLOSE, handle, 0, 0) < 0 ? -1 : 0; }

int zs_read(int handle, void *buffer, u16 count)
{
    long got;
    do got = sys3(SYS_READ, handle, buffer, count);
    while (got == -EINTR);
    return got < 0 ? -1 : (int)got;
}

static int write_all(int handle, u8 *p, u16 count)
{
    long done;
    while (count != 0) {
        done = sys3(SYS_WRITE, handle, p, count);
        if (done == -EINTR) continue;
        if (done <= 0) return -1;
        p += done;
        count -= (u16)done;
    }
    return 0;
}

/* Standard output, staged. */
static u8 staged[512];
static u16 staged_used;
static int stage_failed;

__attribute__((noinline)) static void stage(u8 c)
{
    if (staged_used == sizeof staged) {
        if (write_all(1, staged, staged_used) < 0) stage_failed = 1;
        staged_used = 0;
    }
    staged[staged_used++] = c;
}

static int is_in(u8 c, char *set)
{
    for (; *set; set++)
        if (c == (u8)*set) return 1;
    return 0;
}

/* Text for the terminal: the host's line ends (a CR before an LF is left out), and
 * no control codes from the archive's names or comment that could command the
 * terminal: those other than tab, line ends, backspace and bell become "?". With
 * codes, the comment's screen codes pass: ESC "[", digits and ";", and one of the
 * letters of colours, cursor moves and erasing (nothing that makes the terminal
 * answer on standard input). */
static int out_text(u8 *p, u16 count, int codes)
{
    u16 i, j;
    u8 c;
    if (count != 0) last_out = p[count - 1];
    for (i = 0; i < count; i++) {
        c = p[i];
        if (c == '\r' && i + 1 < count && p[i + 1] == '\n') continue;
        if (c == 27 && codes && i + 1 < count && p[i + 1] == '[') {
            for (j = i + 2; j < count && is_in(p[j], "0123456789;"); j++)
                ;
            if (j < count && is_in(p[j], "mHfABCDJKsu")) {
                for (; i <= j; i++) stage(p[i]);
                i--;
                continue;
            }
        }
        if ((c < 32 && c != '\t' && c != '\n' && c != '\r' && c != 8 && c != 7) || c == 127) c = '?';
        stage(c);
    }
    if (write_all(1, staged, staged_used) < 0) stage_failed = 1;
    staged_used = 0;
    if (stage_failed) {
        stage_failed = 0;
        return -1;
    }
    return (int)count;
}

int zs_write(int handle, void *buffer, u16 count)
{
    if (handle == 1) return out_text(buffer, count, 0);
    return write_all(handle, buffer, count) < 0 ? -1 : (int)count;
}

u16 zs_read_far(int handle, u16 offset, u16 count)
{
    u16 total = 0;
    int got;
    while (total < count) {
        got = zs_read(handle, zw_window + offset + total, count - total);
        if (got < 0) return 0xFFFF;
        if (got == 0) break;
        total += (u16)got;
    }
    return total;
}

void zw_to_near(void *dest, u16 offset, u16 count) { memcpy(dest, zw_window + offset, count); }

int zs_seek(int handle, u32 pos) { return sys3(SYS_LSEEK, handle, pos, 0) < 0 ? -1 : 0; }

/* ---- Safe paths ---------------------------------------------------------------------- */

static char walk_path[MAX_STORED_NAME + 1];

/* The directories this run made: stored-name prefixes, each ended by a NUL. */
static char made[4096];
static u16 made_used;

static void note_made(char *name, u16 length)
{
    u16 i;
    if ((u32)made_used + length + 1 > sizeof made) return;
    for (i = 0; i < length; i++) made[made_used++] = name[i];
    made[made_used++] = 0;
}

static int was_made(char *name)
{
    u16 at = 0, i;
    while (at < made_used) {
        for (i = 0; name[i] && made[at + i] == name[i]; i++)
            ;
        if (name[i] == 0 && made[at + i] == 0) return 1;
        while (made[at]) at++;
        at++;
    }
    return 0;
}

/* The directory that holds the stored name's last component, reached from the
 * current directory one component at a time without following a symlink; with
 * create, missing directories on the way are made. Returns the directory's handle
 * (AT_FDCWD for the current directory) and the last component in *last, or -1. */
static int walk(char *name, int create, char **last)
{
    int dir = AT_FDCWD;
    long next;
    char *part = walk_path, *p;
    u16 i;
    for (i = 0; i < MAX_STORED_NAME && name[i]; i++) walk_path[i] = name[i] == '\\' ? 0 : name[i];
    walk_path[i] = 0;
    for (p = walk_path; p < walk_path + i; p++) {
        if (*p != 0) continue;
        if (create && sys3(SYS_MKDIRAT, dir, part, 0777) == 0) note_made(name, (u16)(p - walk_path));
        next = sys6(SYS_OPENAT, dir, (long)part, O_SAFE_DIRECTORY, 0);
        if (dir != AT_FDCWD) sys3(SYS_CLOSE, dir, 0, 0);
        if (next < 0) return -1;
        dir = (int)next;
        part = p + 1;
    }
    *last = part;
    return dir;
}

static void end_walk(int dir)
{
    if (dir >= 0) sys3(SYS_CLOSE, dir, 0, 0);
}

int zs_mkdir(char *name)
{
    char *last;
    int dir = walk(name, 1, &last);
    long result;
    if (dir == -1) return -1;
    result = sys3(SYS_MKDIRAT, dir, last, 0777);
    end_walk(dir);
    if (result < 0) return -1;
    for (result = 0; name[result]; result++)
        ;
    note_made(name, (u16)result);
    return 0;
}

int zs_exists(char *name)
{
    char *last;
    u8 status[144];
    int dir = walk(name, 0, &last);
    long result;
    if (dir == -1) return 0;
    result = sys6(SYS_FSTATAT, dir, (long)last, (long)status, AT_SYMLINK_NOFOLLOW);
    end_walk(dir);
    return result == 0;
}

int zs_create(char *name)
{
    char *last;
    int dir = walk(name, 0, &last);
    long fd;
    if (dir == -1) return -1;
    fd = sys6(SYS_OPENAT, dir, (long)last, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -EEXIST) {
        /* The user chose to write over it: the old entry goes (a symlink itself,
         * never what it points to; a directory stays and the create fails). */
        sys3(SYS_UNLINKAT, dir, last, 0);
        fd = sys6(SYS_OPENAT, dir, (long)last, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    end_walk(dir);
    return fd < 0 ? -1 : (int)fd;
}

int zs_delete(char *name)
{
    char *last;
    int dir = walk(name, 0, &last);
    long result;
    if (dir == -1) return -1;
    result = sys3(SYS_UNLINKAT, dir, last, 0);
    end_walk(dir);
    return result < 0 ? -1 : 0;
}

/* ---- Times ----------------------------------------------------------------------------- */

static u8 zone[8192];
static long zone_size;

static i32 big32(u8 *p) { return (i32)((u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]); }

static char *env(char *name)
{
    char **e, *a, *b;
    for (e = environment; *e; e++) {
        for (a = *e, b = name; *b && *a == *b; a++, b++)
            ;
        if (*b == 0 && *a == '=') return a + 1;
    }
    return 0;
}

/* The time zone file: $TZ (a zone name or a file, with or without a leading ":"),
 * else /etc/localtime. Without one (or with $TZ empty, or a rule that names no
 * file) the times are taken as UTC. */
static void load_zone(void)
{
    static char path[256] = "/usr/share/zoneinfo/";
    char *tz = env("TZ"), *file = "/etc/localtime";
    long fd, got;
    u16 i;
    if (tz && *tz == ':') tz++;
    if (tz && *tz == 0) return; /* set and empty: UTC */
    if (tz) {
        if (*tz == '/') {
            file = tz;
        } else {
            for (i = 0; tz[i] && i < 200; i++) path[20 + i] = tz[i];
            path[20 + i] = 0;
            file = path;
        }
    }
    fd = sys3(SYS_OPEN, file, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    while (zone_size < (long)sizeof zone && (got = sys3(SYS_READ, fd, zone + zone_size, sizeof zone - zone_size)) > 0)
        zone_size += got;
    sys3(SYS_CLOSE, fd, 0, 0);
}

/* The zone's offset from UTC in seconds for a local time: the offset of the last
 * transition at or before it (the 64-bit data of the file). */
static long zone_offset(long local)
{
    u8 *p = zone, *times, *types, *infos;
    u32 count[6], i;
    long offset, at, size, skip;
    int wide = 0, type;
    if (zone_size < 44 || p[0] != 'T' || p[1] != 'Z' || p[2] != 'i' || p[3] != 'f') return 0;
    for (;;) {
        for (i = 0; i < 6; i++) count[i] = (u32)big32(p + 20 + 4 * i);
        size = wide ? 8 : 4;
        skip = 44 + count[3] * (size + 1) + count[4] * 6 + count[5] + count[2] * (size + 4) + count[1] + count[0];
        if (p + skip > zone + zone_size) return 0;
        if (wide || p[4] < '2' || p + skip + 44 > zone + zone_size) break;
        p += skip;
        wide = 1;
    }
    times = p + 44;
    types = times + count[3] * size;
    infos = types + count[3];
    if (count[4] == 0) return 0;
    offset = big32(infos);
    for (i = 0; i < count[3]; i++) {
        type = types[i];
        if ((u32)type >= count[4]) return offset;
        at = wide ? (long)((unsigned long)(u32)big32(times + 8 * i) << 32 | (u32)big32(times + 8 * i + 4))
                  : (long)big32(times + 4 * i);
        if (local - big32(infos + 6 * type) < at) break;
        offset = big32(infos + 6 * type);
    }
    return offset;
}

/* Days from 1970-01-01 to the first of the month (March-based year). */
static long days_to(long year, long month)
{
    long era, yoe, doy;
    if (month <= 2) year--;
    era = year / 400;
    yoe = year - era * 400;
    doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

static long clamp(long value, long low, long high) { return value < low ? low : value > high ? high : value; }

/* A DOS date and time (local time) as seconds since the epoch. */
static long unix_time(u16 time, u16 date)
{
    long days = days_to(1980 + (date >> 9), clamp((date >> 5) & 15, 1, 12)) + clamp(date & 31, 1, 31) - 1;
    long local = days * 86400L + clamp(time >> 11, 0, 23) * 3600L + clamp((time >> 5) & 63, 0, 59) * 60L +
                 clamp((time & 31) * 2, 0, 59);
    return local - zone_offset(local);
}

/* The time stamp, and the permission bits: an entry made on this kind of system
 * (host 3) keeps its mode (setuid, setgid and sticky for root only; the umask
 * applies for others), the rest get 0666 less the umask, without the write bits
 * when the read-only attribute is set. */
static u32 stored_mode(u8 *header)
{
    u32 attr = header[28] | (u32)header[29] << 8;
    return as_root ? attr & 07777 : attr & 0777 & ~umask_bits;
}

static void set_time(int handle, u16 time, u16 date)
{
    long times[4];
    times[0] = times[2] = unix_time(time, date);
    times[1] = times[3] = 0;
    sys6(SYS_UTIMENSAT, handle, 0, (long)times, 0);
}

void zs_finish(int handle, u8 *header)
{
    u32 mode;
    if (header[15] == 3) {
        mode = stored_mode(header);
    } else {
        mode = 0666 & ~umask_bits;
        if (header[28] & 0x01) mode &= ~0222u;
    }
    sys3(SYS_FCHMOD, handle, mode, 0);
    set_time(handle, (u16)(header[20] | header[21] << 8), (u16)(header[22] | header[23] << 8));
}

/* Directory entries for the directories this run made: time, date (4 bytes), 1
 * and the mode (3 bytes) for an entry of this kind of system or 0, the name, NUL. */
static u8 directories[8192];
static u16 directories_used;

void zs_directory(char *name, u8 *header)
{
    u8 *r = directories + directories_used;
    u32 mode = stored_mode(header);
    u16 i;
    if (!was_made(name)) return;
    for (i = 0; name[i]; i++)
        ;
    if ((u32)directories_used + 8 + i > sizeof directories) return;
    for (i = 0; i < 4; i++) r[i] = header[20 + i];
    r[4] = header[15] == 3;
    r[5] = (u8)mode;
    r[6] = (u8)(mode >> 8);
    for (i = 0; name[i]; i++) r[7 + i] = (u8)name[i];
    r[7 + i] = 0;
    directories_used += 8 + i;
}

static u16 depth_of(char *name)
{
    u16 n = 0;
    for (; *name; name++)
        if (*name == '\\') n++;
    return n;
}

/* The deepest first, so that none loses its write or search permission before
 * those below it are done. */
static void set_directories(void)
{
    u16 at, depth = MAX_STORED_NAME + 1;
    u8 *r;
    char *last;
    int dir;
    long fd;
    while (depth-- != 0) {
        for (at = 0; at < directories_used; at = (u16)(r - directories) + 1) {
            r = directories + at;
            if (depth_of((char *)r + 7) == depth) {
                dir = walk((char *)r + 7, 0, &last);
                fd = dir == -1 ? -1 : sys6(SYS_OPENAT, dir, (long)last, O_SAFE_DIRECTORY, 0);
                end_walk(dir);
                if (fd >= 0) {
                    set_time((int)fd, (u16)(r[0] | r[1] << 8), (u16)(r[2] | r[3] << 8));
                    if (r[4]) sys3(SYS_FCHMOD, fd, r[5] | r[6] << 8, 0);
                    sys3(SYS_CLOSE, fd, 0, 0);
                }
            }
            for (r += 7; *r; r++)
                ;
        }
    }
}

/* ---- Keys ------------------------------------------------------------------------------ */

/* One byte of standard input; a terminal answers without Enter and without echo. */
static void read_ahead(void)
{
    u32 saved[9], raw[9];
    int terminal;
    long got;
    u8 c;
    u16 i;
    if (pending_key != -1) return;
    terminal = sys3(SYS_IOCTL, 0, TCGETS, saved) == 0;
    if (terminal) {
        for (i = 0; i < 9; i++) raw[i] = saved[i];
        raw[3] &= ~(u32)(ICANON | ECHO | ISIG);
        ((u8 *)raw)[17 + 6] = 1; /* VMIN */
        ((u8 *)raw)[17 + 5] = 0; /* VTIME */
        sys3(SYS_IOCTL, 0, TCSETS, raw);
    }
    do got = sys3(SYS_READ, 0, &c, 1);
    while (got == -EINTR);
    pending_key = got == 1 ? c : -2;
    if (got == 1 && c == 27 && terminal) {
        /* A byte within a tenth of a second after Esc: a function or cursor key's
         * sequence (ESC O x, or ESC [ parameters final; "[[" on the console) or an
         * Alt key, read to its end. It answers as DOS's extended keys do: 0, then a
         * second code that the caller drops. */
        ((u8 *)raw)[17 + 6] = 0;
        ((u8 *)raw)[17 + 5] = 1;
        sys3(SYS_IOCTL, 0, TCSETS, raw);
        if (sys3(SYS_READ, 0, &c, 1) == 1) {
            sequence_key = 1;
            if (c == 'O') {
                sys3(SYS_READ, 0, &c, 1);
            } else if (c == '[') {
                i = 0;
                while (sys3(SYS_READ, 0, &c, 1) == 1 && (c < 0x40 || (c == '[' && i == 0))) i++;
            }
        }
    }
    if (terminal) sys3(SYS_IOCTL, 0, TCSETS, saved);
}

int zs_input_ended(void)
{
    read_ahead();
    return pending_key == -2;
}

/* Enter, Backspace and Ctrl-C arrive as the DOS keys they are. */
int zs_key(void)
{
    int k;
    read_ahead();
    k = pending_key;
    if (k == -2) return 27;
    pending_key = -1;
    if (sequence_key) {
        /* The key of a sequence: 0 now, its second code (1) next. */
        sequence_key = 0;
        pending_key = 1;
        return 0;
    }
    if (k == '\n') return '\r';
    if (k == 127) return 8;
    if (k == 3) return 27;
    return k;
}

/* ---- Start and end ----------------------------------------------------------------------- */

/* The output ends with a line end, as a shell prompt expects. */
void zs_exit(int status)
{
    set_directories();
    if (last_out != '\n') write_all(1, (u8 *)"\n", 1);
    for (;;) sys3(SYS_EXIT_GROUP, status, 0, 0);
}

void zs_start(void)
{
    umask_bits = (u32)sys3(SYS_UMASK, 022, 0, 0);
    sys3(SYS_UMASK, umask_bits, 0, 0);
    as_root = sys3(SYS_GETEUID, 0, 0, 0) == 0;
    load_zone();
}

void zs_comment(u16 length) { out_text(zw_window, length, 1); }

/* -e, -t, -v as the DOS module takes them; 0 for the usage. */
static u8 command_of(char *arg)
{
    if (arg == 0 || arg[0] == 0) return 'e';
    if ((arg[0] != '-' && arg[0] != '/') || arg[1] == 0 || arg[2] != 0) return 0;
    if (arg[1] == 'e') return 'e';
    if (arg[1] == 't' || arg[1] == 'T') return 't';
    if (arg[1] == 'v' || arg[1] == 'V') return 'v';
    return 0;
}

__attribute__((used)) int zsfx_main(int argc, char **argv)
{
    u16 i;
    environment = argv + argc + 1;
    if (argc < 2) return 0;
    for (i = 0; i < sizeof zx_own_path - 1 && argv[1][i]; i++) zx_own_path[i] = argv[1][i];
    if (argv[1][i]) {
        zx_out("\r\nCannot open ");
        zx_fatal(argv[1]);
    }
    zx_main(command_of(argc > 2 ? argv[2] : 0));
    return 0;
}

__attribute__((naked, noreturn)) void _start(void)
{
    __asm__("xor %ebp,%ebp\n"
            "mov (%rsp),%rdi\n"
            "lea 8(%rsp),%rsi\n"
            "and $-16,%rsp\n"
            "call zsfx_main\n"
            "mov %eax,%edi\n"
            "mov $231,%eax\n"
            "syscall\n");
}
