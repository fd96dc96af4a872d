/* The self-extractor: written in front of an archive, it finds the archive in its
 * own file and extracts it into the current directory, tests it or lists it. The
 * same file builds into the 16-bit DOS module and the Linux program; what differs
 * between them is behind zsys.h.
 *
 * The archive's marker is never written out as a constant (the archiver takes the
 * first marker in the file as the archive's start): it is built byte by byte at run
 * time, and the build checks that the finished module does not hold it. */
#include "ztypes.h"
#include "zcipher.h"
#include "zcrc.h"
#include "zname.h"
#include "zunpack.h"
#include "zwindow.h"
#include "zsys.h"

/* ---- Texts ----------------------------------------------------------------------- */

static char t_banner[] = "\r\nZAB SFX archive\r\nSFX module version 2.00\r\n";
static char t_usage[] =
    "\r\nUsage:  ZABSFX [-command]\r\n"
    "\r\nCommands:"
    "\r\ne: Extract from archive (default)          t: Test archive"
    "\r\nv: List contents of archive\r\n";
static char t_cannot_open[] = "\r\nCannot open ";
static char t_broken[] = "\r\nBroken archive";
static char t_press_key[] = "\t\tPress any key to continue or ESC to exit";
static char t_wipe_line[] = "\r\t\t\t\t\t\t\t\t\t";
static char t_verifying[] = "\r\n\r\nVerifying authenticity information ... ";
static char t_auth_ok[] = " Ok\r\n";
static char t_auth_failed[] = " FAILED";
static char t_archive[] = "\r\n\r\nArchive ";
static char t_created_at[] = "\r\ncreated at ";
static char t_by[] = "\r\nby ";
static char t_testing[] = "\r\nTesting ";
static char t_extracting[] = "\r\nExtracting ";
static char t_unknown_method[] = ": unknown method";
static char t_enter_password[] = "\r\nEnter password: ";
static char t_password_for_all[] = "\r\nUse this password for all encrypted files (Y/N): ";
static char t_already_exists[] = " already exists. Overwrite: Yes/No/All/Quit ";
static char t_cannot_create[] = "\r\nCannot create ";
static char t_unsafe_path[] = ": the path leaves the current directory";
static char t_skipping[] = "\r\n\tskipping ...";
static char t_ok[] = " Ok";
static char t_crc_failed[] = "\t    CRC FAILED";
static char t_insert_disk[] = "\r\nInsert disk with ";
static char t_volume[] = "\r\n\r\nVolume ";
static char t_read_error[] = "\r\nRead error";
static char t_write_error[] = "\r\nWrite error";
static char t_done[] = "\r\n\r\nDone";
static char t_newline[] = "\r\n";

/* The fixed key text of authenticity records. */
static char auth_key[] = "aV#2";

/* ---- Archive format -------------------------------------------------------------- */

#define MARKER_SIZE 7
#define MAIN_HEADER_SIZE 13
#define FILE_HEADER_SIZE 32
#define COMMENT_HEADER_SIZE 13
#define AUTH_HEADER_SIZE 14
#define AUTH_CONTENT_SIZE 305
#define MAX_NAME 79
#define SEARCH_WINDOW 2048
#define SEARCH_STEP 2000
#define SEARCH_END 50000UL

#define MAIN_TYPE 0x73
#define FILE_TYPE 0x74
#define COMMENT_TYPE 0x75
#define AUTH_TYPE 0x76

#define MAIN_COMMENT 0x02
#define MAIN_SOLID 0x08
#define MAIN_AUTH 0x20
#define FILE_CONTINUED 0x01
#define FILE_SPLIT 0x02
#define FILE_PASSWORD 0x04
#define FILE_SOLID 0x10
#define FILE_DICTIONARY 0xE0
#define HAS_ADD_SIZE 0x8000

#define METHOD_STORE 0x30
#define METHOD_BEST 0x35
#define VERSION_20 20
#define ATTR_DIRECTORY 0x10

#define KEY_END 0x100 /* standard input is a file at its end */
#define KEY_ESC 27
#define OK_COLUMN 55
#define IO_SIZE 4096

