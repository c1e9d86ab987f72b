/* zonepix's C interface: draw a tile map into a picture in memory, write the picture as the
 * tool's BMP bytes to a sink of your own, or save it and convert maps as the tool does. It is
 * the library's stable binary face, for C and for any language that calls C (Python's ctypes,
 * Rust, Go): plain integers, pointers and sizes, no C++ type, nothing thrown.
 *
 *   #include <zonepix/zonepix_c.h>
 *
 *   int system_error = 0;
 *   int status = zonepix_convert("town.MAP", "town.BMP", 4, &system_error);
 *   if (status != ZONEPIX_OK) {
 *     fprintf(stderr, "%s (%s)\n", zonepix_message(status), strerror(system_error));
 *   }
 *
 * Link with -lzonepix (pkg-config --cflags --libs zonepix). C++ programs may use
 * <zonepix/zonepix.h>, which needs C++20, instead or as well.
 *
 * Rules that hold for every function here:
 * - Each returns a status, ZONEPIX_OK (0) or one of the codes below, which zonepix_message
 *   turns into a line of text. Nothing is kept between calls, any number of threads may call
 *   at once, and nothing prints or reads its environment; nothing touches the process's
 *   signals but zonepix_convert at full detail, as it says.
 * - Where a function takes `int* system_error` (which may be NULL), it stores there the
 *   system's own number for what went wrong when the system reported it (an errno value on
 *   POSIX systems, a GetLastError() value on Windows), and 0 otherwise: reading a map and
 *   saving a picture report it (ENOENT for a missing folder, EACCES for one the process may
 *   not write, ENOSPC for a full disk); a save that refuses by itself (the map, a read-only
 *   picture, a directory at the name) reports 0.
 * - Pixels are 16-bit words: red in bits 10-14, green in bits 5-9, blue in bits 0-4, bit 15
 *   zero; rows run from the top of the picture down, with no gap between them.
 * - File names are NUL-terminated, used exactly as given: no ".MAP" is added. */
#ifndef ZONEPIX_ZONEPIX_C_H
#define ZONEPIX_ZONEPIX_C_H

#include <stddef.h>
#include <stdint.h>

/* The version of this header; zonepix_version() gives the loaded library's. */
#define ZONEPIX_VERSION_MAJOR 1
#define ZONEPIX_VERSION_MINOR 0
#define ZONEPIX_VERSION_PATCH 0
#define ZONEPIX_VERSION \
  (ZONEPIX_VERSION_MAJOR * 10000 + ZONEPIX_VERSION_MINOR * 100 + ZONEPIX_VERSION_PATCH)

/* The size of a map file in bytes. */
#define ZONEPIX_MAP_SIZE 22784

/* The statuses. */
#define ZONEPIX_OK 0
#define ZONEPIX_NO_SUCH_SCALE 1       /* a scale other than 1 to 6 */
#define ZONEPIX_SHORT_MAP 2           /* a map in memory shorter than ZONEPIX_MAP_SIZE */
#define ZONEPIX_UNSUPPORTED_PICTURE 3 /* a picture that the format cannot hold */
#define ZONEPIX_OUT_OF_MEMORY 4       /* "Memory Over" */
#define ZONEPIX_CANNOT_OPEN 5         /* "File can't open" */
#define ZONEPIX_CANNOT_READ 6         /* "File can't read" */
#define ZONEPIX_WOULD_OVERWRITE_MAP 7 /* "Picture would overwrite map" */
#define ZONEPIX_CANNOT_WRITE 8        /* "File can't write" */
#define ZONEPIX_SINK_FAILED 9         /* the caller's sink refused the bytes */

#if defined(_WIN32) || !defined(__GNUC__)
#define ZONEPIX_API
#else
#define ZONEPIX_API __attribute__((visibility("default")))
#endif

#if defined(__cplusplus) && __cplusplus >= 201703L
#define ZONEPIX_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define ZONEPIX_NODISCARD __attribute__((warn_unused_result))
#else
#define ZONEPIX_NODISCARD
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The loaded library's version, as ZONEPIX_VERSION says a header's. */
ZONEPIX_API int zonepix_version(void);

/* The one line that says what `status` means, without a line end: for the file failures and
 * ZONEPIX_OUT_OF_MEMORY the tool's own message; "" for ZONEPIX_OK. Never NULL. */
ZONEPIX_API const char* zonepix_message(int status);

