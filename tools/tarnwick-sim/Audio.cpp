/*
 * Reads WAV files, from disk or from memory, into a Clip and writes the bytes a line carried back
 * out as WAV, with libsndfile doing the parsing, coding and writing. Input is first cut down by
 * essentialChunks to the RIFF header and the fmt, fact and data chunks, then handed to libsndfile
 * through a MemoryFile wired to virtual I/O callbacks. The same callbacks, pointed at an output
 * vector, let encodePcm, decodeLine and pcmWav use libsndfile as an in-memory G.711 coder or WAV
 * writer. readFile only reads the bytes and defers every check to readBytes. toLine turns a clip
 * into codes of a line's law, and writeLineWav stores such codes unchanged or decoded to 16-bit
 * PCM.
 */
#include "Audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace sim::audio {

namespace {

// A file in memory for libsndfile's virtual I/O: reads from `input`, or writes into `output`.
struct MemoryFile {
    // Bytes served to reads while output is null; the span does not own them, so they must outlive
    // every libsndfile handle opened over this file.
    std::span<const uint8_t> input;
    // When set, size, read and write all use this vector and input is ignored, so bytes libsndfile
    // has written can be sought to, read back and overwritten.
    std::vector<uint8_t>* output = nullptr;
    // Byte offset of the next read or write. memorySeek accepts any non-negative target, so it may
    // lie past the end: reads there return 0 and a write grows the vector to reach it,
    // value-initialising the gap to zero.
    sf_count_t position = 0;

    // Length of whichever buffer is active, which for an output vector grows as writes extend it.
    sf_count_t size() const {
        return static_cast<sf_count_t>(output != nullptr ? output->size() : input.size());
    }
};

// Recovers the MemoryFile passed as user data to sf_open_virtual; every callback goes through it.
MemoryFile& memoryOf(void* user) {
    return *static_cast<MemoryFile*>(user);
}

sf_count_t memoryLength(void* user) {
    return memoryOf(user).size();
}

// Any whence other than SEEK_CUR or SEEK_END is taken as SEEK_SET (base 0). Example: size 100,
// SEEK_END with offset -4 gives 96; a target below 0 returns -1 and leaves the position as it was.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    MemoryFile& file = memoryOf(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = file.position;
    if (whence == SEEK_END) base = file.size();
    const sf_count_t target = base + offset;
    if (target < 0) return -1;
    file.position = target;
    return target;
}

// Copies at most what is left after the position. Example: size 100, position 90, count 16 copies
// 10 bytes, moves to 100 and returns 10; a further read returns 0.
sf_count_t memoryRead(void* destination, sf_count_t count, void* user) {
    MemoryFile& file = memoryOf(user);
    const sf_count_t size = file.size();
    if (count <= 0 || file.position >= size) return 0;
    const sf_count_t n = std::min(count, size - file.position);
    const uint8_t* from = file.output != nullptr ? file.output->data() : file.input.data();
    std::memcpy(destination, from + file.position, static_cast<std::size_t>(n));
    file.position += n;
    return n;
}

// Only an output file accepts writes. The vector is resized to position + count when shorter, so a
// write both overwrites and extends: size 10, position 8, count 4 resizes to 12 and replaces bytes
// 8 to 11.
sf_count_t memoryWrite(const void* source, sf_count_t count, void* user) {
    MemoryFile& file = memoryOf(user);
    if (file.output == nullptr || count <= 0) return 0;
    const auto end = static_cast<std::size_t>(file.position + count);
    if (file.output->size() < end) file.output->resize(end);
    std::memcpy(file.output->data() + file.position, source, static_cast<std::size_t>(count));
    file.position += count;
    return count;
}

sf_count_t memoryTell(void* user) {
    return memoryOf(user).position;
}

// Value-initialised first, so every callback not set here stays null.
SF_VIRTUAL_IO memoryIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = &memoryLength;
    io.seek = &memorySeek;
    io.read = &memoryRead;
    io.write = &memoryWrite;
    io.tell = &memoryTell;
    return io;
}

// Deleter for Sndfile, so that a handle is closed on every exit path, thrown AudioErrors included.
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// Any law other than ALaw is taken as µ-law.
int subformatOf(tal::g711::Law law) {
    return law == tal::g711::Law::ALaw ? SF_FORMAT_ALAW : SF_FORMAT_ULAW;
}

