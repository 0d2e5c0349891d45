/*
 * Writes a 24-bit BMP or binary PPM picture band by band into a temporary file beside the target,
 * then renames it into place. start writes the header and, for BMP, sizes the whole file;
 * writeLines puts any run of lines at its final offset; finish flushes, closes and renames.
 * discard, which the destructor and start also run, drops an unfinished file. While a file is in
 * progress, its name is kept in gTemporary so that SIGINT, SIGTERM and SIGHUP remove it before the
 * process ends.
 */
#include "tools/fpx/image_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Little-endian writers for the BMP header.
void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// pwrite may write less than asked or be interrupted, so this loops until everything is written;
// as a positioned write, it leaves the offset of fd unchanged.
bool writeAt(int fd, uint64_t offset, const void* data, size_t size, std::string& reason) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    p += n, size -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
  return true;
}

// The temporary file of the running command, removed when the program is
// interrupted. Only async-signal-safe calls touch it in the handler.
char gTemporary[4096] = {};

// Removes the temporary file, restores the default action and raises the signal again, so that the
// process ends as it would have otherwise.
void removeOnSignal(int signal) {
  if (gTemporary[0]) unlink(gTemporary);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

// Only the text after the last dot counts, in any case: "Out.BMP" gives Bmp, while no dot or any
// other extension gives None.
FpxImageFormat FpxImageFormatOf(const std::string& path) {
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return FpxImageFormat::None;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == "bmp") return FpxImageFormat::Bmp;
  if (ext == "ppm") return FpxImageFormat::Ppm;
  return FpxImageFormat::None;
}

FpxImageWriter::~FpxImageWriter() { discard(); }

// Can run any number of times, since each step checks its state and resets it.
void FpxImageWriter::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  gTemporary[0] = 0;
}

bool FpxImageWriter::start(const std::string& path, FpxImageFormat format, uint32_t width, uint32_t height,
                           std::string& reason) {
  // Drops any picture still in progress before starting another.
  discard();
  path_ = path, format_ = format, width_ = width, height_ = height;
  std::vector<uint8_t> header;
  if (format == FpxImageFormat::Bmp) {
    // BMP lines are padded to 4 bytes: width 5 gives (15 + 3) & ~3 = 16.
    stride_ = (uint64_t{width} * 3 + 3) & ~uint64_t{3};
    const uint64_t total = 54 + stride_ * height;
    // The header stores the file size in 32 bits, and width and height as signed 32-bit values.
    if (total > 0xFFFFFFFFull || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
      reason = "a " + std::to_string(width) + " x " + std::to_string(height) +
               " picture does not fit a BMP file (4 GiB at most); write a .ppm file instead";
      return false;
    }
    header = {'B', 'M'};
    put32(header, static_cast<uint32_t>(total));
    put32(header, 0);
    put32(header, 54);
    put32(header, 40);
    put32(header, width);
    // A positive height marks a bottom-up BMP, and writeLines follows that order.
    put32(header, height);
    put16(header, 1);
    put16(header, 24);
    // Compression, image size, both resolutions and both colour counts are left zero.
    for (int i = 0; i < 6; ++i) put32(header, 0);
  } else {
    stride_ = uint64_t{width} * 3;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "P6\n%u %u\n255\n", width, height);
    header.assign(text, text + n);
  }
  dataOffset_ = header.size();
  // Beside the target, so that the rename stays on one file system.
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    reason = std::strerror(errno);
    return false;
  }
  temporary_ = name.data();
  // Names too long for the buffer are not registered for removal on a signal.
  if (temporary_.size() < sizeof gTemporary) {
    std::memcpy(gTemporary, temporary_.c_str(), temporary_.size() + 1);
    signal(SIGINT, removeOnSignal);
    signal(SIGTERM, removeOnSignal);
    signal(SIGHUP, removeOnSignal);
  }
  // mkstemp makes the file private; the picture gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  if (!writeAt(fd_, 0, header.data(), header.size(), reason)) return false;
  // BMP lines go bottom-up: the file is sized first and the bands land in place.
  if (format == FpxImageFormat::Bmp && ftruncate(fd_, static_cast<off_t>(dataOffset_ + stride_ * height)) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

// y may equal height_ only with count 0; checking y first keeps height_ - y from wrapping.
bool FpxImageWriter::writeLines(uint32_t y, uint32_t count, const uint8_t* rgb, std::string& reason) {
  if (fd_ < 0 || y > height_ || count > height_ - y) {
    reason = "internal: lines outside the picture";
    return false;
  }
  if (format_ == FpxImageFormat::Ppm)
    return writeAt(fd_, dataOffset_ + stride_ * y, rgb, static_cast<size_t>(stride_) * count, reason);
  // The padding bytes at the end of row_ stay zero for every line.
  row_.assign(static_cast<size_t>(stride_), '\0');
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* src = rgb + size_t{width_} * 3 * i;
    for (uint32_t x = 0; x < width_; ++x) {
      row_[x * 3] = static_cast<char>(src[x * 3 + 2]);
      row_[x * 3 + 1] = static_cast<char>(src[x * 3 + 1]);
      row_[x * 3 + 2] = static_cast<char>(src[x * 3]);
    }
    // Picture line y + i goes to file row height_-1-(y+i); for example, the top line of a 100-line
    // picture goes to row 99.
    const uint64_t line = height_ - 1 - (y + i);
    if (!writeAt(fd_, dataOffset_ + stride_ * line, row_.data(), row_.size(), reason)) return false;
  }
  return true;
}

bool FpxImageWriter::finish(std::string& reason) {
  if (fd_ < 0) {
    reason = "internal: no picture started";
    return false;
  }
  // fsync runs before the rename so that the data is on disk before the name points at it; on
  // failure, the temporary file is removed.
  if (fsync(fd_) != 0 || close(fd_) != 0) {
    fd_ = -1;
    reason = std::strerror(errno);
    discard();
    return false;
  }
  fd_ = -1;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    reason = std::strerror(errno);
    discard();
    return false;
  }
  // The file now belongs to path_, so a later discard must not unlink it.
  temporary_.clear();
  gTemporary[0] = 0;
  return true;
}
