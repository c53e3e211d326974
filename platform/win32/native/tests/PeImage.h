// Reads what a Windows module file says about its linking: the names in its export table and the
// DLLs it imports from. Works on the file's bytes (any platform), checking every offset against
// the file's size: a malformed file gives `ok` false, never a read past the buffer.
#ifndef TARNWICK_WIN32_NATIVE_TESTS_PEIMAGE_H
#define TARNWICK_WIN32_NATIVE_TESTS_PEIMAGE_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace pe {

// Filled in as `Read` goes, so when `ok` is false the fields may still hold what was read before
// the failure: `machine` can be set while the names are left empty or part-filled.
struct Image {
    bool ok = false;
    uint16_t machine = 0;                // 0x14c for 32-bit x86
    uint32_t exportedFunctions = 0;      // entries of the export address table
    std::set<std::string> exportNames;   // names of the export name table
    std::set<std::string> importedDlls;  // as written in the import table
};

namespace detail {

// Owns the whole file's bytes; `Read` and `Name` each check their range with `Has` first, so a bad
// offset gives false instead of a read past the buffer.
class Reader {
  public:
    explicit Reader(std::vector<char> bytes) : m_bytes(std::move(bytes)) {}

    bool Has(uint64_t offset, uint64_t size) const {
        // Checking `offset` first keeps the subtraction from wrapping, and no `offset + size` sum
        // can overflow. For a 100-byte file, (96, 4) passes and (96, 8) fails.
        return offset <= m_bytes.size() && size <= m_bytes.size() - offset;
    }
    template <typename T>
    bool Read(uint64_t offset, T& out) const {
        if (!Has(offset, sizeof(T))) return false;
        // `memcpy` is used rather than a pointer cast because file offsets need not be aligned for
        // `T`.
        std::memcpy(&out, m_bytes.data() + static_cast<std::size_t>(offset), sizeof(T));
        return true;
    }
    // A NUL-terminated name at offset; false when it runs past the file.
    bool Name(uint64_t offset, std::string& out) const {
        if (!Has(offset, 1)) return false;
        const auto at = static_cast<std::size_t>(offset);
        const char* begin = m_bytes.data() + at;
        // The search is limited to the bytes left in the file, so a name with no NUL before the
        // end gives false.
        const void* end = std::memchr(begin, '\0', m_bytes.size() - at);
        if (end == nullptr) return false;
        out.assign(begin, static_cast<const char*>(end));
        return true;
    }

  private:
    std::vector<char> m_bytes;
};

struct Section {
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

// Turns an address in the loaded image into a file offset through the first section whose span
// holds it. The span is the larger of the virtual and raw sizes. Example: a section at 0x1000 with
// raw data at 0x400 maps 0x1010 to 0x410. The result may point past the file; the `Reader` checks
// catch that later.
inline bool FileOffset(const std::vector<Section>& sections, uint32_t rva, uint64_t& out) {
    for (const Section& s : sections) {
        const uint32_t size = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        // `rva >= virtualAddress` is tested first, so the subtraction cannot wrap.
        if (rva >= s.virtualAddress && rva - s.virtualAddress < size) {
            out = static_cast<uint64_t>(s.rawOffset) + (rva - s.virtualAddress);
            return true;
        }
    }
    return false;
}

}  // namespace detail

inline Image Read(const std::string& path) {
    Image image;
    std::ifstream in(path, std::ios::binary);
    if (!in) return image;
    detail::Reader file(
        std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));

    uint16_t mz = 0;
    uint32_t peOffset = 0;
    uint32_t signature = 0;
    // The "MZ" word is at 0, the offset of the PE header is at 0x3c, and the header starts with
    // "PE\0\0".
    if (!file.Read(0, mz) || mz != 0x5a4d || !file.Read(0x3c, peOffset) ||
        !file.Read(peOffset, signature) || signature != 0x00004550) {
        return image;
    }
    // The COFF header follows the 4-byte signature: machine at +0, section count at +2,
    // optional-header size at +16, and the optional header (its magic first) at +20. Widening
    // before the addition keeps a large `peOffset` from wrapping.
    const uint64_t coff = uint64_t{peOffset} + 4;
    uint16_t sectionCount = 0;
    uint16_t optionalSize = 0;
    uint16_t magic = 0;
    if (!file.Read(coff, image.machine) || !file.Read(coff + 2, sectionCount) ||
        !file.Read(coff + 16, optionalSize) || !file.Read(coff + 20, magic) || magic != 0x10b) {
        return image;  // only 32-bit images (PE32)
    }
    const uint64_t optional = coff + 20;
    uint32_t directoryCount = 0;
    uint32_t exportRva = 0;
    uint32_t importRva = 0;
    // Data-directory entries are 8 bytes from optional+96: entry 0 (exports) at 96 and entry 1
    // (imports) at 104. Fewer than 2 entries means there is no import slot.
    if (!file.Read(optional + 92, directoryCount) || directoryCount < 2 ||
        !file.Read(optional + 96, exportRva) || !file.Read(optional + 104, importRva)) {
        return image;
    }
    std::vector<detail::Section> sections(sectionCount);
    // Section headers are 40 bytes each and follow the optional header at its declared size, not
    // at a fixed offset.
    const uint64_t table = optional + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = table + uint64_t{i} * 40;
        if (!file.Read(at + 8, sections[i].virtualSize) ||
            !file.Read(at + 12, sections[i].virtualAddress) ||
            !file.Read(at + 16, sections[i].rawSize) ||
            !file.Read(at + 20, sections[i].rawOffset)) {
            return image;
        }
    }

    uint64_t at = 0;
    if (exportRva != 0) {
        uint32_t nameCount = 0;
        uint32_t namesRva = 0;
        uint64_t names = 0;
        // The export directory holds the function count at +20, the name count at +24 and the
        // address of the name-pointer table at +32.
        if (!detail::FileOffset(sections, exportRva, at) ||
            !file.Read(at + 20, image.exportedFunctions) || !file.Read(at + 24, nameCount) ||
            !file.Read(at + 32, namesRva) || !detail::FileOffset(sections, namesRva, names)) {
            return image;
        }
        for (uint32_t i = 0; i < nameCount; ++i) {
            uint32_t nameRva = 0;
            uint64_t name = 0;
            std::string text;
            // The name-pointer table holds 4-byte addresses, one per name.
            if (!file.Read(names + uint64_t{i} * 4, nameRva) ||
                !detail::FileOffset(sections, nameRva, name) || !file.Name(name, text)) {
                return image;
            }
            image.exportNames.insert(text);
        }
    }
    if (importRva != 0) {
        if (!detail::FileOffset(sections, importRva, at)) return image;
        // Import descriptors of 20 bytes each, ended by one of zeros.
        for (;; at += 20) {
            uint32_t lookup = 0;
            uint32_t nameRva = 0;
            // Only the lookup address (+0) and the name address (+12) are read. The end is the
            // first descriptor where both are zero.
            if (!file.Read(at, lookup) || !file.Read(at + 12, nameRva)) return image;
            if (lookup == 0 && nameRva == 0) break;
            uint64_t name = 0;
            std::string text;
            if (!detail::FileOffset(sections, nameRva, name) || !file.Name(name, text)) {
                return image;
            }
            image.importedDlls.insert(text);
        }
    }
    // Set only once every part has been read without a failed check.
    image.ok = true;
    return image;
}

}  // namespace pe

#endif
