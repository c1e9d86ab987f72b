/* The C consumer: converts a map as `zonepix MAP SCALE` does through the C interface alone,
 * and checks that the BMP bytes given to a sink agree with the file saved:
 *   consumer MAP SCALE PICTURE
 * prints the picture's size and its BMP's size, and ends with status 0, or prints the
 * failure. */
#include <zonepix/zonepix_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Memory {
  unsigned char* data;
  size_t size;
};

static int append(void* context, const uint8_t* bytes, size_t size) {
  struct Memory* memory = context;
  unsigned char* grown = realloc(memory->data, memory->size + size);
  if (grown == NULL) {
    return 0;
  }
  memcpy(grown + memory->size, bytes, size);
  memory->data = grown;
  memory->size += size;
  return 1;
}

static int fail(const char* what, int status, int system_error) {
  fprintf(stderr, "%s: %s (system error %d)\n", what, zonepix_message(status), system_error);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: consumer MAP SCALE PICTURE\n");
    return 2;
  }
  if (zonepix_version() != ZONEPIX_VERSION) {
    fprintf(stderr, "the library is version %d, the header %d\n", zonepix_version(),
            ZONEPIX_VERSION);
    return 1;
  }
  static uint8_t map[ZONEPIX_MAP_SIZE];
  int system_error = 0;
  int status = zonepix_read_map(argv[1], map, &system_error);
  if (status != ZONEPIX_OK) {
    return fail("zonepix_read_map", status, system_error);
  }
  const int scale = atoi(argv[2]);
  int32_t width = 0;
  int32_t height = 0;
  if ((status = zonepix_picture_size(scale, &width, &height)) != ZONEPIX_OK) {
    return fail("zonepix_picture_size", status, 0);
  }
  const size_t count = (size_t)width * (size_t)height;
  uint16_t* pixels = malloc(count * sizeof *pixels);
  if (pixels == NULL) {
    return fail("malloc", ZONEPIX_OUT_OF_MEMORY, 0);
  }
  if ((status = zonepix_render(map, sizeof map, scale, pixels, count)) != ZONEPIX_OK) {
    return fail("zonepix_render", status, 0);
  }
  struct Memory memory = {NULL, 0};
  if ((status = zonepix_write_bmp(width, height, pixels, append, &memory)) != ZONEPIX_OK) {
    return fail("zonepix_write_bmp", status, 0);
  }
  status = zonepix_save_bmp(argv[3], width, height, pixels, &system_error);
  if (status != ZONEPIX_OK) {
    return fail("zonepix_save_bmp", status, system_error);
  }
  FILE* saved = fopen(argv[3], "rb");
  unsigned char* file = malloc(memory.size + 1);
  const size_t got = saved != NULL && file != NULL ? fread(file, 1, memory.size + 1, saved) : 0;
  if (got != memory.size || memcmp(file, memory.data, got) != 0) {
    fprintf(stderr, "the saved file differs from the sink's bytes\n");
    return 1;
  }
  fclose(saved);
  /* A missing map is reported with the system's error. */
  status = zonepix_read_map("no such map.MAP", map, &system_error);
  if (status != ZONEPIX_CANNOT_OPEN || system_error == 0 ||
      strcmp(zonepix_message(status), "File can't open") != 0) {
    fprintf(stderr, "a missing map gave %d (%s), system error %d\n", status,
            zonepix_message(status), system_error);
    return 1;
  }
  printf("%d x %d, %zu bytes\n", (int)width, (int)height, memory.size);
  free(file);
  free(memory.data);
  free(pixels);
  return 0;
}