/* ---- State ----------------------------------------------------------------------- */

static u8 marker[MARKER_SIZE];
static u8 io_buffer[IO_SIZE];
static u8 header[FILE_HEADER_SIZE];
static char name[MAX_NAME + 1];
char zx_own_path[ZX_PATH_SIZE];
static char volume_name[ZX_PATH_SIZE + 4];
static u8 password[129];
static u16 password_length;
static u8 password_for_all;
static u8 overwrite_all;
static u8 command;
static int exit_status;

static int archive = -1;
static u32 archive_pos;
static u32 archive_start;
static u16 main_flags;
static u16 main_size;
static u32 auth_pos;
static u8 auth_verified;
static u8 auth_content[AUTH_CONTENT_SIZE];

/* The current file header. */
static u32 block_start, next_block;
static u16 file_flags;
static u32 pack_size, unpack_size, file_crc;
static u16 file_time, file_date, file_attr;
static u8 unpack_version, method;
static u8 last_split;

/* The data path of the file being decoded. */
static u32 pack_left;
static u8 split_now;
static u8 enciphered;
static zc_cipher cipher;
static u32 running_crc;
static int output = -1;
static u16 column;

static void stop(int status);
static void change_volume(int show);


/* ---- Output ---------------------------------------------------------------------- */

static u16 text_length(char *s)
{
    u16 n = 0;
    while (s[n]) n++;
    return n;
}

/* Standard output; the column is kept for the " Ok" at column 55. */
static void out_bytes(char *s, u16 n)
{
    u16 i;
    zs_write(1, s, n);
    for (i = 0; i < n; i++) {
        if (s[i] == '\r' || s[i] == '\n')
            column = 0;
        else if (s[i] == '\t')
            column = (column + 8) & ~7;
        else if (s[i] == '\b') {
            if (column) column--;
        } else
            column++;
    }
}

static void out(char *s) { out_bytes(s, text_length(s)); }

/* A text field of the authenticity record: up to its NUL or its size. */
static void out_field(u8 *field, u16 size)
{
    u16 n = 0;
    while (n < size && field[n]) n++;
    out_bytes((char *)field, n);
}

void zx_fatal(char *message)
{
    out(message);
    stop(1);
}

#ifndef __BCC__
void zx_out(char *text) { out(text); }
#endif

/* A key without echo; KEY_END when standard input is a file that has ended, 0 for a
 * key of the extended set (its second byte is dropped). */
static u16 key(void)
{
    u16 k;
    if (zs_input_ended()) return KEY_END;
    k = zs_key();
    if (k == 0 && !zs_input_ended()) zs_key();
    return k;
}

/* ---- Reading the archive --------------------------------------------------------- */

static u16 get16(u8 *p) { return (u16)(p[0] | (p[1] << 8)); }

static u32 get32(u8 *p) { return (u32)get16(p) | ((u32)get16(p + 2) << 16); }

/* The low 16 bits of the final CRC-32 of a header's covered bytes. */
static u16 header_crc(u8 *p, u16 n) { return (u16)~zc_crc(0xFFFFFFFFUL, p, n); }

static void seek_to(u32 pos)
{
    if (zs_seek(archive, pos) < 0) zx_fatal(t_read_error);
    archive_pos = pos;
}

static u16 read_archive(void *buffer, u16 count)
{
    int got = zs_read(archive, buffer, count);
    if (got < 0) zx_fatal(t_read_error);
    archive_pos += (u16)got;
    return (u16)got;
}

static int is_marker(u8 *p)
{
    u16 i;
    for (i = 0; i < MARKER_SIZE; i++)
        if (p[i] != marker[i]) return 0;
    return 1;
}

