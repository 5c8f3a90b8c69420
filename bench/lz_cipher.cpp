// LZ coders and cipher streams against their peers, on the same data in the same run:
//   TLZR (LZRW1/KH) decode vs zlib inflate, encode vs deflate level 1; TLZH through the
//   container; the cipher streams vs a plain memory copy.
// Data: a level-sized record (a 48 x 36 grid of 37-byte cells with decor, ~66 KB) and 4 MB of
// mixed data (text, binary records, runs, noise). Ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "base/Streams.h"
#include "engine/Cryptography.h"
#include "engine/LZRW1.h"
#include "engine/StreamFilters.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Builds a level-shaped record from a fixed seed (7), so every run codes the same bytes: the
// magic, 42 zero bytes, 48 x 36 cells of 37 bytes, 120 decor records of 64 bytes, then the magic
// again. That is 5 + 42 + 1728 x 37 + 120 x 64 + 5 = 71668 bytes, which stays under the 80000
// reserved.
Bytes LevelData() {
  std::mt19937 gen(7);
  const std::string magic = "zrc2l";
  Bytes d(magic.begin(), magic.end());
  d.reserve(80000);
  d.resize(d.size() + 42, 0);
  const int w = 48, h = 36;
  std::vector<Bytes> cells;
  for (int i = 0; i < w * h; ++i) {
    Bytes c(37, 0);
    const unsigned kind = gen() % 10;
    // Seven kinds in ten become floor (1) with byte 1 at 0x80 and bytes 2..5 at 0x40, so most
    // cells repeat exactly and give the coder matches; the other kinds (7, 8, 9) get random bytes,
    // and only kind 9 sets byte 20 (0..12).
    c[0] = static_cast<uint8_t>(kind < 7 ? 1 : kind);  // floor mostly, walls and doors
    c[1] = static_cast<uint8_t>(0x80 + (kind < 7 ? 0 : gen() % 4));
    for (int k = 2; k < 6; ++k) c[k] = static_cast<uint8_t>(kind < 7 ? 0x40 : gen());
    if (kind == 9) c[20] = static_cast<uint8_t>(gen() % 13);
    cells.push_back(c);
  }
  // The first 17 bytes of every cell go first, then the remaining 20 bytes of every cell, so like
  // fields sit next to each other rather than interleaved cell by cell.
  for (const auto& c : cells) d.insert(d.end(), c.begin(), c.begin() + 17);
  for (const auto& c : cells) d.insert(d.end(), c.begin() + 17, c.end());
  for (int i = 0; i < 120; ++i) {  // decor records
    for (int k = 0; k < 16; ++k) d.push_back(static_cast<uint8_t>(gen() % 64));
    d.resize(d.size() + 48, 0);
  }
  for (char c : magic) d.push_back(static_cast<uint8_t>(c));
  return d;
}

// Chunks are drawn from a fixed seed (11): 3 in 8 are 40 words of text, 2 in 8 are 64 four-byte
// records whose top two bytes are zero, 1 in 8 is a run of 20..619 equal bytes, and 2 in 8 are 256
// random bytes.
Bytes MixedData(std::size_t n) {
  std::mt19937 gen(11);
  const std::string words[] = {"smoker ", "oxygen ", "the ", "level ", "wall ", "door ", "and ", "\r\n"};
  Bytes d;
  while (d.size() < n) {
    switch (gen() % 8) {
      case 0:
      case 1:
      case 2:
        for (int i = 0; i < 40; ++i) {
          const std::string& s = words[gen() % 8];
          d.insert(d.end(), s.begin(), s.end());
        }
        break;
      case 3:
      case 4:
        for (int i = 0; i < 64; ++i) {  // binary records: small ints
          const uint32_t v = gen() % 1000;
          d.insert(d.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0});
        }
        break;
      case 5:
        d.insert(d.end(), 20 + gen() % 600, static_cast<uint8_t>(gen()));
        break;
      default:
        for (int i = 0; i < 256; ++i) d.push_back(static_cast<uint8_t>(gen()));
    }
  }
  // The last chunk can overshoot n, so the result is cut back to exactly n bytes.
  d.resize(n);
  return d;
}