// Readable names for error texts; any other subformat is shown as "format 0x" followed by at least
// four lowercase hex digits.
std::string subformatName(int subformat) {
    switch (subformat) {
        case SF_FORMAT_PCM_S8:
            return "8-bit signed PCM";
        case SF_FORMAT_PCM_U8:
            return "8-bit PCM";
        case SF_FORMAT_PCM_16:
            return "16-bit PCM";
        case SF_FORMAT_PCM_24:
            return "24-bit PCM";
        case SF_FORMAT_PCM_32:
            return "32-bit PCM";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
        case SF_FORMAT_DOUBLE:
            return "64-bit float";
        case SF_FORMAT_ALAW:
            return "A-law";
        case SF_FORMAT_ULAW:
            return "µ-law";
        case SF_FORMAT_IMA_ADPCM:
            return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM:
            return "MS ADPCM";
        case SF_FORMAT_GSM610:
            return "GSM 6.10";
        default:
            break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "format 0x%04x", static_cast<unsigned>(subformat));
    return text;
}

// Reads four bytes at `at` as a little-endian value; the caller must make sure at + 3 is inside
// `bytes`. Example: bytes 10 00 00 00 give 16.
uint32_t littleEndian32(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// The RIFF WAVE header, the format chunks and a data chunk that holds as many bytes as it
// declares, rebuilt as a file of their own: "fmt ", "fact" and "data" are all the reader needs.
// Every other chunk (tag lists, cue points, ...) is metadata it never uses, and leaving it out
// keeps libsndfile's parsers of such chunks away from outside bytes (a LIST chunk whose size runs
// past the end of the file sends it round in a loop). libsndfile checks the rest (the format
// chunk, a missing data chunk).
std::vector<uint8_t> essentialChunks(std::span<const uint8_t> bytes, const std::string& name) {
    // The twelve header bytes are "RIFF", the RIFF size and "WAVE"; anything shorter cannot hold
    // them.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        throw AudioError(name + ": not a WAV file (it does not start with a RIFF WAVE header)");
    }
    // The RIFF size in bytes 4 to 7 is copied as it stands here and rewritten for the kept bytes
    // at the end.
    std::vector<uint8_t> kept(bytes.begin(), bytes.begin() + 12);
    // Chunks: a four-byte id, a 32-bit little-endian size, the data, a pad byte after odd sizes.
    std::size_t at = 12;
    // Runs while a whole eight-byte chunk header remains; at never passes bytes.size(), since each
    // step adds at most 8 + available.
    while (bytes.size() - at >= 8) {
        const uint32_t declared = littleEndian32(bytes, at + 4);
        const std::size_t available = bytes.size() - at - 8;
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // 0xFFFFFFFF is what writers that stream a file leave when they never learned its
            // length: the data then runs to the end of the file.
            if (declared != 0xFFFFFFFFu && declared > available) {
                // Example: a data chunk declaring 16000 bytes with 9956 after its header is
                // refused with both numbers in the text.
                throw AudioError(name + ": truncated: its data chunk declares " +
                                 std::to_string(declared) + " bytes, the file holds " +
                                 std::to_string(available) + " of them");
            }
            // Copies the data chunk and every byte after it, so nothing that follows it is ever
            // parsed here.
            kept.insert(kept.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
            break;
        }
        // A chunk of odd size is followed by one pad byte: declared 7 skips 8 bytes, declared 8
        // skips 8.
        const std::size_t skip = std::size_t{declared} + (declared & 1u);
        // A chunk that claims more than the file holds ends the scan; kept then has no data chunk
        // and sf_open_virtual refuses it.
        if (skip > available) break;  // libsndfile reports the missing data chunk
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 ||
            std::memcmp(bytes.data() + at, "fact", 4) == 0) {
            const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
            // Copies the chunk header, its data and its pad byte, so later chunks stay aligned.
            kept.insert(kept.end(), from, from + static_cast<std::ptrdiff_t>(8 + skip));
        }
        // Moves to the next chunk header; unknown chunks are skipped without being copied.
        at += 8 + skip;
    }
    // The RIFF size of what is kept (at most kMaxFileBytes).
    const auto riffSize = static_cast<uint32_t>(kept.size() - 8);
    // Writes riffSize little-endian into bytes 4 to 7, which libsndfile reads as the length of the
    // file.
    for (std::size_t k = 0; k < 4; ++k) kept[4 + k] = static_cast<uint8_t>(riffSize >> (8 * k));
    return kept;
}

// libsndfile keeps a pointer to `file` as its user data, so the MemoryFile must outlive the
// returned handle.
Sndfile openMemory(MemoryFile& file, int mode, SF_INFO& info, SF_VIRTUAL_IO& io) {
    return Sndfile(sf_open_virtual(&io, mode, &info, &file));
}

