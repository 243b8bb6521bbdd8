// The residual-plane decoder: codes are read most significant bit first from 16-bit words of
// the image's sector buffer, one direct table lookup per symbol, the key for the next symbol
// formed as soon as the current one is consumed. Also the byte-level line-marker search and the
// row synchronisation on the row headers of the residual sections.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "ir_pcd/pcd_image.h"
#include "pcd/core/image_reads.h"
#include "pcd/core/sample_math.h"
#include "pcd/residual/huffman_decoder.h"
#include "pcd/residual/residual_add.h"

namespace ir::pcd {
namespace {

constexpr int kBufferBytes = static_cast<int>(kSectorBufferBytes);

// The group at firstSector read from the file together with the groups after it, in one read
// straight into the kept groups' memory: the groups that came in full are kept, and the first
// is put into the sector buffer. False, having kept nothing, when the read cannot be made or
// does not bring the first group in full (the end of the data, a read error): the group is then
// loaded on its own, so that a short group and the end of the data it shows are what such a
// load gives.
bool readAhead(PCDimage &image, int16_t firstSector, KeptSectorGroups &kept,
               int64_t *delivered) noexcept {
  if (!readsPlainFile(image)) return false;
  const KeptSectorGroups::ReadAhead room = kept.roomToReadAhead(firstSector);
  if (room.groups < 2) return false;
  const int64_t at = int64_t{firstSector} * kSectorBytes;
  // A pass reads on from where its last read ended: no positioning, and no window filled by it.
  if (filePosition(image) != at && setMark(image, at, 0) != pcdSuccess) return false;
  int64_t got = 0;
  const auto wanted = static_cast<size_t>(room.groups) * static_cast<size_t>(kBufferBytes);
  (void)readSome(image, {room.bytes, wanted}, &got);
  const auto whole = static_cast<int>(std::clamp<int64_t>(got / kBufferBytes, 0, room.groups));
  if (whole == 0) return false;
  kept.keepReadAhead(firstSector, room, whole);
  std::memcpy(image.sectorBuffer, room.bytes, static_cast<size_t>(kBufferBytes));
  *delivered = kBufferBytes;
  return true;
}

}  // namespace

void loadSectorGroup(PCDimage &image, int16_t firstSector, StreamEnd *end) noexcept {
  const int64_t at = int64_t{firstSector} * kSectorBytes;
  int64_t delivered = 0;
  // A file's groups that an earlier pass, or an earlier load's read, brought in are taken from
  // where they are kept.
  KeptSectorGroups *kept = end == nullptr || image.memoryFlag != 0 ? nullptr : end->kept;
  const bool held = kept != nullptr && (kept->replay(image, firstSector, &delivered) ||
                                        readAhead(image, firstSector, *kept, &delivered));
  if (!held) {
    if (setMark(image, at, 0) == pcdSuccess) {
      (void)readSome(image, {image.sectorBuffer, static_cast<size_t>(kBufferBytes)}, &delivered);
    }
    delivered = std::clamp<int64_t>(delivered, 0, kBufferBytes);
    // Bytes past the end of the data read as zeros, never as what the buffer held before.
    std::memset(image.sectorBuffer + delivered, 0, static_cast<size_t>(kBufferBytes - delivered));
    if (kept != nullptr) kept->keep(image, firstSector, delivered);
  }
  image.bufferFirstSector = firstSector;
  if (end == nullptr) return;
  end->loadedGroup = firstSector;
  if (delivered < kBufferBytes) end->noteEnd(at + delivered);
}

void positionStream(PCDimage &image, uint16_t sector, StreamEnd *end) noexcept {
  if (image.sectorBuffer == nullptr) return;
  const auto group = static_cast<int16_t>(sector & ~uint16_t{3});
  // A group loaded earlier by another reader may have been cut short by the end of the data,
  // which this pass has to know: only a group this pass loaded is used again.
  if (end == nullptr || end->loadedGroup != group || image.bufferFirstSector != group) {
    loadSectorGroup(image, group, end);
  }
  const int within = static_cast<int>(sector) - group;  // 0 to 3
  image.bufferReadPointer = image.sectorBuffer + within * kSectorBytes;
  image.bufferBytesLeft = static_cast<int16_t>((4 - within) * kSectorBytes);
}

namespace {

// Eight stream bytes, the first the highest.
inline uint64_t bigEndian64(const uint8_t *at) noexcept {
  uint64_t bytes;
  std::memcpy(&bytes, at, 8);
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  return bytes;
}

// The symbol loop's window on the stream: its top `valid` bits are the next ones to decode, the
// bytes before `next` are the ones taken into it, and what lies below the valid bits is either
// zero or the stream bits that follow them.
struct Window {
  uint64_t bits;
  uint64_t valid;  // below 64, so that a refill can shift by it
  const uint8_t *next;
};

// One step of the symbol loop on the multi-symbol entry for the window's top bits: up to six
// codes, or one through the plain table, put at `done` places on in the sink. `fresh` holds bits
// to add below the valid ones before the window moves on. The entry's low byte is the length:
// the shift reads it straight from the entry.
template <class Sink>
inline void multiSymbolStep(uint64_t &window, uint64_t &valid, uint64_t &done, uint64_t fresh,
                            uint64_t entry, Sink &sink, const uint8_t *table,
                            int keyShift) noexcept {
  window |= fresh;
  if ((entry & 0xFF00) != 0) [[likely]] {
    sink.severalAt(done, entry >> 16);
    done += (entry >> 8) & 0xFF;
  } else {
    // A code longer than the multi-symbol index, or a prefix no code covers.
    const uint8_t *single = table + 2 * (window >> keyShift);
    sink.oneAt(done, static_cast<int8_t>(single[0]));
    entry = single[1];
    ++done;
  }
  window <<= entry & 63;
  valid -= entry & 0xFF;
}

// Decodes through the multi-symbol table while at most `last` symbols are done and next is at
// most lastLoad (eight bytes to read); returns the symbols done. A function of its own, so that
// its few values stay in registers.
//
// The chain from one look-up to the next is the shift by its length and the index: each pair of
// steps takes in the bytes after the valid bits with one read, computed while the first look-up
// is under way and joined in after the index is formed (the bits it adds lie below the ones the
// index reads). At least 24 valid bits before a pair are enough for that index; the refill
// leaves 56 or more, and two steps take at most 32.
template <class Sink>
[[gnu::always_inline]] inline uint64_t multiSymbolLoop(Window &w, Sink &sink, uint64_t last,
                                                       const uint8_t *lastLoad,
                                                       const uint8_t *multi, const uint8_t *table,
                                                       int keyShift) noexcept {
  uint64_t window = w.bits, valid = w.valid, done = 0;
  const uint8_t *next = w.next;
  const Sink local = sink;
  const auto entryAt = [multi](uint64_t bits) {
    uint64_t entry;
    std::memcpy(&entry, multi + 8 * (bits >> (64 - kMultiSymbolIndexBits)), 8);
    return entry;
  };
  do {
    const uint64_t first = entryAt(window);
    const uint64_t fresh = bigEndian64(next) >> valid;
    next += (63 - valid) >> 3;
    valid |= 56;
    multiSymbolStep(window, valid, done, fresh, first, local, table, keyShift);
    multiSymbolStep(window, valid, done, 0, entryAt(window), local, table, keyShift);
  } while (done <= last && next <= lastLoad);
  w = {window, valid, next};
  return done;
}

// The loop built for any x86-64 processor, and again with the shifts of BMI2 (which take their
// count from any register) for the processors that have them.
template <class Sink>
[[gnu::noinline]] uint64_t plainSymbolLoop(Window &w, Sink &sink, uint64_t last,
                                           const uint8_t *lastLoad, const uint8_t *multi,
                                           const uint8_t *table, int keyShift) noexcept {
  return multiSymbolLoop(w, sink, last, lastLoad, multi, table, keyShift);
}

#if defined(__x86_64__) && !defined(__BMI2__)
#define IR_PCD_SYMBOL_LOOP_BMI2 1
template <class Sink>
[[gnu::noinline, gnu::target("bmi2")]] uint64_t bmi2SymbolLoop(Window &w, Sink &sink, uint64_t last,
                                                               const uint8_t *lastLoad,
                                                               const uint8_t *multi,
                                                               const uint8_t *table,
                                                               int keyShift) noexcept {
  return multiSymbolLoop(w, sink, last, lastLoad, multi, table, keyShift);
}
#endif

// What the symbol loops do with the symbols: one(v) takes one; oneAt(at, v) puts one `at`
// places on, severalAt(at, biased) puts the values in the low bytes of `biased` there (biased
// by 128, up to kMultiSymbolsPerEntry of them, with at least eight places left, so it may touch
// the next eight); advance(n) moves on by the n put.
struct SkipSink {
  void one(int8_t) noexcept {}
  void oneAt(uint64_t, int8_t) const noexcept {}
  void severalAt(uint64_t, uint64_t) const noexcept {}
  void advance(uint64_t) noexcept {}
};

struct DecodeSink {
  uint8_t *out;