/* Reads the next file header, stepping over other blocks; 0 at the end of the volume. */
static int next_header(void)
{
    u16 got, size, name_size, i;
    u32 crc, add;
    for (;;) {
        block_start = archive_pos;
        got = read_archive(header, FILE_HEADER_SIZE);
        if (got < 7) return 0;
        size = get16(header + 5);
        if (size < 7) return 0;
        if (header[2] == FILE_TYPE) break;
        add = (get16(header + 3) & HAS_ADD_SIZE) && got >= 11 ? get32(header + 7) : 0;
        seek_to(block_start + size + add);
    }
    if (got < FILE_HEADER_SIZE || size < FILE_HEADER_SIZE) zx_fatal(t_broken);
    name_size = get16(header + 26);
    if (name_size > MAX_NAME) name_size = MAX_NAME;
    if (read_archive(name, name_size) != name_size) zx_fatal(t_broken);
    name[name_size] = 0;
    crc = zc_crc(0xFFFFFFFFUL, header + 2, FILE_HEADER_SIZE - 2);
    crc = zc_crc(crc, (u8 *)name, name_size);
    if ((u16)~crc != get16(header)) zx_fatal(t_broken);
    for (i = 0; i < name_size; i++)
        if (name[i] == '/') name[i] = '\\';

    file_flags = get16(header + 3);
    pack_size = get32(header + 7);
    unpack_size = get32(header + 11);
    file_crc = get32(header + 16);
    file_time = get16(header + 20);
    file_date = get16(header + 22);
    unpack_version = header[24];
    method = header[25];
    file_attr = header[28];
    /* Systems without DOS attributes: a directory or a plain file. */
    if (header[15] > 2) file_attr = (file_flags & FILE_DICTIONARY) == FILE_DICTIONARY ? ATTR_DIRECTORY : 0x20;
    next_block = block_start + size + pack_size;
    last_split = (u8)(file_flags & FILE_SPLIT);
    return 1;
}

/* ---- The data path --------------------------------------------------------------- */

/* Packed bytes of the current file, across volumes; deciphered from the buffer's
 * start in 16-byte blocks (the decoder reads whole blocks until the data end). */
int zc_read(u8 *buffer, u16 count)
{
    u16 total = 0, want;
    int got;
    for (;;) {
        want = count - total;
        if ((u32)want > pack_left) want = (u16)pack_left;
        if (want != 0) {
            got = zs_read(archive, buffer + total, want);
            if (got < 0) return -1;
            archive_pos += (u16)got;
            pack_left -= (u16)got;
            total += (u16)got;
        }
        if (pack_left == 0 && split_now) {
            change_volume(1);
            if (total < count) continue;
        }
        break;
    }
    if (enciphered) zc_decrypt_buffer(&cipher, buffer, total);
    return (int)total;
}

/* Window bytes: into the CRC, and into the output file when there is one. */
int zc_write(u16 start, u16 count)
{
    u16 piece;
    while (count != 0) {
        piece = count > IO_SIZE ? IO_SIZE : count;
        zw_to_near(io_buffer, start, piece);
        running_crc = zc_crc(running_crc, io_buffer, piece);
        if (output >= 0 && zs_write(output, io_buffer, piece) != (int)piece) zx_fatal(t_write_error);
        start += piece;
        count -= piece;
    }
    return 0;
}

static void copy_stored(void)
{
    i32 left = (i32)unpack_size;
    int got;
    u16 n;
    for (;;) {
        got = zc_read(io_buffer, IO_SIZE);
        if (got < 0) zx_fatal(t_read_error);
        if (got == 0) break;
        n = left < (i32)got ? (left > 0 ? (u16)left : 0) : (u16)got;
        running_crc = zc_crc(running_crc, io_buffer, n);
        if (output >= 0 && n != 0 && zs_write(output, io_buffer, n) != (int)n) zx_fatal(t_write_error);
        left -= (i32)n;
    }
}

/* Decodes the packed data set up in pack_left; 1 when all bytes came. */
static int unpack(u32 size, int solid)
{
    int result;
    zc_dest = (i32)size;
    result = zc_unpack(solid);
    if (result == ZC_READ_FAILED) zx_fatal(t_read_error);
    if (result == ZC_WRITE_FAILED) zx_fatal(t_write_error);
    return result == ZC_DONE;
}

/* ---- Volumes --------------------------------------------------------------------- */

/* Closes the volume and opens the next one (asking for its disk). show: the file
 * being decoded continues there; its header is read and its line printed again. */
