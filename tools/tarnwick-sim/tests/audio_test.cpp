// Audio files of the simulated host: what is accepted, what is refused and why, the bytes a line
// carries, the received file, and the shipped prompt.
#include "Audio.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "G711.h"
#include "Prompt.h"
#include "StoreTestSupport.h"

namespace sim::audio {
namespace {

using tal::g711::Law;
using tarnwick::testing::TempDir;
using tarnwick::testing::writeFile;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A sound file written by libsndfile with any format, as bytes.
std::vector<uint8_t> soundFile(int format, int rate, int channels, std::size_t frames) {
    TempDir dir;
    const std::string path = dir.file("f");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) return {};
    std::vector<short> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i * 97);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return bytesOf(tarnwick::testing::readFile(path));
}

std::vector<int16_t> ramp(std::size_t n) {
    std::vector<int16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(i * 131 - 20000);
    return samples;
}

void setLittleEndian32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// The offset of the data chunk's size field in a WAV file written by libsndfile.
std::size_t dataSizeField(const std::vector<uint8_t>& wav) {
    const std::string text(wav.begin(), wav.end());
    const std::size_t at = text.find("data");
    EXPECT_NE(at, std::string::npos);
    return at + 4;
}

TEST(AudioRead, TheThreeEncodingsAreRead) {
    struct Case {
        int subformat;
        Encoding encoding;
    };
    for (const Case c :
         {Case{SF_FORMAT_PCM_16, Encoding::Pcm16}, Case{SF_FORMAT_ALAW, Encoding::ALaw},
          Case{SF_FORMAT_ULAW, Encoding::MuLaw}}) {
        const Clip clip = readBytes(soundFile(SF_FORMAT_WAV | c.subformat, 8000, 1, 800), "f.wav");
        EXPECT_EQ(clip.encoding, c.encoding) << toString(c.encoding);
        EXPECT_EQ(clip.frames(), 800u);
        EXPECT_DOUBLE_EQ(clip.seconds(), 0.1);
    }
    // The samples themselves, not only their number.
    const std::vector<int16_t> samples = ramp(333);
    const Clip pcm = readBytes(pcmWav(samples), "ramp.wav");
    EXPECT_EQ(pcm.pcm, samples);
}

TEST(AudioRead, UnusableFilesAreRefusedWithTheReason) {
    std::vector<uint8_t> truncated = pcmWav(ramp(1600));  // 3200 bytes of data
    truncated.resize(truncated.size() - 2200);
    std::vector<uint8_t> oddChunkFirst = pcmWav(ramp(10));
    // A chunk size that runs past the end before any data chunk.
    setLittleEndian32(oddChunkFirst, 16, 0x7FFFFFF0u);
    std::vector<uint8_t> headerOnly = pcmWav(ramp(10));
    headerOnly.resize(30);
    std::vector<uint8_t> noFrames = pcmWav({});
    // After the format chunk, a tag list whose size runs past the end of the file, which sent
    // libsndfile round in a loop (found by fuzzing).
    std::vector<uint8_t> listPastTheEnd = soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 0);
    listPastTheEnd.resize(36);
    setLittleEndian32(listPastTheEnd, 4, 80);
    const std::string list = "LIST" + std::string(48, '\xff') + "\xef" + std::string(55, '\xff') +
                             std::string("\x10\0\0\x24\0\x3bRIFFL\0\0\0", 14);
    listPastTheEnd.insert(listPastTheEnd.end(), list.begin(), list.end());

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"empty", {}, "f.wav: the file is empty"},
        {"text", bytesOf("hello, this is not audio at all"),
         "f.wav: not a WAV file (it does not start with a RIFF WAVE header)"},
        {"another container", soundFile(SF_FORMAT_AU | SF_FORMAT_PCM_16, 8000, 1, 100),
         "f.wav: not a WAV file (it does not start with a RIFF WAVE header)"},
        {"truncated data", truncated,
         "f.wav: truncated: its data chunk declares 3200 bytes, the file holds 1000 of them"},
        {"truncated header", headerOnly, "f.wav: not a WAV file that can be read ("},
        {"chunk past the end", oddChunkFirst, "f.wav: not a WAV file that can be read ("},
        {"tag list past the end", listPastTheEnd, "f.wav: not a WAV file that can be read ("},
        {"44.1 kHz", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 100),
         "f.wav: 44100 Hz; the file must be 8000 Hz"},
        {"stereo", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, 100),
         "f.wav: 2 channels; the file must be mono (one channel)"},
        {"8-bit", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 1, 100),
         "f.wav: encoded as 8-bit PCM; the file must be 16-bit PCM, A-law or µ-law"},
        {"float", soundFile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1, 100),
         "f.wav: encoded as 32-bit float; the file must be 16-bit PCM, A-law or µ-law"},
        {"no audio", noFrames, "f.wav: the file holds no audio"},
    };
    for (const Case& c : cases) {
        try {
            readBytes(c.bytes, "f.wav");
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const AudioError& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << c.what;
        }
    }
}