  void one(int8_t v) noexcept { *out++ = static_cast<uint8_t>(v + 128); }
  void oneAt(uint64_t at, int8_t v) const noexcept { out[at] = static_cast<uint8_t>(v + 128); }
  void severalAt(uint64_t at, uint64_t biased) const noexcept {
    static_assert(kMultiSymbolsPerEntry <= 8);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + at, &biased, 8);  // one store
    } else {
      for (uint64_t i = 0; i < 8; ++i) out[at + i] = static_cast<uint8_t>(biased >> (8 * i));
    }
  }
  void advance(uint64_t n) noexcept { out += n; }
};

// A decoder's tables as the symbol loops read them.
struct SymbolTables {
  const uint8_t *table = nullptr;  // the plain decode table
  const uint8_t *multi = nullptr;  // its multi-symbol table
  int keyShift = 0;                // 64 - T: the plain table's key is the window's top T bits
};

// Two streams decoded into one buffer, each through its tables: the first's values from `out`
// on, the second's from out + kPairStride on. Their look-up chains are independent, so the
// steps of one fill the waits of the other. Runs while at most `last` symbols are done in each
// and both windows lie before lastLoad; adds the symbols done to doneA and doneB. Each stream
// keeps a write position rather than a count, so that both stay in registers. Built once for
// two streams of one decoder and once for two decoders.
inline constexpr int64_t kPairStride = 3072 + 64;

// One step of multiSymbolStep writing at `at` and moving it on.
inline void pairStep(uint64_t &window, uint64_t &valid, uint8_t *&at, uint64_t fresh,
                     uint64_t entry, const uint8_t *table, int keyShift) noexcept {
  window |= fresh;
  if ((entry & 0xFF00) != 0) [[likely]] {
    DecodeSink{at}.severalAt(0, entry >> 16);
    at += (entry >> 8) & 0xFF;
  } else {
    const uint8_t *single = table + 2 * (window >> keyShift);
    DecodeSink{at}.oneAt(0, static_cast<int8_t>(single[0]));
    entry = single[1];
    ++at;
  }
  window <<= entry & 63;
  valid -= entry & 0xFF;
}

[[gnu::always_inline]] inline void pairSymbolLoop(Window &a, Window &b, uint64_t &doneA,
                                                  uint64_t &doneB, uint8_t *out, uint64_t last,
                                                  const uint8_t *lastLoad, const uint8_t *multiA,
                                                  const uint8_t *tableA, int shiftA,
                                                  const uint8_t *multiB, const uint8_t *tableB,
                                                  int shiftB) noexcept {
  uint64_t windowA = a.bits, validA = a.valid;
  uint64_t windowB = b.bits, validB = b.valid;
  const uint8_t *nextA = a.next, *nextB = b.next;
  uint8_t *atA = out + doneA, *atB = out + kPairStride + doneB;
  const uint8_t *const limit = out + last;  // for A, and for B less kPairStride
  const auto entryAt = [](const uint8_t *multi, uint64_t bits) {
    uint64_t entry;
    std::memcpy(&entry, multi + 8 * (bits >> (64 - kMultiSymbolIndexBits)), 8);
    return entry;
  };
  do {
    const uint64_t firstA = entryAt(multiA, windowA);
    const uint64_t firstB = entryAt(multiB, windowB);
    const uint64_t freshA = bigEndian64(nextA) >> validA;
    nextA += (63 - validA) >> 3;
    validA |= 56;
    const uint64_t freshB = bigEndian64(nextB) >> validB;
    nextB += (63 - validB) >> 3;
    validB |= 56;
    pairStep(windowA, validA, atA, freshA, firstA, tableA, shiftA);
    pairStep(windowB, validB, atB, freshB, firstB, tableB, shiftB);
    pairStep(windowA, validA, atA, 0, entryAt(multiA, windowA), tableA, shiftA);
    pairStep(windowB, validB, atB, 0, entryAt(multiB, windowB), tableB, shiftB);
  } while (std::max<const uint8_t *>(atA, atB - kPairStride) <= limit &&
           std::max(nextA, nextB) <= lastLoad);
  a = {windowA, validA, nextA};
  b = {windowB, validB, nextB};
  doneA = static_cast<uint64_t>(atA - out);
  doneB = static_cast<uint64_t>(atB - out - kPairStride);
}

// The build for one decoder takes its tables once, so that they stay in registers as they are.
[[gnu::noinline]] void plainPairLoop(Window &a, Window &b, uint64_t &doneA, uint64_t &doneB,
                                     uint8_t *out, uint64_t last, const uint8_t *lastLoad,
                                     const SymbolTables &ta, const SymbolTables &tb) noexcept {
  pairSymbolLoop(a, b, doneA, doneB, out, last, lastLoad, ta.multi, ta.table, ta.keyShift, tb.multi,
                 tb.table, tb.keyShift);
}
[[gnu::noinline]] void plainPairLoop(Window &a, Window &b, uint64_t &doneA, uint64_t &doneB,
                                     uint8_t *out, uint64_t last, const uint8_t *lastLoad,
                                     const uint8_t *multi, const uint8_t *table,
                                     int keyShift) noexcept {
  pairSymbolLoop(a, b, doneA, doneB, out, last, lastLoad, multi, table, keyShift, multi, table,
                 keyShift);
}

#ifdef IR_PCD_SYMBOL_LOOP_BMI2
[[gnu::noinline, gnu::target("bmi2")]] void bmi2PairLoop(Window &a, Window &b, uint64_t &doneA,
                                                         uint64_t &doneB, uint8_t *out,
                                                         uint64_t last, const uint8_t *lastLoad,
                                                         const SymbolTables &ta,
                                                         const SymbolTables &tb) noexcept {
  pairSymbolLoop(a, b, doneA, doneB, out, last, lastLoad, ta.multi, ta.table, ta.keyShift, tb.multi,
                 tb.table, tb.keyShift);
}
[[gnu::noinline, gnu::target("bmi2")]] void bmi2PairLoop(Window &a, Window &b, uint64_t &doneA,
                                                         uint64_t &doneB, uint8_t *out,
                                                         uint64_t last, const uint8_t *lastLoad,
                                                         const uint8_t *multi, const uint8_t *table,
                                                         int keyShift) noexcept {
  pairSymbolLoop(a, b, doneA, doneB, out, last, lastLoad, multi, table, keyShift, multi, table,
                 keyShift);
}
#endif

