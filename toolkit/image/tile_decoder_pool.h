// Worker threads that decode JPEG tiles for one rectangle read. The calling
// thread reads each stored tile in order and submits it; every worker owns
// its codec (decompressor, tables, error recovery) and decodes into the
// job's own buffer; the calling thread takes the jobs back in the same order
// (while it waits for one, it decodes queued ones itself with a codec of its
// own, rather than sleeping) and does everything else (cache, copies,
// progress) itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "toolkit/image/jpeger.h"

// One tile on its way through a worker.
struct PYXTileJob {
  int resolution = 0;
  PYXJPEGTileInfo info;
  std::vector<uint8_t> compressed;  // grown, never shrunk
  size_t size = 0;                  // bytes of the stored tile
  size_t lineStride = 0;
  std::vector<uint8_t> decoded;     // one decode buffer
  PYXOLEError* error = nullptr;     // the worker's result; owned by the job
  bool outOfMemory = false;         // memory ran out while decoding it
  bool done = false;
};

// The JPEG table streams of an image for codecs on other threads: fetched on
// the calling thread (which alone reads the file) before a tile that needs
// them is submitted, then served from memory under a lock.
class PYXSharedJPEGTables : public PYXJPEGTableSource {
public:
  explicit PYXSharedJPEGTables(PYXJPEGTableSource* file) : file_(file) {}
  // Calling thread only: reads property `id` from the file once.
  void fetch(uint32_t id);
  bool readTableProperty(uint32_t id, uint16_t& vt, std::vector<uint8_t>& bytes) override;

private:
  struct Entry {
    bool found = false;
    uint16_t vt = 0;
    std::vector<uint8_t> bytes;
  };
  PYXJPEGTableSource* file_;
  std::mutex lock_;
  std::map<uint32_t, Entry> entries_;
};

class PYXTileDecoderPool {
public:
  // Makes worker w's codec the first time it is needed, or says why not
  // (an error object with the codec's code and message).
  using CodecFactory = std::function<PYXOLEError*(std::unique_ptr<PYXJPEGer>& codec)>;

  // Starts `workers` threads using the codecs in `codecs` (one per worker
  // and one more for the calling thread, kept by the caller between reads).
  // Throws std::system_error when a thread cannot start; the workers already
  // started are stopped.
  PYXTileDecoderPool(unsigned workers, std::vector<std::unique_ptr<PYXJPEGer>>& codecs, CodecFactory factory);
  // Drops what is still queued, waits for the jobs being decoded, stops.
  ~PYXTileDecoderPool();
  PYXTileDecoderPool(const PYXTileDecoderPool&) = delete;
  PYXTileDecoderPool& operator=(const PYXTileDecoderPool&) = delete;

  void submit(PYXTileJob* job);
  // Until the job has been decoded; meanwhile the calling thread decodes
  // queued jobs itself.
  void wait(PYXTileJob* job);

private:
  void work(unsigned index);
  void decode(PYXTileJob* job, std::unique_ptr<PYXJPEGer>& codec);

  std::vector<std::unique_ptr<PYXJPEGer>>& codecs_;
  CodecFactory factory_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<PYXTileJob*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