TEST(AudioRead, ChunksTheReaderDoesNotUseAreSkipped) {
    // A tag list (with a list inside that claims more than it holds) and an unknown chunk of odd
    // size between the format and the data.
    const std::vector<uint8_t> plain = pcmWav(ramp(400));
    std::vector<uint8_t> tagged(plain.begin(), plain.begin() + 36);
    const std::string extra = std::string("LIST\x0c\0\0\0INFOISFT\xf0\xff\xff\xff", 20) +
                              std::string("junk\x03\0\0\0abc\0", 12);
    tagged.insert(tagged.end(), extra.begin(), extra.end());
    tagged.insert(tagged.end(), plain.begin() + 36, plain.end());
    setLittleEndian32(tagged, 4, static_cast<uint32_t>(tagged.size() - 8));
    EXPECT_EQ(readBytes(tagged, "tagged.wav").pcm, ramp(400));
}

TEST(AudioRead, ADataChunkOfUnknownLengthRunsToTheEnd) {
    // Writers that stream leave 0xFFFFFFFF in the size they never learned.
    std::vector<uint8_t> wav = pcmWav(ramp(400));
    setLittleEndian32(wav, dataSizeField(wav), 0xFFFFFFFFu);
    EXPECT_EQ(readBytes(wav, "streamed.wav").pcm, ramp(400));
    // A size of 0 is taken at its word.
    setLittleEndian32(wav, dataSizeField(wav), 0);
    EXPECT_THROW(readBytes(wav, "empty.wav"), AudioError);
}

TEST(AudioRead, FilesThatCannotBeReadAreNamed) {
    TempDir dir;
    const auto message = [](const std::string& path) {
        try {
            readFile(path);
        } catch (const AudioError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message(dir.file("missing.wav")),
              dir.file("missing.wav") + ": cannot open: No such file or directory");
    EXPECT_EQ(message(dir.path()), dir.path() + ": is a directory");

    const std::string big = dir.file("big.wav");
    writeFile(big, std::string(kMaxFileBytes + 1, 'x'));
    EXPECT_EQ(message(big), big + ": larger than 16 MiB; use a shorter recording");

    const std::string good = dir.file("good.wav");
    const std::vector<uint8_t> wav = pcmWav(ramp(80));
    writeFile(good, std::string(wav.begin(), wav.end()));
    EXPECT_EQ(readFile(good).pcm, ramp(80));
}

// libsndfile's G.711 coder and the board's tables must agree, or a prompt encoded here would not
// sound on the line as it sounds in the file.
TEST(AudioLine, TheCoderAgreesWithTheBoardsG711Tables) {
    for (const Law law : {Law::ALaw, Law::MuLaw}) {
        Clip clip;
        for (int code = 0; code < 256; ++code) {
            const auto c = static_cast<uint8_t>(code);
            clip.pcm.push_back(law == Law::ALaw ? tal::g711::alawToLinear(c)
                                                : tal::g711::ulawToLinear(c));
        }
        const std::vector<uint8_t> encoded = toLine(clip, law);
        ASSERT_EQ(encoded.size(), 256u);
        for (int code = 0; code < 256; ++code) {
            // µ-law has two zeros (0x7F and 0xFF); both decode to 0, which encodes as 0xFF.
            const int expected = (law == Law::MuLaw && code == 0x7F) ? 0xFF : code;
            EXPECT_EQ(encoded[code], expected) << toString(law) << " code " << code;
        }
    }
}

TEST(AudioLine, EachEncodingBecomesTheLinesBytes) {
    const std::vector<int16_t> samples = ramp(500);
    Clip pcm;
    pcm.pcm = samples;
    Clip alaw;
    alaw.encoding = Encoding::ALaw;
    alaw.codes = toLine(pcm, Law::ALaw);
    Clip ulaw;
    ulaw.encoding = Encoding::MuLaw;
    ulaw.codes = toLine(pcm, Law::MuLaw);
    ASSERT_EQ(alaw.codes.size(), samples.size());
    ASSERT_EQ(ulaw.codes.size(), samples.size());

    struct Case {
        const Clip* clip;
        Law line;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {&alaw, Law::ALaw, alaw.codes},  // the line's own law: unchanged
        {&ulaw, Law::MuLaw, ulaw.codes},
        {&alaw, Law::MuLaw, tal::g711::converted(Law::ALaw, Law::MuLaw, alaw.codes)},
        {&ulaw, Law::ALaw, tal::g711::converted(Law::MuLaw, Law::ALaw, ulaw.codes)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toLine(*c.clip, c.line), c.expected)
            << toString(c.clip->encoding) << " on " << toString(c.line);
    }
    // Encoded PCM decodes close to the samples (G.711 keeps about 12 bits of a 16-bit sample).
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int back = tal::g711::alawToLinear(alaw.codes[i]);
        EXPECT_LE(std::abs(back - samples[i]), 1024) << i;
    }
}