bool processorHasBmi2() noexcept {
#ifdef IR_PCD_SYMBOL_LOOP_BMI2
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi2") != 0;
#else
  return false;
#endif
}

// A decoder's bit state with the image's buffer position held in locals for one call.
class BitStream {
 public:
  BitStream(PCDHcompressor &d, PCDimage &image, StreamEnd *end) noexcept
      : d_(d), image_(image), buffer_(image.sectorBuffer), end_(end) {
    cur_ = d.current_word;
    next_ = d.next_word;
    key_ = d.key;
    pos_ = d.bit_position;
    loaded_ = d.next_word_loaded != 0;
    bits_ = static_cast<int>(d.table_bits);
    mask_ = (uint32_t{1} << bits_) - 1;
    table_ = d.decode_table == nullptr ? nullptr : static_cast<const uint8_t *>(*d.decode_table);
    if (table_ != nullptr && bits_ >= 1 && bits_ <= 16) multi_ = table_ + multiSymbolOffset(bits_);
    read_ = image.bufferReadPointer;
    left_ = image.bufferBytesLeft;
    // A position that does not lie in the buffer (another reader used it since) counts as an
    // empty buffer, so the next word comes from a refill.
    const auto start = reinterpret_cast<uintptr_t>(buffer_);
    const auto at = reinterpret_cast<uintptr_t>(read_);
    if (buffer_ == nullptr || left_ < 0 || at < start ||
        at + static_cast<uintptr_t>(left_) > start + kBufferBytes) {
      left_ = 0;
    }
  }

  // Stores the bit state and the buffer position back into the decoder and the image; every user
  // calls it once when done, so the next call continues the stream where this one stopped.
  void writeBack() noexcept {
    d_.current_word = static_cast<uint16_t>(cur_);
    d_.next_word = static_cast<uint16_t>(next_);
    d_.key = static_cast<uint16_t>(key_);
    d_.bit_position = static_cast<int16_t>(pos_);
    d_.next_word_loaded = loaded_ ? 1 : 0;
    image_.bufferReadPointer = read_;
    image_.bufferBytesLeft = static_cast<int16_t>(left_);
  }

  BitStream(const BitStream &) = delete;
  BitStream &operator=(const BitStream &) = delete;

  bool usable() const noexcept { return table_ != nullptr && bits_ >= 1 && bits_ <= 16; }
  void choose(SymbolLoop loop) noexcept { bmi2_ = loop == SymbolLoop::fastest && bmi2_; }

  // run() up to the first refill of the buffer: returns the symbols done, all of them when no
  // refill came, else a few past it.
  template <class Sink>
  uint64_t runToRefill(uint64_t count, Sink &sink) noexcept {
    return runSteps(count, sink, true);
  }

  // Decodes count symbols into the sink (see SkipSink and the others below). The fast loop
  // runs while the buffer holds a few more bytes; near its end, and before the first word after
  // a marker search, single steps carry the stream over the refill.
  template <class Sink>
  void run(uint64_t count, Sink &sink) noexcept {
    runSteps(count, sink, false);
  }

  // The next T bits at the bit position (a position of -1 reads one zero bit first).
  void formKey() noexcept {
    if (pos_ <= 16 - bits_) {
      key_ = (cur_ >> (16 - bits_ - pos_)) & mask_;
      return;
    }
    if (!loaded_) {
      next_ = fetch();
      loaded_ = true;
    }
    key_ = (((cur_ & ((uint32_t{1} << (16 - pos_)) - 1)) << (pos_ + bits_ - 16)) |
            (next_ >> (32 - bits_ - pos_))) &
           mask_;
  }

  // The next 16 bits at the bit position, without consuming them.
  uint32_t peek16() noexcept {
    if (pos_ > 0 && !loaded_) {
      next_ = fetch();
      loaded_ = true;
    }
    const uint64_t both = (uint64_t{cur_} << 16) | (loaded_ ? next_ : 0);
    return static_cast<uint32_t>(both >> (16 - pos_)) & 0xFFFF;
  }

  // Moves the position forward, byte by byte through the buffer, to three bytes before the
  // first run of one bits long enough for a sync (a run cut off by either end of what is
  // searched counts as one), or to three bytes before the buffer's end when none is there.
  // Only runs of one bits can hold a sync, so the bits passed over hold none. Returns the bits
  // passed over; 0 when the position stays (too close, or the current word is not in the
  // buffer any more).
  int64_t skipToLongRun() noexcept {
    constexpr int kSyncRun = 23;
    if (pos_ < 0 || buffer_ == nullptr || read_ == nullptr) return 0;
    const uint8_t *const bufferEnd = buffer_ + kBufferBytes;
    const uint8_t *const readAt = read_;
    if (readAt < buffer_ || readAt > bufferEnd || bufferEnd - readAt != left_) return 0;
    const int pending = loaded_ ? 4 : 2;
    if (readAt - buffer_ < pending) return 0;
    const uint8_t *const from = readAt - pending + pos_ / 8;  // holds the current bit
    const uint8_t *target = bufferEnd - 3;
    const uint8_t *const last = bufferEnd - 1;
    for (const uint8_t *q = from; q < last;) {
      const auto *ff =
          static_cast<const uint8_t *>(std::memchr(q, 0xFF, static_cast<size_t>(last - q)));
      if (ff == nullptr) break;
      if (ff[1] != 0xFF) {
        q = ff + 1;
        continue;
      }
      const uint8_t *after = ff + 2;
      while (after < bufferEnd && *after == 0xFF) ++after;
      bool run = ff == from || after == bufferEnd;
      if (!run) {
        const int64_t ones = std::countr_one(ff[-1]) + 8 * (after - ff) + std::countl_one(*after);
        run = ones >= kSyncRun;
      }
      if (run) {
        target = ff - 3;
        break;
      }
      q = after;
    }
    if (target - from < 8) return 0;
    const int64_t skipped = (target - from) * 8 - (pos_ % 8);
    cur_ = (uint32_t{target[0]} << 8) | target[1];
    next_ = 0;
    loaded_ = false;
    pos_ = 0;
    read_ = const_cast<uint8_t *>(target) + 2;
    left_ = static_cast<int>(bufferEnd - read_);
    return skipped;
  }

  // The tables the symbol loops read (null tables when the decoder is not usable).
  SymbolTables tables() const noexcept {
    return usable() ? SymbolTables{table_, multi_, 64 - bits_} : SymbolTables{};
  }

  // The buffer bit the position stands at, when the words held are the buffer's bytes just
  // before the read position; -1 otherwise.
  int64_t bufferBit() const noexcept {
    if (pos_ < 0 || buffer_ == nullptr || read_ == nullptr) return -1;
    const int64_t read = read_ - buffer_;
    const int words = loaded_ ? 2 : 1;
    if (read < 2 * words || read + left_ != kBufferBytes) return -1;
    const auto wordAt = [this](int64_t b) { return (uint32_t{buffer_[b]} << 8) | buffer_[b + 1]; };
    const int64_t first = read - 2 * words;
    if (wordAt(first) != cur_ || (loaded_ && wordAt(first + 2) != next_)) return -1;
    return 8 * first + pos_;
  }

  const uint8_t *buffer() const noexcept { return buffer_; }
  int16_t group() const noexcept { return image_.bufferFirstSector; }
  bool bmi2() const noexcept { return bmi2_; }