// Both sets are built once, on the first call, and shared by every benchmark; 0 selects the level
// record and any other value the 4194304-byte mixed set.
const Bytes& Data(int which) {
  static const Bytes level = LevelData();
  static const Bytes mixed = MixedData(4 << 20);
  return which == 0 ? level : mixed;
}

const char* DataName(int which) { return which == 0 ? "level" : "mixed4MB"; }

// The LZRW1/KH payload as the container lays it out: 32 KB blocks, each coded on its own.
struct TBlocks {
  // The compressed bytes of each block, in input order.
  std::vector<Bytes> Coded;
  // Each block's uncompressed length; the last block may be shorter than MaxBlock.
  std::vector<int32_t> Sizes;
};

// Each output buffer gets DestSlack bytes beyond the block length before Compress runs, and is
// then trimmed to the length Compress returns.
TBlocks CodeBlocks(TLZR& lzr, const Bytes& in) {
  TBlocks b;
  for (std::size_t at = 0; at < in.size(); at += TLZR::MaxBlock) {
    const int32_t n = static_cast<int32_t>(std::min<std::size_t>(TLZR::MaxBlock, in.size() - at));
    Bytes out(static_cast<std::size_t>(n) + TLZR::DestSlack);
    out.resize(lzr.Compress(in.data() + at, out.data(), n));
    b.Coded.push_back(std::move(out));
    b.Sizes.push_back(n);
  }
  return b;
}

Bytes Deflate(const Bytes& in, int level) {
  // compressBound gives the worst-case size for the buffer; compress2 sets len to the packed
  // length, and the vector is trimmed to it.
  uLongf len = compressBound(static_cast<uLong>(in.size()));
  Bytes out(len);
  compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), level);
  out.resize(len);
  return out;
}

// Throughput counts input bytes (iterations x input size). ratio% is packed over input, e.g. 30000
// packed of the 71668-byte level gives about 41.9.
void SetBytes(benchmark::State& state, const Bytes& in, std::size_t packed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
  state.counters["ratio%"] = 100.0 * static_cast<double>(packed) / static_cast<double>(in.size());
}

void BM_LZR_Encode(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  TLZR lzr;
  // One buffer is reused for every block, so only the running total of packed sizes survives a
  // pass.
  Bytes out(TLZR::MaxBlock + TLZR::DestSlack);
  std::size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (std::size_t at = 0; at < in.size(); at += TLZR::MaxBlock) {
      const int32_t n = static_cast<int32_t>(std::min<std::size_t>(TLZR::MaxBlock, in.size() - at));
      // Adds 2 bytes per block, the same amount BM_LZR_Decode counts, so both report the same
      // ratio%.
      packed += 2 + lzr.Compress(in.data() + at, out.data(), n);
    }
    // Keeps the writes into out from being optimized away.
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, in, packed);
}

void BM_Deflate1(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  std::size_t packed = 0;
  for (auto _ : state) {
    // Packs the whole input in one call; the output vector's allocation is inside the timed loop.
    Bytes out = Deflate(in, 1);
    packed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  SetBytes(state, in, packed);
}

// Writes the blocks one after another into out. room caps each block at MaxBlock or at what is
// left of out, and at advances by the length Decompress returns, so out must be at least the
// input's size.
void DecodeBlocks(TLZR& lzr, const TBlocks& blocks, Bytes& out) {
  std::size_t at = 0;
  for (const auto& b : blocks.Coded) {
    const auto room = static_cast<int32_t>(std::min<std::size_t>(TLZR::MaxBlock, out.size() - at));
    at += static_cast<std::size_t>(lzr.Decompress(b.data(), out.data() + at, static_cast<int32_t>(b.size()), room));
  }
  benchmark::DoNotOptimize(out.data());
}

void Inflate(const Bytes& packed, Bytes& out) {
  // len starts as out's size, the most uncompress may write.
  uLongf len = static_cast<uLongf>(out.size());
  uncompress(out.data(), &len, packed.data(), static_cast<uLong>(packed.size()));
  benchmark::DoNotOptimize(out.data());
}

// Times `decode` on every pass with the output cleared before it and checked after it (both
// outside the clock): a decoder that leaves the output alone after the first pass fails.
template <class TDecode>
void TimeDecodes(benchmark::State& state, const Bytes& in, Bytes& out, const char* failure, TDecode&& decode) {
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(out.begin(), out.end(), uint8_t(0));
    state.ResumeTiming();
    decode();
    state.PauseTiming();
    const bool same = out == in;
    state.ResumeTiming();
    // A mismatch marks the benchmark as failed and ends the loop, so no later pass is timed.
    if (!same) {
      state.SkipWithError(failure);
      break;
    }
  }
}