TEST(AudioWrite, TheReceivedFileHoldsTheLinesBytes) {
    TempDir dir;
    std::vector<uint8_t> codes;
    for (int i = 0; i < 1000; ++i) codes.push_back(static_cast<uint8_t>(i * 7));
    for (const Law law : {Law::ALaw, Law::MuLaw}) {
        const std::string path = dir.file(std::string("sub/dir/") + toString(law) + ".wav");
        writeLineWav(path, law, codes, Storage::LineCodes);
        const Clip back = readFile(path);
        EXPECT_EQ(back.encoding, law == Law::ALaw ? Encoding::ALaw : Encoding::MuLaw);
        EXPECT_EQ(back.codes, codes) << toString(law);

        const std::string pcmPath = dir.file(std::string("pcm-") + toString(law) + ".wav");
        writeLineWav(pcmPath, law, codes, Storage::Pcm16);
        const Clip decoded = readFile(pcmPath);
        ASSERT_EQ(decoded.encoding, Encoding::Pcm16);
        ASSERT_EQ(decoded.pcm.size(), codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const int16_t expected = law == Law::ALaw ? tal::g711::alawToLinear(codes[i])
                                                      : tal::g711::ulawToLinear(codes[i]);
            ASSERT_EQ(decoded.pcm[i], expected) << toString(law) << " byte " << i;
        }
        // Written as PCM and read back, the line's bytes come back (µ-law's second zero, 0x7F,
        // as the first, 0xFF).
        std::vector<uint8_t> expected = codes;
        if (law == Law::MuLaw)
            std::replace(expected.begin(), expected.end(), uint8_t{0x7F}, uint8_t{0xFF});
        EXPECT_EQ(toLine(decoded, law), expected) << toString(law);
    }
}

TEST(AudioWrite, APathThatCannotBeWrittenIsNamed) {
    TempDir dir;
    const std::string blocker = dir.file("file");
    writeFile(blocker, "x");
    const std::string path = blocker + "/received.wav";  // a directory that is a file
    try {
        writeLineWav(path, Law::MuLaw, std::vector<uint8_t>(10, 0xFF), Storage::LineCodes);
        ADD_FAILURE() << "written";
    } catch (const AudioError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(path + ": cannot ", 0), 0u) << error.what();
    }
}

TEST(AudioPrompt, TheShippedPromptIsWhatTheGeneratorMakes) {
    const Clip shipped = readFile(TARNWICK_SIM_PROMPT);
    ASSERT_EQ(shipped.encoding, Encoding::Pcm16);
    const std::vector<int16_t> made = chimeSamples();
    ASSERT_EQ(shipped.pcm.size(), made.size());
    // Up to the last bit of the platform's sin.
    for (std::size_t i = 0; i < made.size(); ++i) {
        ASSERT_LE(std::abs(shipped.pcm[i] - made[i]), 1) << "sample " << i;
    }
    EXPECT_LT(std::filesystem::file_size(TARNWICK_SIM_PROMPT), 300u * 1024u);
}

}  // namespace
}  // namespace sim::audio