  // The position in bits from the start of group `from` when the buffer holds that group or the
  // next one and bufferBit() knows the position there; -1 otherwise.
  int64_t bitFrom(int16_t from) const noexcept {
    const int64_t bit = bufferBit();
    if (bit < 0) return -1;
    if (image_.bufferFirstSector == from) return bit;
    if (image_.bufferFirstSector == static_cast<int16_t>(from + 4)) return bit + 8 * kBufferBytes;
    return -1;
  }

  // Moves the position on by n bits as symbol steps over them would: the same words are
  // fetched, so the buffer is refilled at the same points. Within the buffer the position
  // jumps; near its end it goes a word at a time.
  void skipBits(int64_t n) noexcept {
    while (n > 0) {
      if (pos_ >= 0) {
        const int words = loaded_ ? 2 : 1;
        // The most bits a jump may pass with the words it leaves inside the buffer.
        const int64_t room = 16 * (left_ / 2 + words - 2) + 15 - pos_;
        if (room > 0) {
          const int64_t take = std::min(n, room);
          leaveWindow({read_, words}, pos_ + take);
          n -= take;
          continue;
        }
      }
      const auto by = static_cast<int>(std::min<int64_t>(n, 16));
      advance(by);
      formKey();
      n -= by;
    }
  }

  void advance(int n) noexcept {  // n <= 16
    pos_ += n;
    if (pos_ > 15) {
      pos_ -= 16;
      takeNextWord();
    }
  }

 private:
  // run() and runToRefill(): the symbols done.
  template <class Sink>
  uint64_t runSteps(uint64_t count, Sink &sink, bool toRefill) noexcept {
    constexpr uint64_t kStepsOverARefill = 16;
    const int16_t group = image_.bufferFirstSector;
    uint64_t i = 0;
    while (i < count) {
      if (pos_ >= 0) {
        i += runBuffered(count - i, sink);
        if (i >= count) break;
      }
      const uint64_t stop = std::min(count, i + kStepsOverARefill);
      for (; i < stop; ++i) step(sink);
      if (toRefill && image_.bufferFirstSector != group) break;
    }
    return i;
  }

  template <class Sink>
  void step(Sink &sink) noexcept {
    const uint8_t *entry = table_ + 2 * key_;
    sink.one(static_cast<int8_t>(entry[0]));
    pos_ += entry[1];
    if (pos_ > 15) {
      pos_ -= 16;
      takeNextWord();
    }
    formKey();
  }

  // The symbol loop of step() on a 64-bit window of the stream read straight from the buffer
  // while it holds enough bytes: one look-up of the multi-symbol table decodes several short
  // codes, and the window is topped up without a branch. Which words the decoder would have
  // fetched follows from the final position, so the state left is the one step() leaves (the
  // next word only matters while it is loaded). Returns the symbols done; the caller finishes
  // the rest near the buffer's end.
  template <class Sink>
  uint64_t runBuffered(uint64_t count, Sink &sinkOut) noexcept {
    WindowEntry entry{};
    Window w{};
    if (!enterWindow(w, entry)) return 0;
    const uint8_t *const end = buffer_ + kBufferBytes;
    const int keyShift = 64 - bits_;
    const Sink sink = sinkOut;  // a copy the loops keep in registers
    uint64_t done = 0;
    // Two steps take at most twelve symbols, and the sink may write eight places from the last.
    if (count >= 14 && end - w.next >= 8) {
#ifdef IR_PCD_SYMBOL_LOOP_BMI2
      if (bmi2_) {
        done = bmi2SymbolLoop(w, sink, count - 14, end - 8, multi_, table_, keyShift);
      } else {
        done = plainSymbolLoop(w, sink, count - 14, end - 8, multi_, table_, keyShift);
      }
#else
      done = plainSymbolLoop(w, sink, count - 14, end - 8, multi_, table_, keyShift);
#endif
    }
    done += singleCodes(w, sink, done, count);
    sinkOut.advance(done);
    leaveWindow(entry, consumedSince(entry, w));
    return done;
  }

  // Where a window taken at the current position starts: the read position then and the words
  // the decoder held (the current one, and the next when loaded).
  struct WindowEntry {
    uint8_t *start;
    int words;
  };

  // A window on the stream from the current position, read straight from the buffer; false
  // when the buffer does not hold the eight bytes it needs.
  bool enterWindow(Window &w, WindowEntry &entry) noexcept {
    if (pos_ < 0) return false;
    entry = {read_, loaded_ ? 2 : 1};
    const int heldBytes = 2 * entry.words;
    if (left_ < 8 - heldBytes) return false;
    // Words 0 to 3 less the bits consumed; the last byte counts as not taken yet (the
    // window's valid bits stay below 64), so that the first refill takes it again.
    uint64_t bits = 0;
    for (int k = 0; k < 4; ++k) bits = (bits << 16) | entryWord(entry, k);
    const auto position = static_cast<uint64_t>(pos_);
    w = {bits << position, 56 - position, entry.start + 7 - heldBytes};
    return true;
  }

  // Bits consumed from the first word held at the entry to the window's position.
  static int64_t consumedSince(const WindowEntry &entry, const Window &w) noexcept {
    return 8 * (w.next - entry.start + 2 * entry.words) - static_cast<int64_t>(w.valid);
  }

  // Single codes while the bytes left allow: a step needs 16 valid bits, and may leave the
  // position with its current and next words in the buffer only while the buffer holds 48
  // bits from the position on. Returns the codes done, put from `done` on.
  template <class Sink>
  uint64_t singleCodes(Window &w, const Sink &sink, uint64_t done, uint64_t count) const noexcept {
    const uint8_t *const end = buffer_ + kBufferBytes;
    const int keyShift = 64 - bits_;
    const uint64_t from = done;
    while (done < count) {
      while (w.valid <= 56 && w.next < end) {
        w.bits |= uint64_t{*w.next++} << (56 - w.valid);
        w.valid += 8;
      }
      if (8 * (end - w.next) + static_cast<int64_t>(w.valid) < 48) break;
      const uint8_t *single = table_ + 2 * (w.bits >> keyShift);
      sink.oneAt(done, static_cast<int8_t>(single[0]));
      w.bits <<= single[1];
      w.valid -= single[1];
      ++done;
    }
    return done - from;
  }

  // Stream words numbered from the current one at the entry (0); word k >= entry.words is in
  // the buffer, and stream byte b at entry.start + b - 2 * entry.words.
  uint32_t entryWord(const WindowEntry &entry, int64_t k) const noexcept {
    if (k == 0) return cur_;
    if (k < entry.words) return next_;
    const uint8_t *at = entry.start + 2 * (k - entry.words);
    return (uint32_t{at[0]} << 8) | at[1];
  }

  // Puts the state where `consumed` bits after the entry's first word leave it. Which words
  // the decoder would have fetched follows from that position, so the state left is the one
  // step() leaves (the next word only matters while it is loaded).
  void leaveWindow(const WindowEntry &entry, int64_t consumed) noexcept {
    const int lateKey = 16 - bits_;  // a key from a position past this reaches the next word
    const int64_t current = consumed >> 4;
    const int pos = static_cast<int>(consumed & 15);
    const bool loaded = pos > lateKey || (current == 0 && loaded_);
    const int64_t fetched = current + 1 + (loaded ? 1 : 0) - entry.words;
    const uint32_t cur = entryWord(entry, current);
    const uint32_t following = loaded ? entryWord(entry, current + 1) : 0;
    if (loaded) {
      next_ = following;
    } else if (current > 0) {
      next_ = cur;
    }
    cur_ = cur;
    loaded_ = loaded;
    key_ = ((((cur << 16) | following) << pos) >> (32 - bits_)) & mask_;
    pos_ = pos;
    read_ = entry.start + 2 * fetched;
    left_ -= static_cast<int>(read_ - entry.start);
  }

