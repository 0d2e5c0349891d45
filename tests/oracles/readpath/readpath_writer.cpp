// Writes hand-assembled FlashPix view files for the independent-reader
// checks: one file per tile kind, named after it, into the given directory.
#include <cstdio>
#include <string>

#include "fpx_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: readpath_writer DIRECTORY\n");
    return 2;
  }
  using fixture::Colour;
  using fixture::TileKind;
  struct Item {
    const char* name;
    uint32_t width, height;
    fixture::BuildOptions options;
  } items[] = {
      // Pillow's reader overruns its buffer on JPEG tiles that stick out of
      // the image (and misreads uncompressed ones there), so the files it
      // reads have whole tiles only; the edge_ file is checked by djpeg and
      // olefile alone.
      {"rgb_jpeg", 192, 128, {TileKind::JpegSharedTables, Colour::RGB}},
      {"rgb_jpeg_own_tables", 128, 128, {TileKind::JpegOwnTables, Colour::RGB}},
      {"rgb_jpeg_subsampled", 256, 192, {TileKind::JpegSharedTables, Colour::RGB, 1, true, 85}},
      {"rgb_uncompressed", 128, 192, {TileKind::Uncompressed, Colour::RGB}},
      {"mono_jpeg", 128, 64, {TileKind::JpegSharedTables, Colour::Mono}},
      {"edge_rgb_jpeg", 150, 100, {TileKind::JpegSharedTables, Colour::RGB}},
      // Only the full resolution stored: PYX_NUMRES 1 for a size that needs 5.
      {"flat_rgb_uncompressed", 640, 448, {TileKind::Uncompressed, Colour::RGB, 1, false, 90, 1, false}},
  };
  try {
    for (const Item& item : items) {
      fixture::Built b = fixture::buildImage(item.width, item.height, item.options);
      fixture::ViewFile v;
      v.stores[1] = b.file;
      v.dataObjects[1] = 0;
      if (!fixture::writeViewFile(std::string(argv[1]) + "/" + item.name + ".fpx", v)) {
        std::fprintf(stderr, "readpath_writer: cannot write %s\n", item.name);
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "readpath_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