void BM_LZR_Decode(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  TLZR lzr;
  const TBlocks blocks = CodeBlocks(lzr, in);
  std::size_t packed = 0;
  // Same 2-byte-per-block count as BM_LZR_Encode.
  for (const auto& b : blocks.Coded) packed += 2 + b.size();
  Bytes out(in.size());
  TimeDecodes(state, in, out, "TLZR round trip differs", [&] { DecodeBlocks(lzr, blocks, out); });
  SetBytes(state, in, packed);
}

void BM_Inflate(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  // The peer decodes the level-1 stream that BM_Deflate1 times.
  const Bytes packed = Deflate(in, 1);
  Bytes out(in.size());
  TimeDecodes(state, in, out, "inflate round trip differs", [&] { Inflate(packed, out); });
  SetBytes(state, in, packed.size());
}

// Runs Tlzrw1 in stream mode, reading from a read-only view of in and writing to a string stream
// with the chosen method, and returns the whole output.
std::string Container(const Bytes& in, uint8_t method) {
  TReadOnlyMemoryStream src(in.data(), in.size());
  TStringStream out;
  Tlzrw1 lz;
  lz.UseStreams = true;
  lz.InputStream = &src;
  lz.OutputStream = &out;
  lz.Method = method;
  lz.Compress();
  return out.DataString;
}

void BM_LZH_Encode(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  std::size_t packed = 0;
  // Each pass includes the coder and stream setup and the output string, as a caller of the
  // container would pay them.
  for (auto _ : state) packed = Container(in, Tlzrw1::MethodLZH).size();
  SetBytes(state, in, packed);
}

void BM_LZH_Decode(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  const std::string packed = Container(in, Tlzrw1::MethodLZH);
  TMemoryStream out;
  // A fresh source and coder each pass start decoding at packed's beginning, and out is cleared so
  // passes do not append. Only the last pass's output is compared, after the loop.
  for (auto _ : state) {
    TReadOnlyMemoryStream src(packed.data(), packed.size());
    out.Clear();
    Tlzrw1 lz;
    lz.UseStreams = true;
    lz.InputStream = &src;
    lz.OutputStream = &out;
    lz.Decompress();
  }
  if (out.Data != in) state.SkipWithError("LZH round trip differs");
  SetBytes(state, in, packed.size());
}

void BM_Container_LZRW1KH_Decode(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  // The same data through the container with LZRW1/KH; set against BM_LZR_Decode, it shows what
  // the container adds.
  const std::string packed = Container(in, Tlzrw1::MethodLZRW1KH);
  TMemoryStream out;
  for (auto _ : state) {
    TReadOnlyMemoryStream src(packed.data(), packed.size());
    out.Clear();
    Tlzrw1 lz;
    lz.UseStreams = true;
    lz.InputStream = &src;
    lz.OutputStream = &out;
    lz.Decompress();
  }
  if (out.Data != in) state.SkipWithError("container round trip differs");
  SetBytes(state, in, packed.size());
}

const char* const kKey = "MORVANTqelx4ubr8p2hwRKDe!71c&jzq#mvt%3kbo5j~vpe+ucr=9t645";

void BM_EncryptStream(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  TBlowfish bf(kKey);
  TMemoryStream out;
  for (auto _ : state) {
    out.Clear();
    // A new encryption stream each pass over the cleared out. The size of out after Flush is
    // reported as the packed size, so ratio% shows how much the cipher grows the data.
    TEncryptionStream enc(&out, false, &bf, false);
    enc.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
    enc.Flush();
  }
  SetBytes(state, in, static_cast<std::size_t>(out.GetSize()));
}