  void takeNextWord() noexcept {
    if (loaded_) {
      cur_ = next_;
      loaded_ = false;
    } else {
      cur_ = fetch();
    }
  }

  // Two bytes, the first the high one; a refill loads the next four sectors.
  uint32_t fetch() noexcept {
    if (left_ >= 2) {
      const uint32_t w = (uint32_t{read_[0]} << 8) | read_[1];
      read_ += 2;
      left_ -= 2;
      return w;
    }
    if (buffer_ == nullptr) return 0;
    if (left_ == 1) {
      const uint32_t high = read_[0];
      refill();
      const uint32_t low = buffer_[0];
      read_ = buffer_ + 1;
      left_ = kBufferBytes - 1;
      return (high << 8) | low;
    }
    refill();
    const uint32_t w = (uint32_t{buffer_[0]} << 8) | buffer_[1];
    read_ = buffer_ + 2;
    left_ = kBufferBytes - 2;
    return w;
  }

  // The next four sectors after the group in the buffer.
  void refill() noexcept {
    loadSectorGroup(image_, static_cast<int16_t>(image_.bufferFirstSector + 4), end_);
  }

  PCDHcompressor &d_;
  PCDimage &image_;
  uint8_t *buffer_;
  StreamEnd *end_;
  const uint8_t *table_ = nullptr;
  const uint8_t *multi_ = nullptr;
  bool bmi2_ = processorHasBmi2();  // the symbol loop built for BMI2
  uint32_t cur_ = 0, next_ = 0, key_ = 0, mask_ = 0;
  int pos_ = 0, bits_ = 0;
  bool loaded_ = false;
  uint8_t *read_ = nullptr;
  int left_ = 0;
};

PCDimage *streamImage(const PCDHcompressor *d) noexcept {
  return d == nullptr ? nullptr : imageRecord(d->image);
}

void resetBits(PCDHcompressor &d) noexcept {
  d.current_word = 0;
  d.next_word = 0;
  d.key = 0;
  d.bit_position = 0;
  d.next_word_loaded = 0;
}

void takeStreamOf(const PCDHcompressor &from, PCDHcompressor &to) noexcept {
  if (&from == &to) return;
  to.current_word = from.current_word;
  to.next_word = from.next_word;
  to.bit_position = from.bit_position;
  to.next_word_loaded = from.next_word_loaded;
}

// Row headers (see the section layout): a 24-bit sync 0xFFFFFE, then 2 bits plane, 13 bits row
// number and a spare bit. The codes of the row follow at once.
constexpr int kSyncOnes = 23;
constexpr int k4BaseRows = 1024;
constexpr int k16BaseRows = 2048;
constexpr uint64_t kCodesPer4BaseRow = 1536;
constexpr uint64_t kCodesPerLumaRow = 3072;
constexpr uint64_t kCodesPerChromaRow = 1536;
// Legitimately a header lies at most the rest of a row (16-bit codes) or about a sector after
// the position the pass starts from; anything further means the row is not there.
constexpr int64_t kSyncSearchBits = int64_t{kCodesPerLumaRow} * 16 + 2 * kSectorBytes * 8;

// Order of a row in its section's stream, or -1 for a header that cannot occur. 16Base rows
// run luma 2k, luma 2k + 1, chroma 1 and chroma 2 numbered 2k; the end header comes last.
int64_t streamOrder(bool fourBase, int plane, int row) noexcept {
  if (fourBase) return plane == 0 && row <= k4BaseRows ? row : -1;
  if (plane == 0) {
    if (row > k16BaseRows) return -1;
    return int64_t{row / 2} * 4 + row % 2;
  }
  if ((plane == 2 || plane == 3) && row % 2 == 0 && row < k16BaseRows) {
    return int64_t{row / 2} * 4 + plane;
  }
  return -1;
}

uint64_t codesPerRow(bool fourBase, int plane) noexcept {
  if (fourBase) return kCodesPer4BaseRow;
  return plane == 0 ? kCodesPerLumaRow : kCodesPerChromaRow;
}

// Consumes bits up to and including the next sync; false when none lies within the limit.
// A sync is the last 23 of a run of one bits, followed by a zero.
// `scanned` counts bits already passed over on the way.
bool skipToSync(BitStream &bits, int64_t scanned = 0) noexcept {
  int ones = 0;
  while (scanned < kSyncSearchBits) {
    const uint32_t w = bits.peek16();
    const int run = std::countl_one(static_cast<uint16_t>(w));
    if (run == 16) {
      bits.advance(16);
      ones += 16;
      scanned += 16;
      continue;
    }
    if (ones + run >= kSyncOnes) {
      bits.advance(run + 1);
      return true;
    }
    // Every later run of ones before the window's last zero is shorter than a sync, so the
    // window is consumed through that zero at once; the trailing ones start the next run.
    const int through = 16 - std::countr_one(static_cast<uint16_t>(w));
    const int step = scanned + through < kSyncSearchBits ? through : run + 1;
    bits.advance(step);
    ones = 0;
    scanned += step;
  }
  return false;
}

}  // namespace

void preSearchEol(PCDimageHandle image, PCDHcompressor &d, StreamEnd *end) noexcept {
  PCDimage *im = imageRecord(image);
  if (im == nullptr || im->sectorBuffer == nullptr) return;
  uint8_t *buffer = im->sectorBuffer;
  const uint8_t *bufferEnd = buffer + kBufferBytes;
  const auto start = reinterpret_cast<uintptr_t>(buffer);
  const auto at = reinterpret_cast<uintptr_t>(im->bufferReadPointer);
  int offset = kBufferBytes - im->bufferBytesLeft;
  if (im->bufferBytesLeft < 0 || im->bufferBytesLeft > kBufferBytes || at < start ||
      at - start != static_cast<uintptr_t>(offset)) {
    offset = 0;  // no usable position: search the buffer from its start
  } else if (offset >= 4) {
    // The decoder's two words may hold up to four bytes it has not consumed.
    offset -= 4;
  } else {
    // Part of the look-ahead came from a buffer that is gone; a marker already visible in it
    // (or running into the byte at the read position) is left for row synchronisation.
    uint8_t seen[5];
    int n = 0;
    seen[n++] = static_cast<uint8_t>(d.current_word >> 8);
    seen[n++] = static_cast<uint8_t>(d.current_word);
    if (d.next_word_loaded != 0) {
      seen[n++] = static_cast<uint8_t>(d.next_word >> 8);
      seen[n++] = static_cast<uint8_t>(d.next_word);
    }
    if (offset < kBufferBytes) seen[n++] = buffer[offset];
    for (int i = 0; i + 1 < n; ++i) {
      if (seen[i] == 0xFF && seen[i + 1] == 0xFF) return;
    }
    offset = 0;
  }
  resetBits(d);
  d.bit_position = -1;
  for (int refills = 0;; ++refills) {
    for (int p = offset; p < kBufferBytes; ++p) {
      if (buffer[p] != 0xFF || (p + 1 < kBufferBytes && buffer[p + 1] != 0xFF)) continue;
      if (p >= 3) {
        resetBits(d);
        d.bit_position = -1;
        im->bufferReadPointer = buffer + (p - 3);
        im->bufferBytesLeft = static_cast<int16_t>(kBufferBytes - (p - 3));
      } else {
        // The previous buffer's last four bytes, already in the decoder, precede the marker.
        im->bufferReadPointer = buffer;
        im->bufferBytesLeft = static_cast<int16_t>(kBufferBytes);
      }
      return;
    }
    d.current_word = static_cast<uint16_t>((bufferEnd[-4] << 8) | bufferEnd[-3]);
    d.next_word = static_cast<uint16_t>((bufferEnd[-2] << 8) | bufferEnd[-1]);
    d.next_word_loaded = 1;
    d.bit_position = 0;
    loadSectorGroup(*im, static_cast<int16_t>(im->bufferFirstSector + 4), end);
    im->bufferReadPointer = buffer;
    im->bufferBytesLeft = static_cast<int16_t>(kBufferBytes);
    if (refills == 2) return;  // three refills: give up
    offset = 0;
  }
}