// A headerless raw file of the line's law, so the output holds nothing but codes, one byte per
// sample; a failed write throws with libsndfile's text.
std::vector<uint8_t> encodePcm(std::span<const int16_t> samples, tal::g711::Law law) {
    std::vector<uint8_t> codes;
    codes.reserve(samples.size());
    MemoryFile file;
    file.output = &codes;
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | subformatOf(law);
    Sndfile coder = openMemory(file, SFM_WRITE, info, io);
    if (!coder) throw AudioError(std::string("G.711 coder: ") + sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(samples.size());
    if (count > 0 && sf_write_short(coder.get(), samples.data(), count) != count) {
        throw AudioError(std::string("G.711 coder: ") + sf_strerror(coder.get()));
    }
    // Closes the coder before the vector is returned, so everything libsndfile buffered has
    // reached codes.
    coder.reset();
    return codes;
}

// One sample per code byte. Empty input returns an empty vector without opening a coder; a short
// read throws.
std::vector<int16_t> decodeLine(std::span<const uint8_t> codes, tal::g711::Law law) {
    std::vector<int16_t> samples(codes.size());
    if (codes.empty()) return samples;
    MemoryFile file;
    file.input = codes;
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_RAW | subformatOf(law);
    Sndfile coder = openMemory(file, SFM_READ, info, io);
    if (!coder) throw AudioError(std::string("G.711 decoder: ") + sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(samples.size());
    if (sf_read_short(coder.get(), samples.data(), count) != count) {
        throw AudioError(std::string("G.711 decoder: ") + sf_strerror(coder.get()));
    }
    return samples;
}

}  // namespace

// "?" for a value outside the three enumerators.
const char* toString(Encoding encoding) {
    switch (encoding) {
        case Encoding::Pcm16:
            return "16-bit PCM";
        case Encoding::ALaw:
            return "A-law";
        case Encoding::MuLaw:
            return "µ-law";
    }
    return "?";
}

const char* toString(tal::g711::Law law) {
    return law == tal::g711::Law::ALaw ? "A-law" : "µ-law";
}

// Refuses empty and oversized input before parsing; kMaxFileBytes >> 20 is the limit in MiB, 16
// for the header's value.
Clip readBytes(std::span<const uint8_t> bytes, const std::string& name) {
    if (bytes.empty()) throw AudioError(name + ": the file is empty");
    if (bytes.size() > kMaxFileBytes) {
        throw AudioError(name + ": larger than " + std::to_string(kMaxFileBytes >> 20) +
                         " MiB; use a shorter recording");
    }
    // libsndfile only ever sees this copy; it is declared before `sound`, so it outlives the
    // handle that reads from it.
    const std::vector<uint8_t> essential = essentialChunks(bytes, name);

    MemoryFile file;
    file.input = essential;
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    Sndfile sound = openMemory(file, SFM_READ, info, io);
    if (!sound) {
        throw AudioError(name + ": not a WAV file that can be read (" + sf_strerror(nullptr) + ")");
    }
    // Splits libsndfile's format into the container type and the sample encoding, checked in that
    // order so the error names the first thing wrong.
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        throw AudioError(name + ": not a WAV file");
    }
    if (info.samplerate != kSampleRate) {
        throw AudioError(name + ": " + std::to_string(info.samplerate) +
                         " Hz; the file must be 8000 Hz");
    }
    if (info.channels != 1) {
        throw AudioError(name + ": " + std::to_string(info.channels) +
                         " channels; the file must be mono (one channel)");
    }
    Clip clip;
    // Only 16-bit PCM, A-law and µ-law are kept; every other subformat is refused with its name.
    switch (subformat) {
        case SF_FORMAT_PCM_16:
            clip.encoding = Encoding::Pcm16;
            break;
        case SF_FORMAT_ALAW:
            clip.encoding = Encoding::ALaw;
            break;
        case SF_FORMAT_ULAW:
            clip.encoding = Encoding::MuLaw;
            break;
        default:
            throw AudioError(name + ": encoded as " + subformatName(subformat) +
                             "; the file must be 16-bit PCM, A-law or µ-law");
    }
    if (info.frames <= 0) throw AudioError(name + ": the file holds no audio");
    // The file's size bounds the frames: at least one byte per frame in every accepted encoding.
    const auto frames = static_cast<std::size_t>(info.frames);
    // Checked before the resize below allocates: a 1000-byte file whose header claims 5000 frames
    // is refused here.
    if (frames > bytes.size()) throw AudioError(name + ": more frames than the file can hold");

    sf_count_t read = 0;
    // PCM is read as samples; A-law and µ-law are read raw, so the clip keeps the file's own codes
    // (one byte per mono frame) and its law.
    if (clip.encoding == Encoding::Pcm16) {
        clip.pcm.resize(frames);
        read = sf_read_short(sound.get(), clip.pcm.data(), info.frames);
    } else {
        clip.codes.resize(frames);
        read = sf_read_raw(sound.get(), clip.codes.data(), info.frames);
    }
    // A short read, for instance from a data chunk whose declared size ran to the end of the file,
    // is refused with both counts.
    if (read != info.frames) {
        throw AudioError(name + ": could read " + std::to_string(read) + " of its " +
                         std::to_string(info.frames) + " frames (" + sf_strerror(sound.get()) +
                         ")");
    }
    return clip;
}