void BM_DecryptStream(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  TBlowfish bf(kKey);
  TMemoryStream enciphered;
  {
    TEncryptionStream enc(&enciphered, false, &bf, false);
    enc.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
  }
  // out has the ciphertext's size, but only its first in.size() bytes are compared with the input
  // after the loop.
  Bytes out(static_cast<std::size_t>(enciphered.GetSize()));
  for (auto _ : state) {
    enciphered.SetPosition(0);
    TDecryptionStream dec(&enciphered, false, &bf, false);
    dec.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  }
  if (!std::equal(in.begin(), in.end(), out.begin())) state.SkipWithError("cipher round trip differs");
  SetBytes(state, in, out.size());
}

// Baseline: the same bytes written to a memory stream with no cipher.
void BM_PlainStreamCopy(benchmark::State& state) {
  const Bytes& in = Data(static_cast<int>(state.range(0)));
  TMemoryStream out;
  for (auto _ : state) {
    out.Clear();
    out.WriteBuffer(in.data(), static_cast<int32_t>(in.size()));
    benchmark::DoNotOptimize(out.Memory());
  }
  SetBytes(state, in, in.size());
}

// Each benchmark runs with argument 0 (level) and 1 (mixed), so its names become "BM_x/0" and
// "BM_x/1", the keys main looks up.
#define KT_BENCH(f) BENCHMARK(f)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)
KT_BENCH(BM_LZR_Decode);
KT_BENCH(BM_Inflate);
KT_BENCH(BM_LZR_Encode);
KT_BENCH(BM_Deflate1);
KT_BENCH(BM_Container_LZRW1KH_Decode);
KT_BENCH(BM_LZH_Decode);
KT_BENCH(BM_LZH_Encode);
KT_BENCH(BM_EncryptStream);
KT_BENCH(BM_DecryptStream);
KT_BENCH(BM_PlainStreamCopy);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kt_bench::TMedianReporter reporter;
  // The reporter prints the table and keeps one figure per benchmark for the lines below.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Builds the same "name/arg" key the reporter files runs under; 0 when that benchmark did not
  // run.
  auto cpu = [&](const std::string& name, int arg) { return reporter.CpuSeconds(name + "/" + std::to_string(arg)); };
  std::printf("\nRatios on CPU time (peer time / our time; above 1 = we are faster):\n");
  for (int arg : {0, 1}) {
    auto ratio = [&](const char* label, const std::string& ours, const std::string& peer) {
      const double a = cpu(ours, arg), b = cpu(peer, arg);
      // Printed only when both ran. b / a: a peer at 2 ms against our 1 ms prints 2.00.
      if (a > 0 && b > 0) std::printf("  %-9s %-44s %6.2f\n", DataName(arg), label, b / a);
    };
    ratio("LZRW1/KH decode vs inflate", "BM_LZR_Decode", "BM_Inflate");
    ratio("LZRW1/KH encode vs deflate level 1", "BM_LZR_Encode", "BM_Deflate1");
    ratio("container LZRW1/KH decode vs inflate", "BM_Container_LZRW1KH_Decode", "BM_Inflate");
    ratio("LZH decode vs inflate", "BM_LZH_Decode", "BM_Inflate");
    ratio("LZH encode vs deflate level 1", "BM_LZH_Encode", "BM_Deflate1");
    // The cipher has no peer library here; the plain stream copy shows what the stream costs.
    auto slower = [&](const char* label, const std::string& ours) {
      const double a = cpu(ours, arg), b = cpu("BM_PlainStreamCopy", arg);
      // a / b is how many times the copy's time the cipher takes. MB/s is input size over our CPU
      // seconds, e.g. 4194304 bytes in 0.02 s gives about 210.
      if (a > 0 && b > 0) std::printf("  %-9s %-44s %6.0f x slower, %.0f MB/s\n", DataName(arg), label, a / b,
                                      static_cast<double>(Data(arg).size()) / a / 1e6);
    };
    slower("encrypting stream vs plain stream copy", "BM_EncryptStream");
    slower("decrypting stream vs plain stream copy", "BM_DecryptStream");
  }
  // The goal row: the 4 MB decode and inflate by turns, a pass of each a turn, on CPU time (wall
  // time beside it). This machine's host slows a core by up to a third in spells of a second or
  // so; a benchmark repetition averages over whatever share of them it met, while the median pass
  // is the decoder's usual speed, and the quartiles show the spread.
  if (reporter.Has("BM_LZR_Decode/1") && reporter.Has("BM_Inflate/1")) {
    const Bytes& in = Data(1);
    TLZR lzr;
    // Rebuilds the same blocks and deflate stream that the benchmarks decoded.
    const TBlocks blocks = CodeBlocks(lzr, in);
    const Bytes packed = Deflate(in, 1);
    Bytes out(in.size()), peerOut(in.size());
    const int passes = 150;
    // every pass's output checked, then cleared for the next (outside the clocks)
    int wrongPasses = 0;
    bool passed = false;
    // ByTurns calls this before every pass. On the first call it only clears; each later call
    // counts up to two wrong outputs from the pass before, so the call after ByTurns checks the
    // 150th pass.
    auto checkAndClear = [&] {
      if (passed) wrongPasses += (out != in) + (peerOut != in);
      passed = true;
      std::fill(out.begin(), out.end(), uint8_t(0));
      std::fill(peerOut.begin(), peerOut.end(), uint8_t(0));
    };
    const kt_bench::TTurns turns = kt_bench::ByTurns(
        passes, [&] { DecodeBlocks(lzr, blocks, out); }, [&] { Inflate(packed, peerOut); }, checkAndClear);
    checkAndClear();  // the last pass
    using kt_bench::Quantile;
    const double size = static_cast<double>(in.size());
    auto gbs = [&](double seconds) { return size / seconds / 1e9; };
    // Nearest rank over 150 samples: q = 0.5 gives index 149 x 0.5 + 0.5 = 75, the 76th shortest
    // time.
    const double ours = Quantile(turns.OursCpu, 0.5), peer = Quantile(turns.PeerCpu, 0.5);
    const double oursWall = Quantile(turns.OursWall, 0.5), peerWall = Quantile(turns.PeerWall, 0.5);
    // The reporter's figure for the benchmark: its median when repetitions ran, else its single
    // run.
    const double repetitions = gbs(reporter.CpuSeconds("BM_LZR_Decode/1"));
    if (wrongPasses > 0) {
      std::printf("  mixed4MB  LZRW1/KH decode by turns: %d passes' output differs\n", wrongPasses);
      // Any wrong pass makes the goal row missed, with no speeds.
      kt_bench::PrintResult("LZRW1/KH decode, 4 MB mixed data", "-", "-", "-", ">= 2 GB/s", false);
    } else {
      // The 0.75 quantile of time comes first because more time means fewer GB/s, so the range
      // prints low to high.
      std::printf("  mixed4MB  LZRW1/KH decode by turns with inflate, %d passes each: median %.2f GB/s CPU (quartiles "
                  "%.2f-%.2f), %.2f GB/s wall; inflate %.2f GB/s CPU, %.2f GB/s wall; the repetitions' median %.2f "
                  "GB/s CPU (goal >= 2 GB/s CPU)\n",
                  passes, gbs(ours), gbs(Quantile(turns.OursCpu, 0.75)), gbs(Quantile(turns.OursCpu, 0.25)),
                  gbs(oursWall), gbs(peer), gbs(peerWall), repetitions);
      // The goal counts as met when the median pass reaches 2 GB/s of CPU time. The ratio column
      // is peer over ours, i.e. how many times inflate's speed the decoder runs.
      kt_bench::PrintResult("LZRW1/KH decode, 4 MB mixed data, every pass's output cleared and checked; median of " +
                                std::to_string(passes) + " passes by turns with inflate, CPU (the measure before, " +
                                "the repetitions' median: " + kt_bench::Fixed(repetitions, 2) + " GB/s; quartiles " +
                                kt_bench::Fixed(gbs(Quantile(turns.OursCpu, 0.75)), 2) + "-" +
                                kt_bench::Fixed(gbs(Quantile(turns.OursCpu, 0.25)), 2) + "; wall " +
                                kt_bench::Fixed(gbs(oursWall), 2) + " / " + kt_bench::Fixed(gbs(peerWall), 2) +
                                " GB/s; ratio: x inflate)",
                            kt_bench::Fixed(gbs(ours), 2) + " GB/s", kt_bench::Fixed(gbs(peer), 2) + " GB/s",
                            kt_bench::Fixed(peer / ours, 2), ">= 2 GB/s", gbs(ours) >= 2.0);
    }
  }
  benchmark::Shutdown();
  return 0;
}