namespace {

// Scans for headers until the one of stream order `wanted`; see eateolline.
PCDstatus seekHeader(BitStream &bits, bool fourBase, int plane, int64_t wanted) noexcept {
  int64_t passed = -1;
  int64_t skipped = 0;  // bits of another plane's row passed over byte by byte
  for (;;) {
    if (!skipToSync(bits, skipped)) return kRowNotFoundStatus;
    skipped = 0;
    const uint32_t header = bits.peek16();
    bits.advance(16);
    const int headerPlane = static_cast<int>(header >> 14);
    const int headerRow = static_cast<int>((header >> 1) & 0x1FFF);
    const int64_t order = streamOrder(fourBase, headerPlane, headerRow);
    bits.formKey();
    if (order == wanted) return pcdSuccess;
    // Headers must come in stream order up to the wanted one; anything else is damage.
    if (order < 0 || order > wanted || order <= passed) return kRowNotFoundStatus;
    passed = order;
    // A row of this decoder's plane is passed over by its codes. Another plane's row is coded
    // with another table, so the scan for the next sync passes over it instead: codes never
    // hold a sync.
    const bool samePlane = fourBase || headerPlane == plane;
    if (samePlane) {
      SkipSink skip;
      bits.run(codesPerRow(fourBase, headerPlane), skip);
    } else {
      skipped = bits.skipToLongRun();
    }
  }
}

// Bytes of the stream in memory: byte k of `bytes` is byte k counted from the start of the
// group the sector buffer held when a row pair began (bytes before the first one a pair reads
// may be missing); `size` bytes.
struct StreamView {
  const uint8_t *bytes;
  int64_t size;

  const uint8_t *end() const noexcept { return bytes + size; }
  // A symbol loop's window from stream bit `bit` on, when the view holds the bytes the pair loop
  // reads ahead of it there.
  bool windowAt(int64_t bit, Window &w) const noexcept {
    const int64_t byte = bit / 8;
    if (bit < 0 || size - byte < 16) return false;
    const auto skew = static_cast<uint64_t>(bit % 8);
    w = {bigEndian64(bytes + byte) << skew, 56 - skew, bytes + byte + 7};
    return true;
  }
  int64_t bitOf(const Window &w) const noexcept {
    return 8 * (w.next - bytes) - static_cast<int64_t>(w.valid);
  }
};

// The view bit just after the first row header from byte `from` on: the header's 16 bits
// follow the zero that ends the first run of at least kSyncOnes one bits; -1 when the view
// holds none whole. Such a run spans two whole bytes of ones, which memchr finds fast.
int64_t nextRowStart(const StreamView &view, int64_t from, uint32_t &header) noexcept {
  const uint8_t *const begin = view.bytes;
  const uint8_t *const end = view.end();
  for (const uint8_t *q = begin + from; q < end - 1;) {
    const auto *ff =
        static_cast<const uint8_t *>(std::memchr(q, 0xFF, static_cast<size_t>(end - 1 - q)));
    if (ff == nullptr) return -1;
    if (ff[1] != 0xFF) {
      q = ff + 1;
      continue;
    }
    const uint8_t *after = ff + 2;
    while (after < end && *after == 0xFF) ++after;
    if (after == end) return -1;
    const int before = ff > begin + from ? std::countr_one(ff[-1]) : 0;
    if (before + 8 * (after - ff) + std::countl_one(*after) < kSyncOnes) {
      q = after;
      continue;
    }
    const int64_t headerBit = 8 * (after - begin) + std::countl_one(*after) + 1;
    const int64_t byte = headerBit / 8;
    if (byte + 3 > view.size) return -1;
    const uint32_t bytes =
        (uint32_t{begin[byte]} << 16) | (uint32_t{begin[byte + 1]} << 8) | begin[byte + 2];
    header = (bytes >> (8 - headerBit % 8)) & 0xFFFF;
    return headerBit + 16;
  }
  return -1;
}

// nextRowStart when the header found is the one of the row `wanted` in stream order; else -1.
int64_t wantedRowStart(const StreamView &view, int64_t from, bool fourBase,
                       int64_t wanted) noexcept {
  uint32_t header = 0;
  const int64_t bit = nextRowStart(view, from, header);
  if (bit < 0 || streamOrder(fourBase, static_cast<int>(header >> 14),
                             static_cast<int>((header >> 1) & 0x1FFF)) != wanted) {
    return -1;
  }
  return bit;
}

// Puts into `to` the kSectorBufferBytes a load of the group at firstSector would put into the
// sector buffer, when they can be had without reading the file or moving its position: from a
// memory image's block, or from the groups kept for the pass. False otherwise.
bool peekSectorGroup(const PCDimage &image, int16_t firstSector, const StreamEnd *end,
                     uint8_t *to) noexcept {
  if (image.memoryFlag != 0) {
    const std::span<const uint8_t> block = memoryBlock(image);
    const int64_t at = int64_t{firstSector} * kSectorBytes;
    const int64_t size = static_cast<int64_t>(block.size());
    const int64_t n = at < 0 || at >= size ? 0 : std::min<int64_t>(kBufferBytes, size - at);
    if (n > 0) std::memcpy(to, block.data() + at, static_cast<size_t>(n));
    std::memset(to + n, 0, static_cast<size_t>(kBufferBytes - n));
    return true;
  }
  if (end == nullptr || end->kept == nullptr) return false;
  int64_t delivered = 0;
  const uint8_t *kept = end->kept->find(firstSector, &delivered);
  if (kept == nullptr) return false;
  std::memcpy(to, kept, static_cast<size_t>(kBufferBytes));
  return true;
}

// The pair loop of the build chosen, for one table or two; nothing when either row has done
// more than `last` codes already (a loop step always runs once).
void pairLoop(bool bmi2, Window &a, Window &b, uint64_t &doneA, uint64_t &doneB, uint8_t *out,
              uint64_t last, const uint8_t *lastLoad, const SymbolTables &ta,
              const SymbolTables &tb) noexcept {
  if (doneA > last || doneB > last) return;
  const bool oneTable = ta.multi == tb.multi && ta.table == tb.table;
#ifdef IR_PCD_SYMBOL_LOOP_BMI2
  if (bmi2) {
    if (oneTable) {
      bmi2PairLoop(a, b, doneA, doneB, out, last, lastLoad, ta.multi, ta.table, ta.keyShift);
    } else {
      bmi2PairLoop(a, b, doneA, doneB, out, last, lastLoad, ta, tb);
    }
    return;
  }
#else
  (void)bmi2;
#endif
  if (oneTable) {
    plainPairLoop(a, b, doneA, doneB, out, last, lastLoad, ta.multi, ta.table, ta.keyShift);
  } else {
    plainPairLoop(a, b, doneA, doneB, out, last, lastLoad, ta, tb);
  }
}

// Two rows decoded side by side ahead of the calls in turn: the first from the stream's
// position, the second from the first header of its row found after it. The codes go to `out`
// (the first row's) and out + kPairStride (the second's); bit positions count from the start
// of the group in the sector buffer. Nothing of the stream or the image moves: the caller
// replays the bits taken, and takes the second row's codes only when the calls in turn reach
// its first code exactly where they were guessed to start.
struct PairAhead {
  int16_t group = 0;    // in the buffer at the start
  uint64_t doneA = 0;   // codes of the first row done
  uint64_t doneB = 0;   // and of the second
  int64_t aBits = 0;    // bits the first row's codes done take
  int64_t bStart = -1;  // where the second row was guessed to start; -1 for nowhere
  int64_t bBits = 0;
  bool across = false;  // went on into the next group
};

// Both rows are decoded in the sector buffer while it holds them. When one of them runs up to
// its end with both unfinished, or the second row's header is not found in it, the pair goes
// on across the boundary in a view of the buffer's bytes followed by the next group's, when
// those can be had without a read (peekSectorGroup): the file is read only as the calls in turn
// read it.
PairAhead decodePairAhead(const BitStream &bits, const PCDimage &image, const StreamEnd *end,
                          uint64_t total, uint8_t *out, bool fourBase, int64_t wanted,
                          const SymbolTables &secondTables, uint64_t firstDone = 0) noexcept {
  PairAhead p;
  p.group = bits.group();
  p.doneA = firstDone;
  const SymbolTables own = bits.tables();
  const int64_t aStart = bits.bufferBit();
  if (aStart < 0 || total < 14 || own.multi == nullptr || secondTables.multi == nullptr) return p;
  // Two steps take at most twelve codes, and a step may write eight places on from its last.
  const uint64_t last = total - 14;
  int64_t aAt = aStart, bAt = -1;
  StreamView view{bits.buffer(), kBufferBytes};
  alignas(64) uint8_t across[2 * kBufferBytes];
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      // Only while neither row is finished (the buffer's end stopped them), or the second row
      // was not found.
      if (p.doneA > last || p.doneB > last) break;
      if (!peekSectorGroup(image, static_cast<int16_t>(p.group + 4), end, across + kBufferBytes)) {
        break;
      }
      // The bytes from the first either row still needs, at their own offsets.
      const int64_t from = (std::min(aAt, p.bStart < 0 ? aAt : bAt) / 8 - 8) & ~int64_t{63};
      const int64_t lo = std::max<int64_t>(from, 0);
      std::memcpy(across + lo, bits.buffer() + lo, static_cast<size_t>(kBufferBytes - lo));
      view = {across, 2 * kBufferBytes};
      p.across = true;
    }
    if (p.bStart < 0) {
      p.bStart = wantedRowStart(view, aAt / 8, fourBase, wanted);
      bAt = p.bStart;
      if (p.bStart < 0) continue;
    }
    Window a{}, b{};
    if (!view.windowAt(aAt, a) || !view.windowAt(bAt, b)) continue;
    pairLoop(bits.bmi2(), a, b, p.doneA, p.doneB, out, last, view.end() - 8, own, secondTables);
    aAt = view.bitOf(a);
    bAt = view.bitOf(b);
  }
  p.aBits = aAt - aStart;
  p.bBits = p.bStart < 0 ? 0 : bAt - p.bStart;
  return p;
}