/* The size of the picture of `scale` in `width` and `height`: 128 x 128, 256 x 256,
 * 512 x 512, 1,024 x 1,024, 6,144 x 8,192 (full detail) and 2,048 x 2,048 for scales 1 to 6;
 * 0 x 0 and ZONEPIX_NO_SUCH_SCALE for any other number. */
ZONEPIX_NODISCARD ZONEPIX_API int zonepix_picture_size(int scale, int32_t* width, int32_t* height);

/* Draws the map `map` (`map_size` bytes, at least ZONEPIX_MAP_SIZE; only the first
 * ZONEPIX_MAP_SIZE are read) at `scale` into `pixels`, which must hold exactly the picture's
 * width x height words (`pixel_count`), else ZONEPIX_UNSUPPORTED_PICTURE and nothing is
 * written. ZONEPIX_NO_SUCH_SCALE, ZONEPIX_SHORT_MAP. */
ZONEPIX_NODISCARD ZONEPIX_API int zonepix_render(const uint8_t* map, size_t map_size, int scale,
                                                 uint16_t* pixels, size_t pixel_count);

/* Reads the map file `file_name` as the tool reads it into `map` (ZONEPIX_MAP_SIZE bytes):
 * a shorter file as if the rest were zero bytes. ZONEPIX_CANNOT_OPEN: missing, not permitted
 * or a directory; ZONEPIX_CANNOT_READ: an I/O error part-way, and `map` must not be used. */
ZONEPIX_NODISCARD ZONEPIX_API int zonepix_read_map(const char* file_name, uint8_t* map,
                                                   int* system_error);

/* Where a BMP file's bytes go, in file order: called with each next piece, valid only during
 * the call. Return nonzero to go on, 0 to stop (the writer then gives ZONEPIX_SINK_FAILED). */
typedef int (*zonepix_sink)(void* context, const uint8_t* bytes, size_t size);

/* Writes the picture of `width` x `height` words at `pixels` as the 16-bit BMP file that the
 * tool writes, through `sink`: the 54 bytes of headers, then the rows bottom row first, each
 * word low byte first. ZONEPIX_UNSUPPORTED_PICTURE, before anything is written: a negative
 * size, an odd width, no pixels for a picture that has some, or a file beyond 4 GiB. */
ZONEPIX_NODISCARD ZONEPIX_API int zonepix_write_bmp(int32_t width, int32_t height,
                                                    const uint16_t* pixels, zonepix_sink sink,
                                                    void* context);

/* Saves the picture under `file_name` exactly as the tool saves its pictures, with the same
 * bytes: an older picture of that name is replaced whole or left as it was. A signal that
 * ends the process during the save may leave the hidden temporary file
 * (".zonepix-<process>-<random>.tmp") beside the older picture, which stays whole. */
ZONEPIX_NODISCARD ZONEPIX_API int zonepix_save_bmp(const char* file_name, int32_t width,
                                                   int32_t height, const uint16_t* pixels,
                                                   int* system_error);

/* What `zonepix MAP SCALE` does, the tool's own conversion without its two progress lines:
 * reads the map file `map_file`, draws it at `scale` and saves it as `picture_file`, refusing
 * to write over the map itself (ZONEPIX_WOULD_OVERWRITE_MAP). A scale other than 1 to 6 writes
 * the 54-byte header-only file, as the tool does. At full detail, where the file system gains
 * from it, the picture is drawn straight into its new file on several threads, with a handler
 * of its own for SIGBUS meanwhile (a page that the system refuses ends the drawing as
 * ZONEPIX_CANNOT_WRITE); the program's handler is put back after. */
ZONEPIX_NODISCARD ZONEPIX_API int zonepix_convert(const char* map_file, const char* picture_file,
                                                  int scale, int* system_error);

/* Flags of zonepix_convert_flags; other bits are kept for later and must be 0. */
/* A symbolic link at the picture's name (one that leads nowhere too), anything but a regular
 * file there (a pipe, a device, a directory) and a file with several names are refused with
 * ZONEPIX_CANNOT_OPEN and left as they are. The save applies this to its own look at the name
 * and its own opening of the file: a name checked before the call cannot be swapped for a link
 * or a pipe in between. For converting trees that other users may write. */
#define ZONEPIX_REFUSE_LINKS 1

/* zonepix_convert, with `flags` (0, or ZONEPIX_REFUSE_LINKS). */
ZONEPIX_NODISCARD ZONEPIX_API int zonepix_convert_flags(const char* map_file,
                                                        const char* picture_file, int scale,
                                                        int flags, int* system_error);

#ifdef __cplusplus
}
#endif

#endif /* ZONEPIX_ZONEPIX_C_H */
