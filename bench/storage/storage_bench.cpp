// storage_bench [MB] [chunk KB]: writes and reads one stream of MB megabytes
// (default 64) through a compound file on disk, and the same bytes through a
// plain file, in chunks (default 1024 KB). Reports MB/s and the ratio
// compound/plain for each direction; the best of three rounds counts.
#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/storage/storage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool PlainWrite(const std::string& path, const std::vector<char>& chunk, std::size_t total) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < total; done += chunk.size()) {
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return close(fd), false;
  }
  return close(fd) == 0;
}

bool PlainRead(const std::string& path, std::vector<char>& buf, std::size_t total) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::size_t done = 0;
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) done += static_cast<std::size_t>(n);
  close(fd);
  return done == total;
}

bool StgWrite(const std::u16string& path, const std::vector<char>& chunk, std::size_t total) {
  ComPtr<IStorage> root;
  if (FAILED(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                              root.ReleaseAndGetAddressOf())))
    return false;
  ComPtr<IStream> s;
  if (FAILED(root->CreateStream(u"data", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                s.ReleaseAndGetAddressOf())))
    return false;
  for (std::size_t done = 0; done < total; done += chunk.size()) {
    ULONG put = 0;
    if (FAILED(s->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &put)) || put != chunk.size()) return false;
  }
  s.Reset();
  return SUCCEEDED(root->Commit(STGC_DEFAULT));
}

bool StgRead(const std::u16string& path, std::vector<char>& buf, std::size_t total) {
  ComPtr<IStorage> root;
  if (FAILED(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                            root.ReleaseAndGetAddressOf())))
    return false;
  ComPtr<IStream> s;
  if (FAILED(root->OpenStream(u"data", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.ReleaseAndGetAddressOf())))
    return false;
  std::size_t done = 0;
  for (;;) {
    ULONG n = 0;
    if (FAILED(s->Read(buf.data(), static_cast<ULONG>(buf.size()), &n))) return false;
    if (n == 0) break;
    done += n;
  }
  return done == total;
}

}  // namespace

// A whole number in lo..hi, or 0.
std::size_t Number(const char* text, std::size_t lo, std::size_t hi) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  return *text && !*end && v >= lo && v <= hi ? static_cast<std::size_t>(v) : 0;
}

int main(int argc, char** argv) {
  const bool help = argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  const std::size_t mb = argc > 1 && !help ? Number(argv[1], 1, 4096) : 64;
  const std::size_t chunkKb = argc > 2 ? Number(argv[2], 1, 65536) : 1024;
  if (help || argc > 3 || mb == 0 || chunkKb == 0) {
    std::fprintf(help ? stdout : stderr,
                 "Usage: storage_bench [MB [CHUNK-KB]]\n"
                 "Writes and reads one stream of MB megabytes (1..4096, default 64) through a\n"
                 "compound file and the same bytes through a plain file, in chunks of CHUNK-KB\n"
                 "kilobytes (1..65536, default 1024); prints MB/s and compound/plain ratios.\n");
    return help ? 0 : 2;
  }
  const std::size_t total = mb << 20;
  std::vector<char> chunk(chunkKb << 10);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + 3);
  std::vector<char> buf(chunk.size());

  std::string dir = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/vx410-bench-XXXXXX");
  if (!mkdtemp(dir.data())) return 1;
  const std::string plain = dir + "/plain.bin";
  const std::string cfb = dir + "/stream.cfb";
  const std::u16string wcfb(cfb.begin(), cfb.end());

  double bestPW = 1e9, bestPR = 1e9, bestSW = 1e9, bestSR = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    if (!PlainWrite(plain, chunk, total)) return 2;
    auto t1 = Clock::now();
    if (!StgWrite(wcfb, chunk, total)) return 3;
    auto t2 = Clock::now();
    if (!PlainRead(plain, buf, total)) return 4;
    auto t3 = Clock::now();
    if (!StgRead(wcfb, buf, total)) return 5;
    auto t4 = Clock::now();
    bestPW = std::min(bestPW, Seconds(t0, t1));
    bestSW = std::min(bestSW, Seconds(t1, t2));
    bestPR = std::min(bestPR, Seconds(t2, t3));
    bestSR = std::min(bestSR, Seconds(t3, t4));
  }
  const double m = static_cast<double>(total) / (1 << 20);
  std::printf("stream of %zu MB in %zu KB chunks, best of 3\n", mb, chunkKb);
  std::printf("write: plain %8.1f MB/s  compound %8.1f MB/s  compound/plain time %.2f\n", m / bestPW, m / bestSW,
              bestSW / bestPW);
  std::printf("read:  plain %8.1f MB/s  compound %8.1f MB/s  compound/plain time %.2f\n", m / bestPR, m / bestSR,
              bestSR / bestPR);
  std::filesystem::remove_all(dir);
  return 0;
}