// The first row of a pair in turn over the codes done ahead, its codes from out on. Where the
// pair stopped at the buffer's end without the next group's bytes, the first row goes on in turn
// to the refill that loads the next group, and the pair then goes on from there (the second
// row starts behind the first, so it lies in that group too).
PairAhead firstRowInTurn(BitStream &bits, const PCDimage &image, const StreamEnd *end,
                         uint64_t total, uint8_t *out, bool fourBase, int64_t wanted,
                         const SymbolTables &secondTables) noexcept {
  PairAhead ahead = decodePairAhead(bits, image, end, total, out, fourBase, wanted, secondTables);
  bits.skipBits(ahead.aBits);
  uint64_t done = ahead.doneA;
  if (!ahead.across && done < total) {
    DecodeSink sink{out + done};
    done += bits.runToRefill(total - done, sink);
    if (bits.group() != ahead.group && done < total) {
      ahead = decodePairAhead(bits, image, end, total, out, fourBase, wanted, secondTables, done);
      bits.skipBits(ahead.aBits);
      done = ahead.doneA;
    }
  }
  DecodeSink rest{out + done};
  bits.run(total - done, rest);
  return ahead;
}

// The second row of a pair in turn, from its header on, its codes from out on: the codes done
// ahead are taken when the row starts where it was guessed to, the rest decoded in turn.
void secondRowInTurn(BitStream &bits, const PairAhead &ahead, uint64_t total,
                     uint8_t *out) noexcept {
  uint64_t done = 0;
  if (ahead.doneB != 0 && bits.bitFrom(ahead.group) == ahead.bStart) {
    bits.skipBits(ahead.bBits);
    done = ahead.doneB;
  }
  DecodeSink rest{out + done};
  bits.run(total - done, rest);
}

// applyRowPair one call after the other, as the caller would make them.
PCDstatus applyRowsInTurn(PCDHcompressor &d, uint8_t *first, uint8_t *second, int64_t stride,
                          uint64_t skip, uint64_t count, int16_t secondRow, int plane,
                          StreamEnd *end) noexcept {
  skipSymbols(d, skip, end);
  applySymbols(d, first, stride, count, end);
  const PCDstatus status = eateolline(d, secondRow, plane, end);
  if (status != pcdSuccess) return status;
  skipSymbols(d, skip, end);
  applySymbols(d, second, stride, count, end);
  return pcdSuccess;
}

// decodeRowPair one call after the other, as the caller would make them.
PCDstatus decodeRowsInTurn(PCDHcompressor &first, PCDHcompressor &second, uint8_t *firstOut,
                           uint8_t *secondOut, uint64_t count, int16_t secondRow, int secondPlane,
                           StreamEnd *end, bool *firstInside, SymbolLoop loop) noexcept {
  decodeSymbols(first, firstOut, count, end, loop);
  if (end != nullptr) {
    const PCDstatus inside = checkInsideData(first, *end);
    if (inside != pcdSuccess) return inside;
  }
  if (firstInside != nullptr) *firstInside = true;
  takeStreamOf(first, second);
  const PCDstatus status = eateolline(second, secondRow, secondPlane, end);
  if (status != pcdSuccess) return status;
  decodeSymbols(second, secondOut, count, end, loop);
  return pcdSuccess;
}

}  // namespace

PCDstatus eateolline(PCDHcompressor &d, int16_t row, int plane, StreamEnd *end) noexcept {
  PCDimage *im = streamImage(&d);
  const bool fourBase = plane == kPlane4Base;
  const int64_t wanted = streamOrder(fourBase, fourBase ? 0 : plane, row);
  if (im == nullptr || row < 0 || wanted < 0 || row >= (fourBase ? k4BaseRows : k16BaseRows)) {
    return pcdBadParameter;
  }
  BitStream bits(d, *im, end);
  const PCDstatus status =
      bits.usable() ? seekHeader(bits, fourBase, plane, wanted) : PCDstatus{pcdBadParameter};
  bits.writeBack();
  return status;
}

PCDstatus checkSectionEnd(PCDHcompressor &d, int plane, StreamEnd *end) noexcept {
  PCDimage *im = streamImage(&d);
  if (im == nullptr) return pcdBadParameter;
  const bool fourBase = plane == kPlane4Base;
  const int endRow = fourBase ? k4BaseRows : k16BaseRows;
  BitStream bits(d, *im, end);
  const PCDstatus status = bits.usable()
                               ? seekHeader(bits, fourBase, plane, streamOrder(fourBase, 0, endRow))
                               : PCDstatus{pcdBadParameter};
  bits.writeBack();
  return status;
}

