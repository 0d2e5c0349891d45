#include "toolkit/image/tile_decoder_pool.h"

#include <algorithm>
#include <exception>

#include "toolkit/image/image_error.h"
#include "toolkit/storage/out_of_memory.h"

void PYXSharedJPEGTables::fetch(uint32_t id) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (entries_.count(id)) return;
  }
  Entry e;
  if (file_) e.found = file_->readTableProperty(id, e.vt, e.bytes);
  std::lock_guard<std::mutex> hold(lock_);
  entries_.emplace(id, std::move(e));
}

bool PYXSharedJPEGTables::readTableProperty(uint32_t id, uint16_t& vt, std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.found) return false;
  vt = it->second.vt;
  bytes = it->second.bytes;
  return true;
}

PYXTileDecoderPool::PYXTileDecoderPool(unsigned workers, std::vector<std::unique_ptr<PYXJPEGer>>& codecs,
                                       CodecFactory factory)
    : codecs_(codecs), factory_(std::move(factory)) {
  // The last codec is the calling thread's.
  if (codecs_.size() < workers + 1) codecs_.resize(workers + 1);
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
    throw;
  }
}

PYXTileDecoderPool::~PYXTileDecoderPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PYXTileDecoderPool::submit(PYXTileJob* job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    job->done = false;
    job->outOfMemory = false;
    queue_.push_back(job);
  }
  queued_.notify_one();
}

void PYXTileDecoderPool::wait(PYXTileJob* job) {
  // Rather than sleep while a worker decodes this job, the calling thread
  // decodes the next queued one (this job itself when no worker took it);
  // it sleeps only when nothing is left to take.
  std::unique_lock<std::mutex> hold(lock_);
  while (!job->done) {
    if (queue_.empty()) {
      finished_.wait(hold);
      continue;
    }
    PYXTileJob* next = queue_.front();
    queue_.pop_front();
    hold.unlock();
    decode(next, codecs_[threads_.size()]);
    hold.lock();
  }
  // Memory that ran out while decoding it counts for the call it works for,
  // whichever thread decoded it.
  if (job->outOfMemory) PYXNoteOutOfMemory();
}

void PYXTileDecoderPool::decode(PYXTileJob* job, std::unique_ptr<PYXJPEGer>& codec) {
  // This job's own note, apart from what the thread noted before.
  const bool notedBefore = PYXTakeOutOfMemory();
  PYXOLEError* error = nullptr;
  try {
    if (!codec) error = factory_(codec);
    if (!error)
      error = codec->decompressTile(job->resolution, job->decoded.data(), job->decoded.size(), job->lineStride,
                                    job->info, job->compressed.data(), job->size);
  } catch (const std::bad_alloc&) {
    PYXNoteOutOfMemory();
    error = pyxMakeError(7, "Out of memory decoding a tile in PYXImage::readAndDecompressTile.");
  } catch (const std::exception&) {
    error = pyxMakeError(19, "Tile decode failed in PYXImage::readAndDecompressTile.");
  }
  const bool ranOut = PYXTakeOutOfMemory();
  if (notedBefore) PYXNoteOutOfMemory();
  {
    std::lock_guard<std::mutex> hold(lock_);
    job->error = error;
    job->outOfMemory = ranOut;
    job->done = true;
  }
  finished_.notify_all();
}

void PYXTileDecoderPool::work(unsigned index) {
  std::unique_ptr<PYXJPEGer>& codec = codecs_[index];
  for (;;) {
    PYXTileJob* job = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      queued_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    decode(job, codec);
  }
}