static void change_volume(int show)
{
    u8 start[MARKER_SIZE + MAIN_HEADER_SIZE];
    u16 size;
    u32 resume;
    zs_close(archive);
    zn_next_volume(volume_name);
    for (;;) {
        archive = zs_open(volume_name);
        if (archive >= 0) break;
        out(t_insert_disk);
        out(volume_name);
        size = key();
        if (size == KEY_END || size == KEY_ESC) stop(1);
    }
    archive_pos = 0;
    if (read_archive(start, sizeof start) != sizeof start || !is_marker(start)) zx_fatal(t_broken);
    size = get16(start + MARKER_SIZE + 5);
    resume = MARKER_SIZE + (size > MAIN_HEADER_SIZE ? size : MAIN_HEADER_SIZE);
    seek_to(resume);
    out(t_volume);
    out(volume_name);
    out(t_newline);
    if (!show) return;
    if (!next_header()) zx_fatal(t_broken);
    out(command == 't' ? t_testing : t_extracting);
    out(name);
    pack_left = pack_size;
    split_now = (u8)(file_flags & FILE_SPLIT);
}

/* ---- Comment and authenticity ---------------------------------------------------- */

static void show_comment(void)
{
    u8 *h = io_buffer + IO_SIZE - COMMENT_HEADER_SIZE;
    u16 length, size, shown, k;
    seek_to(archive_start + MARKER_SIZE + MAIN_HEADER_SIZE);
    if (read_archive(h, COMMENT_HEADER_SIZE) != COMMENT_HEADER_SIZE) return;
    if (h[2] != COMMENT_TYPE || header_crc(h + 2, COMMENT_HEADER_SIZE - 2) != get16(h) || h[9] != VERSION_20)
        return;
    length = get16(h + 7);
    size = get16(h + 5);
    /* The text is kept in the window; a broken comment is passed over silently. */
    if (size < COMMENT_HEADER_SIZE || length > 65000U) return;
    running_crc = 0xFFFFFFFFUL;
    if (h[10] == METHOD_STORE) {
        if (zs_read_far(archive, 0, length) != length) return;
        zc_write(0, length);
    } else {
        pack_left = size - COMMENT_HEADER_SIZE;
        if (!unpack((u32)length, 0)) return;
    }
    if ((u16)~running_crc != get16(h + 11)) return;
    for (shown = 0; shown < length && zw_get(shown) != 0x1A; shown++)
        ;
    zs_comment(shown);
    out(t_press_key);
    k = key();
    if (k == KEY_ESC || k == KEY_END) stop(1);
    out(t_wipe_line);
}

/* Checks the record at auth_pos: a good one prints the verification and its result
 * and keeps the content for the report after the command; others print nothing. */
static void check_authenticity(void)
{
    u8 *h = io_buffer + IO_SIZE - AUTH_HEADER_SIZE;
    u16 size, got, block;
    u32 crc, left;
    seek_to(auth_pos);
    if (read_archive(h, AUTH_HEADER_SIZE) != AUTH_HEADER_SIZE) return;
    if (h[7] != VERSION_20 || h[9] != VERSION_20) return;
    if (h[2] != AUTH_TYPE || header_crc(h + 2, AUTH_HEADER_SIZE - 2) != get16(h)) return;
    size = get16(h + 5);
    if (size < AUTH_HEADER_SIZE) return;
    zc_set_key(&cipher, (u8 *)auth_key, 4);
    if (h[8] == METHOD_STORE) {
        if (read_archive(auth_content, AUTH_CONTENT_SIZE) != AUTH_CONTENT_SIZE) return;
        for (block = 0; block < 19; block++) zc_decrypt(&cipher, auth_content + 16 * block);
    } else {
        pack_left = size - AUTH_HEADER_SIZE;
        enciphered = 1;
        running_crc = 0xFFFFFFFFUL;
        got = (u16)unpack((u32)AUTH_CONTENT_SIZE, 0);
        enciphered = 0;
        if (!got) return;
        zw_to_near(auth_content, 0, AUTH_CONTENT_SIZE);
    }
    zc_wipe(&cipher, sizeof cipher);
    if (~zc_crc(0xFFFFFFFFUL, auth_content, AUTH_CONTENT_SIZE) != get32(h + 10)) return;

    out(t_verifying);
    seek_to((u32)0);
    crc = 0xFFFFFFFFUL;
    for (left = auth_pos; left != 0; left -= got) {
        got = read_archive(io_buffer, left > IO_SIZE ? IO_SIZE : (u16)left);
        if (got == 0) break;
        crc = zc_crc(crc, io_buffer, got);
    }
    if (crc == get32(auth_content + 31)) {
        out(t_auth_ok);
        auth_verified = 1;
    } else {
        out(t_auth_failed);
    }
}