Clip readFile(const std::string& path) {
    std::error_code ec;
    // The error_code form keeps a failed status query from throwing; fopen below then reports what
    // is wrong.
    if (std::filesystem::is_directory(path, ec)) throw AudioError(path + ": is a directory");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
    if (!in) throw AudioError(path + ": cannot open: " + std::strerror(errno));
    // One byte past the limit is enough to tell that the file is too large.
    std::vector<uint8_t> bytes(kMaxFileBytes + 1);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in.get());
    if (std::ferror(in.get()) != 0) {
        throw AudioError(path + ": cannot read: " + std::strerror(errno));
    }
    // Shrinks the buffer to what was read, so readBytes sees the file's own size.
    bytes.resize(got);
    return readBytes(bytes, path);
}

// PCM is coded into the line's law; stored codes are converted from the law they were stored in.
// An encoding outside the enumerators gives no bytes.
std::vector<uint8_t> toLine(const Clip& clip, tal::g711::Law law) {
    switch (clip.encoding) {
        case Encoding::Pcm16:
            return encodePcm(clip.pcm, law);
        case Encoding::ALaw:
            return tal::g711::converted(tal::g711::Law::ALaw, law, clip.codes);
        case Encoding::MuLaw:
            return tal::g711::converted(tal::g711::Law::MuLaw, law, clip.codes);
    }
    return {};
}

void writeLineWav(const std::string& path, tal::g711::Law law, std::span<const uint8_t> bytes,
                  Storage storage) {
    const std::filesystem::path target(path);
    std::error_code ec;
    // A bare file name has no parent path, so nothing is created for it.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) {
            throw AudioError(path + ": cannot create its directory: " + ec.message());
        }
    }
    // Decode first, so that a failure leaves no half-written file behind.
    std::vector<int16_t> samples;
    // Decoding runs before sf_open creates the file, so a decoder failure throws with no file on
    // disk.
    if (storage == Storage::Pcm16) samples = decodeLine(bytes, law);

    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format =
        SF_FORMAT_WAV | (storage == Storage::LineCodes ? subformatOf(law) : SF_FORMAT_PCM_16);
    Sndfile sound(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!sound) throw AudioError(path + ": cannot write: " + sf_strerror(nullptr));
    bool written = true;
    if (storage == Storage::LineCodes) {
        const auto count = static_cast<sf_count_t>(bytes.size());
        // An empty input writes no samples and still leaves a valid, empty WAV file.
        written = count == 0 || sf_write_raw(sound.get(), bytes.data(), count) == count;
    } else {
        const auto count = static_cast<sf_count_t>(samples.size());
        written = count == 0 || sf_write_short(sound.get(), samples.data(), count) == count;
    }
    // libsndfile's error text is taken while the handle is still open.
    const std::string error = written ? "" : sf_strerror(sound.get());
    // release hands the handle to sf_close here, so the unique_ptr does not close it a second
    // time, and the close result is checked.
    const int closed = sf_close(sound.release());
    if (!written || closed != 0) {
        // Names the write error when writing failed, otherwise the close error.
        throw AudioError(path + ": cannot write: " + (written ? sf_error_number(closed) : error));
    }
}

// The output vector serves as a seekable file, so libsndfile can go back and rewrite header bytes;
// reset closes the writer before the bytes are returned.
std::vector<uint8_t> pcmWav(std::span<const int16_t> samples) {
    std::vector<uint8_t> bytes;
    MemoryFile file;
    file.output = &bytes;
    SF_VIRTUAL_IO io = memoryIo();
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    Sndfile sound = openMemory(file, SFM_WRITE, info, io);
    if (!sound) throw AudioError(std::string("WAV writer: ") + sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(samples.size());
    if (count > 0 && sf_write_short(sound.get(), samples.data(), count) != count) {
        throw AudioError(std::string("WAV writer: ") + sf_strerror(sound.get()));
    }
    sound.reset();
    return bytes;
}

}  // namespace sim::audio
