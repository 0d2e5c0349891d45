// bench_storage [MB [PAIRS]]: writes and reads one stream of MB megabytes
// (default 32) through a compound file on disk, and the same bytes through a
// plain file, in chunks of 4 KB, 64 KB and 1 MB. Each measure alternates the
// compound file and the plain file PAIRS times (default 9); the median of the
// per-pair ratios of CPU time (compound / plain) is reported with its spread.
#include "platform/combase.h"
#include "platform/comptr.h"
#include "platform/storage/storage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ratio_stats.h"

namespace {

// Creates or truncates the file with owner-only permissions, then writes the whole chunk again and
// again until at least `total` bytes are written. For example, 32 MB in 64 KB chunks is 512
// writes. A short write or a failing close returns false.
bool PlainWrite(const std::string& path, const std::vector<char>& chunk, std::size_t total) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < total; done += chunk.size()) {
    // The comma expression closes the descriptor first and then yields false, so a failed write
    // does not leave the file open.
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return close(fd), false;
  }
  return close(fd) == 0;
}

// Reads to end of file into the same buffer, overwriting it each time, and counts the bytes. It
// succeeds only when the count equals `total`, so a short file or a read error (-1 ends the loop)
// gives false.
bool PlainRead(const std::string& path, std::vector<char>& buf, std::size_t total) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  std::size_t done = 0;
  for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) done += static_cast<std::size_t>(n);
  close(fd);
  return done == total;
}

// Creates a new compound file, replacing any file of that name, with a single stream "data". It
// writes the chunk until `total` is reached, and each call must report exactly the chunk size as
// written.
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
  // The stream is released before the root is committed, so no stream of the storage is still open
  // when it commits.
  s.Reset();
  return SUCCEEDED(root->Commit(STGC_DEFAULT));
}

// The root is opened deny-write, but the stream uses STGM_SHARE_EXCLUSIVE, which structured
// storage requires for streams inside a compound file.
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
    // A successful read of zero bytes marks the end of the stream.
    if (n == 0) break;
    done += n;
  }
  return done == total;
}

// CPU time of this process (user and system) for one run of `work`.
template <typename Work>
bool CpuTime(Work work, double& seconds) {
  // The time covers everything `work` does, including opening and closing the file, not just the
  // transfers.
  const double c0 = benchstats::cpuSeconds();
  const bool ok = work();
  seconds = benchstats::cpuSeconds() - c0;
  return ok;
}

}  // namespace

// A whole number in lo..hi, or 0.
std::size_t Number(const char* text, std::size_t lo, std::size_t hi) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  return *text && !*end && v >= lo && v <= hi ? static_cast<std::size_t>(v) : 0;
}

int main(int argc, char** argv) {
  // Help is recognised only as the first argument.
  const bool help = argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
  const std::size_t mb = argc > 1 && !help ? Number(argv[1], 1, 4096) : 32;
  const std::size_t pairs = argc > 2 ? Number(argv[2], 1, 1000) : 9;
  // 0 means every chunk size is measured. A third argument that is invalid also gives 0, which the
  // check below turns into a usage error.
  const std::size_t onlyKb = argc > 3 ? Number(argv[3], 1, 65536) : 0;
  if (help || argc > 4 || mb == 0 || pairs == 0 || (argc > 3 && onlyKb == 0)) {
    std::fprintf(help ? stdout : stderr,
                 "Usage: bench_storage [MB [PAIRS [CHUNK-KB]]]\n"
                 "Writes and reads one stream of MB megabytes (1..4096, default 32) through a\n"
                 "compound file and the same bytes through a plain file, in chunks of 4 KB,\n"
                 "64 KB and 1 MB, alternating the two PAIRS times (default 9). Prints the\n"
                 "median and spread of the compound/plain time ratios and one line each:\n"
                 "  RATIO storage_write_<chunk> <ratio> goal 1.25\n"
                 "  RATIO storage_read_<chunk>  <ratio> goal 1.10\n"
                 "Times are the CPU time of this process (user and system), which other work\n"
                 "on the machine disturbs far less than wall time. CHUNK-KB measures that one\n"
                 "chunk size only.\n");
    return help ? 0 : 2;
  }
  // Megabytes to bytes: 32 << 20 = 33,554,432.
  const std::size_t total = mb << 20;
  // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is passed.
  std::string dir = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/vx410-bench-XXXXXX");
  if (!mkdtemp(dir.data())) return 1;
  const std::string plain = dir + "/plain.bin";
  const std::string cfb = dir + "/stream.cfb";
  // Each byte of the path becomes one UTF-16 unit.
  const std::u16string wcfb(cfb.begin(), cfb.end());

  int status = 0;
  std::vector<std::size_t> sizes{4, 64, 1024};
  if (onlyKb) sizes = {onlyKb};
  for (const std::size_t kb : sizes) {
    std::vector<char> chunk(kb << 10);
    // A repeating byte pattern: 3, 10, 17, and so on, wrapping as a char.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + 3);
    std::vector<char> buf(chunk.size());
    benchstats::Paired writes, reads;
    // One unmeasured round so that both files exist and the page cache is warm.
    if (!PlainWrite(plain, chunk, total) || !StgWrite(wcfb, chunk, total)) return 3;
    for (std::size_t i = 0; i < pairs; ++i) {
      double pw, sw, pr, sr;
      // Each pair runs a plain write, a compound write, a plain read and a compound read, in that
      // order. The first failure skips the rest, sets status 4 and ends the loop, but the pairs
      // already collected are still reported.
      if (!CpuTime([&] { return PlainWrite(plain, chunk, total); }, pw) ||
          !CpuTime([&] { return StgWrite(wcfb, chunk, total); }, sw) ||
          !CpuTime([&] { return PlainRead(plain, buf, total); }, pr) ||
          !CpuTime([&] { return StgRead(wcfb, buf, total); }, sr)) {
        status = 4;
        break;
      }
      // The compound time goes first and the plain time second, so each ratio is compound / plain.
      writes.add(sw, pw);
      reads.add(sr, pr);
    }
    // 1024 prints as "1m" and the others as, for example, "64k".
    const std::string name = kb == 1024 ? "1m" : std::to_string(kb) + "k";
    // The 1e3 factor shows seconds as milliseconds; the last argument is the goal ratio.
    benchstats::report("storage_write_" + name, "compound / plain write, " + name + " chunks, CPU", "ms", 1e3, writes,
                       1.25);
    benchstats::report("storage_read_" + name, "compound / plain read, " + name + " chunks, CPU", "ms", 1e3, reads,
                       1.10);
  }
  // Removes the scratch directory and both files in it.
  std::filesystem::remove_all(dir);
  return status;
}