/* ---- Questions ------------------------------------------------------------------- */

static void ask_password(void)
{
    u16 k;
    out(t_enter_password);
    password_length = 0;
    for (;;) {
        k = key();
        if (k == '\r' || k == KEY_END) break;
        if (k == 8) {
            if (password_length != 0) {
                password_length--;
                out("\b \b");
            }
        } else if (k != 0 && password_length < 128) {
            password[password_length++] = (u8)k;
            out("*");
        }
    }
    if (main_flags & MAIN_SOLID) {
        password_for_all = 1;
        return;
    }
    out(t_password_for_all);
    k = key();
    if (k == 'Y' || k == 'y') {
        out("Y");
        password_for_all = 1;
    }
}

/* 1: write over the file, 0: skip it. */
static int ask_overwrite(void)
{
    char answer[1];
    u16 k;
    if (overwrite_all) return 1;
    out(t_newline);
    out(name);
    out(t_already_exists);
    for (;;) {
        k = key();
        if (k == KEY_END) k = 'Q';
        if (k >= 'a' && k <= 'z') k -= 'a' - 'A';
        if (k == 'Y' || k == 'N' || k == 'A' || k == 'Q') break;
    }
    answer[0] = (char)k;
    out_bytes(answer, 1);
    if (k == 'Q') stop(1);
    if (k == 'A') overwrite_all = 1;
    return k != 'N';
}

/* Creates the directories along a path; the last component too when whole is set. */
static void make_directories(int whole)
{
    u16 i;
    for (i = 1; name[i]; i++) {
        if (name[i] == '\\') {
            name[i] = 0;
            zs_mkdir(name);
            name[i] = '\\';
        }
    }
    if (whole) zs_mkdir(name);
}

/* ---- The commands ---------------------------------------------------------------- */

static void refuse(char *reason)
{
    out(t_cannot_create);
    out(name);
    out(reason);
    exit_status = 1;
}

static void extract_file(void)
{
    int extracting = command == 'e', skip = 0;
    u16 dictionary = file_flags & FILE_DICTIONARY;
    out(extracting ? t_extracting : t_testing);
    out(name);
    if (unpack_version != VERSION_20 || method < METHOD_STORE || method > METHOD_BEST ||
        (dictionary != 0 && dictionary != FILE_DICTIONARY))
        zx_fatal(t_unknown_method);
    enciphered = 0;
    if (file_flags & FILE_PASSWORD) {
        if (!password_for_all) ask_password();
        zc_set_key(&cipher, password, password_length);
        enciphered = 1;
    }
    if (file_attr & ATTR_DIRECTORY) {
        if (!extracting) return;
        if (zn_unsafe(name)) {
            refuse(t_unsafe_path);
        } else {
            make_directories(1);
            zs_directory(name, header);
        }
        return;
    }
    if (extracting) {
        if (zn_unsafe(name)) {
            refuse(t_unsafe_path);
            skip = 1;
        } else {
            make_directories(0);
            if (zs_exists(name) && !ask_overwrite()) skip = 1;
            if (!skip) {
                output = zs_create(name);
                if (output < 0) {
                    refuse("");
                    skip = 1;
                }
            }
        }
    }
    /* A file that is not written is still decoded in a solid archive: the files
     * after it depend on it. */
    if (skip) {
        if (!(main_flags & MAIN_SOLID)) return;
        out(t_skipping);
    }

    pack_left = pack_size;
    split_now = (u8)(file_flags & FILE_SPLIT);
    running_crc = 0xFFFFFFFFUL;
    if (method == METHOD_STORE)
        copy_stored();
    else
        unpack(unpack_size, (file_flags & FILE_SOLID) != 0);
    enciphered = 0;
    zc_wipe(&cipher, sizeof cipher);
    if (output >= 0) {
        zs_finish(output, header);
        zs_close(output);
        output = -1;
    }
    if (~running_crc == file_crc) {
        while (column < OK_COLUMN) out(" ");
        out(t_ok);
    } else {
        out(t_crc_failed);
        exit_status = 1;
    }
}