PCDstatus checkInsideData(const PCDHcompressor &d, const StreamEnd &end) noexcept {
  const PCDimage *im = streamImage(&d);
  if (im == nullptr || im->sectorBuffer == nullptr) return pcdBadParameter;
  const int64_t readByte =
      int64_t{im->bufferFirstSector} * kSectorBytes + (im->bufferReadPointer - im->sectorBuffer);
  // Bits fetched into the decoder's words but not consumed yet.
  const int64_t pending =
      (d.bit_position >= 0 ? 16 - d.bit_position : 16) + (d.next_word_loaded != 0 ? 16 : 0);
  return readByte * 8 - pending > end.dataEnd * 8 ? kRowNotFoundStatus : PCDstatus{pcdSuccess};
}

void skipSymbols(PCDHcompressor &d, uint64_t count, StreamEnd *end) noexcept {
  PCDimage *im = streamImage(&d);
  if (im == nullptr || count == 0) return;
  BitStream bits(d, *im, end);
  if (bits.usable()) {
    SkipSink skip;
    bits.run(count, skip);
  }
  bits.writeBack();
}

void decodeSymbols(PCDHcompressor &d, uint8_t *destination, uint64_t count, StreamEnd *end,
                   SymbolLoop loop) noexcept {
  PCDimage *im = streamImage(&d);
  if (im == nullptr || destination == nullptr || count == 0) return;
  BitStream bits(d, *im, end);
  bits.choose(loop);
  if (bits.usable()) {
    DecodeSink sink{destination};
    bits.run(count, sink);
  }
  bits.writeBack();
}

PCDstatus applyRowPair(PCDHcompressor &d, uint8_t *first, uint8_t *second, int64_t stride,
                       uint64_t skip, uint64_t count, int16_t secondRow, int plane, StreamEnd *end,
                       SymbolLoop loop) noexcept {
  PCDimage *im = streamImage(&d);
  const bool fourBase = plane == kPlane4Base;
  const int64_t wanted = streamOrder(fourBase, fourBase ? 0 : plane, secondRow);
  const uint64_t total = skip + count;
  const bool paired = im != nullptr && im->sectorBuffer != nullptr && first != nullptr &&
                      second != nullptr && count != 0 && secondRow >= 0 && wanted >= 0 &&
                      secondRow < (fourBase ? k4BaseRows : k16BaseRows) &&
                      total + 16 <= kPairStride;
  if (!paired) return applyRowsInTurn(d, first, second, stride, skip, count, secondRow, plane, end);
  BitStream bits(d, *im, end);
  bits.choose(loop);
  if (!bits.usable()) {
    bits.writeBack();
    return applyRowsInTurn(d, first, second, stride, skip, count, secondRow, plane, end);
  }
  alignas(64) uint8_t biased[2 * kPairStride];
  // The calls in turn from here, over the codes done ahead: the first row's, the search for the
  // second row's header, then the second row's when it starts where it was guessed to.
  const PairAhead ahead =
      firstRowInTurn(bits, *im, end, total, biased, fourBase, wanted, bits.tables());
  addBiasedResiduals(first, stride, biased + skip, static_cast<int64_t>(count));
  const PCDstatus status = seekHeader(bits, fourBase, plane, wanted);
  if (status == pcdSuccess) {
    secondRowInTurn(bits, ahead, total, biased + kPairStride);
    addBiasedResiduals(second, stride, biased + kPairStride + skip, static_cast<int64_t>(count));
  }
  bits.writeBack();
  return status;
}

PCDstatus decodeRowPair(PCDHcompressor &first, PCDHcompressor &second, uint8_t *firstOut,
                        uint8_t *secondOut, uint64_t count, int16_t secondRow, int secondPlane,
                        StreamEnd *end, bool *firstInside, SymbolLoop loop) noexcept {
  if (firstInside != nullptr) *firstInside = false;
  PCDimage *im = streamImage(&first);
  const bool fourBase = secondPlane == kPlane4Base;
  const int64_t wanted = streamOrder(fourBase, fourBase ? 0 : secondPlane, secondRow);
  const bool paired = im != nullptr && im->sectorBuffer != nullptr && streamImage(&second) == im &&
                      firstOut != nullptr && secondOut != nullptr && count != 0 && secondRow >= 0 &&
                      wanted >= 0 && secondRow < (fourBase ? k4BaseRows : k16BaseRows) &&
                      count + 16 <= kPairStride;
  if (!paired) {
    return decodeRowsInTurn(first, second, firstOut, secondOut, count, secondRow, secondPlane, end,
                            firstInside, loop);
  }
  SymbolTables secondTables;
  {
    BitStream probe(second, *im, end);
    secondTables = probe.tables();
  }
  BitStream bits(first, *im, end);
  bits.choose(loop);
  if (!bits.usable() || secondTables.multi == nullptr) {
    bits.writeBack();
    return decodeRowsInTurn(first, second, firstOut, secondOut, count, secondRow, secondPlane, end,
                            firstInside, loop);
  }
  alignas(64) uint8_t biased[2 * kPairStride];
  // As in applyRowPair: the calls in turn over the codes done ahead.
  const PairAhead ahead =
      firstRowInTurn(bits, *im, end, count, biased, fourBase, wanted, secondTables);
  bits.writeBack();
  std::memcpy(firstOut, biased, count);
  if (end != nullptr) {
    const PCDstatus inside = checkInsideData(first, *end);
    if (inside != pcdSuccess) return inside;
  }
  if (firstInside != nullptr) *firstInside = true;
  takeStreamOf(first, second);
  BitStream next(second, *im, end);
  next.choose(loop);
  const PCDstatus status = seekHeader(next, fourBase, secondPlane, wanted);
  if (status == pcdSuccess) {
    secondRowInTurn(next, ahead, count, biased + kPairStride);
    std::memcpy(secondOut, biased + kPairStride, count);
  }
  next.writeBack();
  return status;
}

void applySymbols(PCDHcompressor &d, uint8_t *pixel, int64_t stride, uint64_t count,
                  StreamEnd *end) noexcept {
  PCDimage *im = streamImage(&d);
  if (im == nullptr || pixel == nullptr || count == 0) return;
  BitStream bits(d, *im, end);
  if (bits.usable()) {
    // Decoded a stretch at a time, then added by the row kernel.
    constexpr uint64_t kStretch = 1024;
    uint8_t biased[kStretch];
    uint8_t *p = pixel;
    for (uint64_t done = 0; done < count;) {
      const uint64_t n = std::min(kStretch, count - done);
      DecodeSink sink{biased};
      bits.run(n, sink);
      addBiasedResiduals(p, stride, biased, static_cast<int64_t>(n));
      done += n;
      // No step past the last pixel: the address one stride on may not exist.
      if (done < count) p += static_cast<int64_t>(n) * stride;
    }
  }
  bits.writeBack();
}

}  // namespace ir::pcd

void PCDHpreDecode(PCDHcompressor *decoder) noexcept {
  if (decoder != nullptr) ir::pcd::resetBits(*decoder);
}

uint64_t PCDHskip(PCDHcompressor *decoder, uint64_t count) noexcept {
  if (decoder != nullptr) ir::pcd::skipSymbols(*decoder, count, nullptr);
  return count + 1;
}

uint64_t PCDHdecode(PCDHcompressor *decoder, uint8_t *destination, uint64_t count) noexcept {
  if (decoder != nullptr) ir::pcd::decodeSymbols(*decoder, destination, count, nullptr);
  return count + 1;
}

uint64_t PCDHapply(PCDHcompressor *decoder, uint8_t *pixel, int64_t stride,
                   uint64_t count) noexcept {
  if (decoder != nullptr) ir::pcd::applySymbols(*decoder, pixel, stride, count, nullptr);
  return count + 1;
}