static void run_command(void)
{
    seek_to(archive_start + MARKER_SIZE + main_size);
    for (;;) {
        if (!next_header()) {
            if (!last_split) return;
            change_volume(0);
            continue;
        }
        /* The rest of a file whose start was passed over. */
        if (!(file_flags & FILE_CONTINUED)) {
            if (command == 'v') {
                out(t_newline);
                out(name);
            } else {
                extract_file();
            }
        }
        seek_to(next_block);
    }
}

/* ---- Start and end --------------------------------------------------------------- */

/* The step is read at run time so that no compiler folds the marker into constants. */
static volatile u8 marker_step = 1;

static void make_marker(void)
{
    u16 i;
    marker[0] = 'Y';
    marker[1] = '`';
    marker[2] = 'a';
    marker[3] = ' ';
    marker[4] = 0x19;
    marker[5] = 6;
    marker[6] = 0xFF;
    for (i = 0; i < MARKER_SIZE; i++) marker[i] += marker_step;
}

/* The archive starts at the first marker that stands whole in one of the windows
 * read at 0, 2000, 4000, ... below 50000. */
static int find_archive(void)
{
    u32 offset;
    u16 got, i;
    for (offset = 0; offset < SEARCH_END; offset += SEARCH_STEP) {
        seek_to(offset);
        got = read_archive(io_buffer, SEARCH_WINDOW);
        for (i = 0; i + MARKER_SIZE <= got; i++) {
            if (is_marker(io_buffer + i)) {
                archive_start = offset + i;
                return 1;
            }
        }
        if (got < SEARCH_WINDOW) break;
    }
    return 0;
}

static void stop(int status)
{
    if (output >= 0) {
        /* A file cut short by a fatal stop is not left behind. */
        zs_close(output);
        zs_delete(name);
    }
    if (archive >= 0) zs_close(archive);
    zc_wipe(password, sizeof password);
    zc_wipe(&cipher, sizeof cipher);
    zs_exit(status);
}

void zx_main(u8 command_given)
{
    u8 *h = io_buffer;
    u16 size;
    out(t_banner);
    command = command_given;
    if (command == 0) {
        out(t_usage);
        stop(0);
    }
    zs_start();
    zc_crc_init();
    make_marker();
    archive = zs_open(zx_own_path);
    if (archive < 0) {
        out(t_cannot_open);
        zx_fatal(zx_own_path);
    }
    for (size = 0; size < sizeof zx_own_path; size++) volume_name[size] = zx_own_path[size];
    if (!find_archive()) zx_fatal(t_broken);

    seek_to(archive_start + MARKER_SIZE);
    if (read_archive(h, MAIN_HEADER_SIZE) != MAIN_HEADER_SIZE || h[2] != MAIN_TYPE ||
        header_crc(h + 2, MAIN_HEADER_SIZE - 2) != get16(h))
        zx_fatal(t_broken);
    main_flags = get16(h + 3);
    size = get16(h + 5);
    main_size = size > MAIN_HEADER_SIZE ? size : MAIN_HEADER_SIZE;
    auth_pos = get32(h + 9);

    if (main_flags & MAIN_COMMENT) show_comment();
    if (main_flags & MAIN_AUTH) check_authenticity();
    run_command();
    if (auth_verified) {
        out(t_archive);
        out_field(auth_content + 65, 80);
        out(t_created_at);
        out_field(auth_content, 30);
        out(t_by);
        out_field(auth_content + 145, 160);
    }
    out(t_done);
    stop(exit_status);
}
