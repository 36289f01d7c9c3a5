/*
 * Reads the headers of ELF and PE files into one list of sections, and finds the file offset from
 * which the loader takes a section's bytes. open_executable tells the formats apart by their first
 * bytes and hands over to read_elf_sections or read_pe_sections. File contents are fetched through
 * read_file_bytes, which holds each range against the size recorded at opening; the little-endian
 * readers check nothing, so enough bytes must be fetched first. PE sections are checked against
 * the loader's rules while opening, whereas ELF sections are matched with their segments later, in
 * loaded_section_bytes. After a successful open the caller ends with close_executable.
 */
#include "tools/qd_release/executable_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/qd_release/file_io.h"

// More sections than any linker makes for our files; the table is read whole.
static constexpr uint64_t MAX_SECTIONS = 4096;
// The ELF section name table is read whole too.
static constexpr uint64_t MAX_NAME_TABLE_BYTES = 1 << 20;

static constexpr size_t ELF64_HEADER_BYTES = 64;
static constexpr size_t ELF64_SECTION_HEADER_BYTES = 64;
static constexpr size_t ELF64_PROGRAM_HEADER_BYTES = 56;
static constexpr uint32_t ELF_PT_LOAD = 1;
static constexpr uint32_t ELF_PF_W = 0x2;
// A program header count of this value is a marker, not a number: the real count is then stored in
// the first section header.
static constexpr uint16_t ELF_PN_XNUM = 0xFFFF;
// A section of this type, such as .bss, takes up memory but no bytes in the file.
static constexpr uint32_t ELF_SHT_NOBITS = 8;
static constexpr uint64_t ELF_SHF_WRITE = 0x1;
static constexpr uint64_t ELF_SHF_ALLOC = 0x2;
static constexpr uint16_t ELF_SHN_XINDEX = 0xFFFF;

// The last four bytes of this header, at 0x3C, hold the offset of the PE signature.
static constexpr size_t PE_DOS_HEADER_BYTES = 64;
static constexpr size_t PE_COFF_HEADER_BYTES = 24; // "PE\0\0" and the file header
static constexpr size_t PE_SECTION_HEADER_BYTES = 40;
static constexpr uint32_t PE_SCN_MEM_WRITE = 0x80000000u;
// The optional header's fields read here lie at the same offsets in PE32 and PE32+.
static constexpr size_t PE_OPTIONAL_FIELDS_BYTES = 64;
// The loader's bounds on the file alignment, unless it equals a section
// alignment below the page size.
static constexpr uint32_t PE_MIN_FILE_ALIGNMENT = 0x200;
static constexpr uint32_t PE_MAX_FILE_ALIGNMENT = 0x10000;
static constexpr uint32_t PE_PAGE_BYTES = 0x1000;
// Offsets in the optional header (PE Format): CheckSum, and the data
// directories (8 bytes each, their count in the 4 bytes before them), of
// which the Certificate Table is the fifth.
static constexpr size_t PE_CHECKSUM_AT = 64;
static constexpr size_t PE32_DIRECTORIES_AT = 96;
// PE32+ widens the four stack and heap sizes from 4 to 8 bytes each, which moves the directories
// 16 bytes on, from 96 to 112.
static constexpr size_t PE32_PLUS_DIRECTORIES_AT = 112;
static constexpr size_t PE_CERTIFICATE_DIRECTORY = 4;

// The caller must make sure that at + 1 lies inside b. The bytes 64 86 give 0x8664.
uint16_t le16_at(const std::string& b, size_t at)
{
    // Without the casts to uint8_t, a byte of 0x80 or more would be negative where char is signed,
    // and its sign bits would spill over the other byte.
    return (uint16_t)((uint8_t)b[at] | (uint8_t)b[at + 1] << 8);
}

uint32_t le32_at(const std::string& b, size_t at)
{
    // The upper half is widened before the shift: a uint16_t promotes to int, and shifting 0x8000
    // by 16 would overflow it.
    return (uint32_t)le16_at(b, at) | (uint32_t)le16_at(b, at + 2) << 16;
}

static uint64_t le64_at(const std::string& b, size_t at)
{
    return (uint64_t)le32_at(b, at) | (uint64_t)le32_at(b, at + 4) << 32;
}

bool read_file_bytes(const ExecutableFile& file, uint64_t offset, uint64_t length,
                     std::string* bytes, Failure* failure)
{
    // Subtracting from the size avoids a sum that can wrap. In a file of 100 bytes, offset 90 with
    // length 2^64 - 10 would add up to 80 and pass; here the length is compared with the 10 bytes
    // left and refused.
    if (offset > file.size || length > file.size - offset)
        return failed(failure, "it ends at byte " + std::to_string(file.size) + ", before the " +
                                   std::to_string(length) + " bytes at offset " +
                                   std::to_string(offset) +
                                   " that its headers promise (a truncated file?)");
    // Allocated only after the range check, so a length claimed by a header cannot ask for more
    // memory than the file has bytes.
    bytes->assign((size_t)length, '\0');
    size_t done = 0;
    // A read may return fewer bytes than asked for, so each pass goes on from where the last one
    // ended. Zero bytes before length is reached means that the file is now shorter than the size
    // recorded at opening.
    while (done < length) {
        long long got = host_read_at(file.fd, offset + done, &(*bytes)[done], (size_t)length - done);
        if (got <= 0)
            return failed(failure, got < 0 ? "cannot read it: " + host_error_text()
                                           : "it shrank while being read");
        done += (size_t)got;
    }
    return true;
}

// The two formats number machines differently: x86-64 is 62 in ELF and 0x8664 in PE. An unknown
// number is named, not refused, since the result serves only as description.
static std::string machine_name(uint32_t machine, bool pe)
{
    if ((pe && machine == 0x8664) || (!pe && machine == 62))
        return "x86-64";
    if ((pe && machine == 0xAA64) || (!pe && machine == 183))
        return "AArch64";
    if (pe && machine == 0x14C)
        return "x86";
    return "machine " + std::to_string(machine);
}

static bool section_count_within_limit(uint64_t count, Failure* failure)
{
    return count <= MAX_SECTIONS || failed(failure, "it has " + std::to_string(count) +
                                                        " sections, more than " +
                                                        std::to_string(MAX_SECTIONS));
}

// ---- ELF -----------------------------------------------------------------------

// The PT_LOAD entries of the program header table: what the loader maps.
static bool read_elf_segments(ExecutableFile* file, const std::string& header, Failure* failure)
{
    uint64_t table_offset = le64_at(header, 0x20);
    uint16_t entry_size = le16_at(header, 0x36);
    uint16_t count = le16_at(header, 0x38);
    // Without program headers the segment list stays empty, and loaded_section_bytes later refuses
    // any section of the file.
    if (count == 0)
        return true;
    if (count == ELF_PN_XNUM)
        return failed(failure,
                      "it numbers its program headers the extended way (more than 65534 of them), "
                      "which this reader does not follow");
    // The table is walked in steps of 56 bytes, so another entry size would make later entries be
    // read from the wrong places.
    if (entry_size != ELF64_PROGRAM_HEADER_BYTES)
        return failed(failure,
                      "its program headers are " + std::to_string(entry_size) + " bytes, not 56");
    std::string table;
    if (!read_file_bytes(*file, table_offset, (uint64_t)count * ELF64_PROGRAM_HEADER_BYTES,
                         &table, failure))
        return false;
    for (size_t i = 0; i < count; i++) {
        size_t at = i * ELF64_PROGRAM_HEADER_BYTES;
        if (le32_at(table, at) != ELF_PT_LOAD)
            continue;
        LoadedSegment segment;
        segment.writable = (le32_at(table, at + 4) & ELF_PF_W) != 0;
        segment.file_offset = le64_at(table, at + 8);
        segment.virtual_address = le64_at(table, at + 16);
        // This is the size in the file, not in memory. Memory beyond it is filled with zeros, so a
        // section there does not get its bytes from the file.
        segment.file_size = le64_at(table, at + 32);
        file->segments.push_back(segment);
    }
    return true;
}

static bool read_elf_sections(ExecutableFile* file, const std::string& header, Failure* failure)
{
    // Class and byte order are settled first, because the offsets used below hold only for the
    // 64-bit header and the readers only for little-endian values.
    if ((uint8_t)header[4] != 2)
        return failed(failure, "it is a 32-bit ELF file; the deliverables are 64-bit");
    if ((uint8_t)header[5] != 1)
        return failed(failure, "it is a big-endian ELF file; the deliverables are little-endian");
    file->format = ExecutableFormat::elf;
    file->format_name = "ELF 64-bit " + machine_name(le16_at(header, 18), false);

    uint64_t table_offset = le64_at(header, 0x28);
    uint16_t entry_size = le16_at(header, 0x3A);
    uint64_t count = le16_at(header, 0x3C);
    uint32_t name_index = le16_at(header, 0x3E);
    if (table_offset == 0)
        return failed(failure, "it has no section table");
    if (entry_size != ELF64_SECTION_HEADER_BYTES)
        return failed(failure,
                      "its section headers are " + std::to_string(entry_size) + " bytes, not 64");
    // Extended numbering: the count and the name table's index overflowed
    // into the first section header.
    if (count == 0 || name_index == ELF_SHN_XINDEX) {
        std::string first;
        if (!read_file_bytes(*file, table_offset, ELF64_SECTION_HEADER_BYTES, &first, failure))
            return false;
        // A count of 0 in the header means that the real one is in the size field of section
        // header 0; the name table's index is in that header's link field. Each is replaced only
        // when its own marker is present.
        if (count == 0)
            count = le64_at(first, 32);
        if (name_index == ELF_SHN_XINDEX)
            name_index = le32_at(first, 40);
    }
    // The count can be a full 64-bit value by now, so it is limited before it is multiplied by 64
    // for the read below. At the limit the table takes 4096 * 64 = 262144 bytes.
    if (!section_count_within_limit(count, failure))
        return false;
    // Keeps names_at below inside the table that was read. It also refuses a count still 0 after
    // the extended lookup, as no index is below 0.
    if (name_index >= count)
        return failed(failure, "its section name table is section " + std::to_string(name_index) +
                                   " of only " + std::to_string(count));
    std::string table;
    if (!read_file_bytes(*file, table_offset, count * ELF64_SECTION_HEADER_BYTES, &table, failure))
        return false;
    if (!read_elf_segments(file, header, failure))
        return false;

    size_t names_at = (size_t)name_index * ELF64_SECTION_HEADER_BYTES;
    uint64_t names_size = le64_at(table, names_at + 32);
    if (names_size > MAX_NAME_TABLE_BYTES)
        return failed(failure, "its section name table holds more than " +
                                   std::to_string(MAX_NAME_TABLE_BYTES) + " bytes");
    std::string names;
    if (!read_file_bytes(*file, le64_at(table, names_at + 24), names_size, &names, failure))
        return false;

    for (uint64_t i = 0; i < count; i++) {
        size_t at = (size_t)i * ELF64_SECTION_HEADER_BYTES;
        uint32_t name_offset = le32_at(table, at);
        // Both an offset past the table and a name without a terminating zero end up as npos and
        // are refused. With the table "\0.text\0", offset 1 finds the zero at 6 and yields the 5
        // characters of ".text".
        size_t name_end = name_offset < names.size() ? names.find('\0', name_offset)
                                                     : std::string::npos;
        if (name_end == std::string::npos)
            return failed(failure, "the name of its section " + std::to_string(i) +
                                       " lies outside the section name table");
        uint64_t flags = le64_at(table, at + 8);
        ExecutableSection section;
        section.name = names.substr(name_offset, name_end - name_offset);
        section.file_offset = le64_at(table, at + 24);
        // The size field of a NOBITS section counts memory only. Taking it as a file size would
        // let loaded_section_bytes accept bytes that belong to something else.
        section.file_size = le32_at(table, at + 4) == ELF_SHT_NOBITS ? 0 : le64_at(table, at + 32);
        section.virtual_address = le64_at(table, at + 16);
        section.loaded = (flags & ELF_SHF_ALLOC) != 0;
        section.writable = (flags & ELF_SHF_WRITE) != 0;
        file->sections.push_back(section);
    }
    return true;
}

// ---- PE ------------------------------------------------------------------------

static bool power_of_two(uint32_t value)
{
    // Subtracting 1 flips the lowest set bit and those below it: 0x200 & 0x1FF is 0, while 0x300 &
    // 0x2FF leaves 0x200. Zero is excluded by hand, as it would pass the mask test and later be a
    // divisor in check_pe_section.
    return value != 0 && (value & (value - 1)) == 0;
}

static std::string hex_words(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%llX", (unsigned long long)value);
    return text;
}

// Fields of the optional header that check_pe_section measures each section against. It divides by
// both alignments, so read_pe_layout must have accepted them first.
struct PeLayout {
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint32_t image_size;
    uint32_t headers_size;
};

static bool read_pe_layout(const std::string& optional, PeLayout* layout, Failure* failure)
{
    layout->section_alignment = le32_at(optional, 32);
    layout->file_alignment = le32_at(optional, 36);
    layout->image_size = le32_at(optional, 56);
    layout->headers_size = le32_at(optional, 60);
    const uint32_t file_alignment = layout->file_alignment;
    const uint32_t section_alignment = layout->section_alignment;
    // The exception for images aligned below a page: 0x20 for both alignments is accepted, but a
    // file alignment of 0x100 with a section alignment of 0x1000 is not.
    bool low_alignment = section_alignment < PE_PAGE_BYTES && file_alignment == section_alignment;
    if (!power_of_two(file_alignment) || file_alignment > PE_MAX_FILE_ALIGNMENT ||
        (file_alignment < PE_MIN_FILE_ALIGNMENT && !low_alignment))
        return failed(failure,
                      "its file alignment " + hex_words(file_alignment) +
                          " is not one the loader accepts (a power of two from 0x200 to 0x10000)");
    if (!power_of_two(section_alignment) || section_alignment < file_alignment)
        return failed(failure, "its section alignment " + hex_words(section_alignment) +
                                   " is not a power of two at least the file alignment");
    return true;
}

// A section as the loader maps it: raw bytes [raw_start, raw_end) of the file
// into [virtual_start, virtual_end) of the image.
struct PeSpan {
    uint64_t raw_start, raw_end;
    uint64_t virtual_start, virtual_end;
};

static bool check_pe_section(const PeLayout& layout, uint64_t file_size, size_t index,
                             const std::string& name, uint32_t virtual_size, uint32_t raw_size,
                             uint32_t raw_pointer, uint32_t address, PeSpan* span,
                             Failure* failure)
{
    const std::string which = "its section " + std::to_string(index) + " (" + name + ")";
    // The loader rounds the pointer down to the file alignment. With 0x200, a pointer of 0x410 is
    // mapped from 0x400, so a reader trusting the header would see other bytes than the running
    // program. Refusing this lets loaded_section_bytes use the header's offset for PE files.
    if (raw_size > 0 && raw_pointer % layout.file_alignment != 0)
        return failed(failure, which + " has PointerToRawData " + hex_words(raw_pointer) +
                                   ", not a multiple of the file alignment " +
                                   hex_words(layout.file_alignment) + ": the loader maps it from " +
                                   hex_words(raw_pointer & ~(uint64_t)(layout.file_alignment - 1)) +
                                   ", a reader of the header from elsewhere");
    span->raw_start = raw_pointer;
    // The sum is made in 64 bits, since two 32-bit fields can wrap. A section without raw bytes
    // gets an empty range at its pointer.
    span->raw_end = raw_size > 0 ? (uint64_t)raw_pointer + raw_size : raw_pointer;
    if (span->raw_end > file_size)
        return failed(failure, which + " runs to byte " + std::to_string(span->raw_end) +
                                   ", past the end of the file at byte " +
                                   std::to_string(file_size) + " (a truncated file?)");
    if (raw_size > 0 && raw_pointer < layout.headers_size)
        return failed(failure, which + " has its bytes in the file's headers");
    if (address % layout.section_alignment != 0 || address < layout.headers_size)
        return failed(failure, which + " has the address " + hex_words(address) +
                                   ", not one the loader places a section at");
    span->virtual_start = address;
    // A VirtualSize of 0 stands for the raw size, so the section still claims its place in memory
    // and takes part in the overlap check.
    span->virtual_end = (uint64_t)address + (virtual_size != 0 ? virtual_size : raw_size);
    if (span->virtual_end > layout.image_size)
        return failed(failure, which + " ends past the image, whose size is " +
                                   hex_words(layout.image_size));
    return true;
}

static bool overlap(uint64_t start_a, uint64_t end_a, uint64_t start_b, uint64_t end_b)
{
    // The ends are exclusive, so [0x400, 0x600) and [0x600, 0x800) do not overlap. An empty range
    // at 0, as for a section with no raw bytes and a zero pointer, overlaps nothing.
    return start_a < end_b && start_b < end_a;
}

static bool read_pe_sections(ExecutableFile* file, const std::string& dos_header, Failure* failure)
{
    uint32_t pe_offset = le32_at(dos_header, 0x3C);
    std::string coff;
    // The two extra bytes are the start of the optional header, its magic, which tells PE32 from
    // PE32+ before the rest is read.
    if (!read_file_bytes(*file, pe_offset, PE_COFF_HEADER_BYTES + 2, &coff, failure))
        return false;
    // The length is passed because the signature contains zero bytes; a string built from the
    // literal alone would stop after "PE".
    if (coff.compare(0, 4, std::string("PE\0\0", 4)) != 0)
        return failed(failure,
                      "it has an MS-DOS header but no PE signature (not a Windows program or DLL)");
    uint16_t machine = le16_at(coff, 4);
    uint64_t count = le16_at(coff, 6);
    uint16_t optional_size = le16_at(coff, 20);
    uint16_t magic = le16_at(coff, 24);
    if (optional_size < 2 || (magic != 0x10B && magic != 0x20B))
        return failed(failure, "its optional header is neither PE32 nor PE32+");
    file->format = ExecutableFormat::pe;
    file->format_name = std::string(magic == 0x20B ? "PE32+ " : "PE32 ") +
                         machine_name(machine, true);
    if (optional_size < PE_OPTIONAL_FIELDS_BYTES)
        return failed(failure, "its optional header holds " + std::to_string(optional_size) +
                                   " bytes, too few for the image's layout");
    std::string optional;
    PeLayout layout;
    if (!read_file_bytes(*file, (uint64_t)pe_offset + PE_COFF_HEADER_BYTES,
                         PE_OPTIONAL_FIELDS_BYTES, &optional, failure) ||
        !read_pe_layout(optional, &layout, failure))
        return false;
    const uint64_t optional_at = (uint64_t)pe_offset + PE_COFF_HEADER_BYTES;
    file->checksum_offset = optional_at + PE_CHECKSUM_AT;
    const size_t directories_at = magic == 0x20B ? PE32_PLUS_DIRECTORIES_AT : PE32_DIRECTORIES_AT;
    // The entry is at 112 + 32 = 144 in PE32+ and at 96 + 32 = 128 in PE32.
    const size_t entry_at = directories_at + PE_CERTIFICATE_DIRECTORY * 8;
    std::string directories;
    // The entry exists only when the optional header reaches past it and the directory count,
    // stored just before the directories, is at least 5. Otherwise the certificate fields keep the
    // values that open_executable reset them to.
    if (optional_size >= entry_at + 8 &&
        read_file_bytes(*file, optional_at, entry_at + 8, &directories, failure) &&
        le32_at(directories, directories_at - 4) > PE_CERTIFICATE_DIRECTORY) {
        file->certificate_entry_offset = optional_at + entry_at;
        // Unlike the other data directories, this one holds a file offset and not an address in
        // the image.
        file->certificate_offset = le32_at(directories, entry_at);
        file->certificate_size = le32_at(directories, entry_at + 4);
    }

    if (!section_count_within_limit(count, failure))
        return false;
    std::string table;
    // The section table follows the optional header at the size the file states, which can differ
    // from that of the fields read above.
    if (!read_file_bytes(*file, (uint64_t)pe_offset + PE_COFF_HEADER_BYTES + optional_size,
                         count * PE_SECTION_HEADER_BYTES, &table, failure))
        return false;
    std::vector<PeSpan> spans;
    for (uint64_t i = 0; i < count; i++) {
        size_t at = (size_t)i * PE_SECTION_HEADER_BYTES;
        std::string name = table.substr(at, 8);
        // The name field is padded with zeros but has no terminator when all 8 bytes are used, so
        // the length is capped at 8.
        name.resize(strnlen(name.c_str(), 8));
        uint32_t virtual_size = le32_at(table, at + 8);
        uint32_t raw_size = le32_at(table, at + 16);
        PeSpan span;
        if (!check_pe_section(layout, file->size, (size_t)i, name, virtual_size, raw_size,
                              le32_at(table, at + 20), le32_at(table, at + 12), &span, failure))
            return false;
        // Compares the section with those before it, so that no byte of the file or the image
        // belongs to two sections. spans and file->sections grow together, which is why j also
        // finds the other section's name.
        for (size_t j = 0; j < spans.size(); j++) {
            bool in_file = overlap(span.raw_start, span.raw_end, spans[j].raw_start,
                                   spans[j].raw_end);
            if (in_file || overlap(span.virtual_start, span.virtual_end, spans[j].virtual_start,
                                   spans[j].virtual_end))
                return failed(failure, "its sections " + std::to_string(j) + " (" +
                                           file->sections[j].name + ") and " + std::to_string(i) +
                                           " (" + name + ") overlap " +
                                           (in_file ? "in the file" : "in memory"));
        }
        spans.push_back(span);
        ExecutableSection section;
        section.name = name;
        section.file_offset = span.raw_start;
        // The loader maps SizeOfRawData bytes and fills the rest of VirtualSize,
        // when that is larger, with zeros: the section's own bytes in the file
        // are the fewer of the two.
        section.file_size = virtual_size != 0 && virtual_size < raw_size ? virtual_size : raw_size;
        section.virtual_address = span.virtual_start;
        section.loaded = true;
        section.writable = (le32_at(table, at + 36) & PE_SCN_MEM_WRITE) != 0;
        file->sections.push_back(section);
    }
    return true;
}

// ---- Both ----------------------------------------------------------------------

bool open_executable(const std::string& path, ExecutableFile* file, Failure* failure)
{
    FileStatus info;
    *file = ExecutableFile();
    // The file is called "it" in messages, here and throughout the readers, which leaves a caller
    // free to put the path in front.
    file->fd = open_regular_file(path, "it", failure, &info);
    if (file->fd < 0)
        return false;
    file->size = info.size;

    std::string header;
    // Asks for no more than the file holds, so an empty or very short file reaches the format
    // tests and gets its own message instead of one about truncation.
    bool ok = read_file_bytes(*file, 0, file->size < 4 ? file->size : 4, &header, failure);
    // The literal is split because E is a hexadecimal digit and would otherwise be taken into the
    // \x7F escape.
    if (ok && header == "\x7F" "ELF") {
        ok = file->size >= ELF64_HEADER_BYTES &&
             read_file_bytes(*file, 0, ELF64_HEADER_BYTES, &header, failure) &&
             read_elf_sections(file, header, failure);
        // When the size test fails, the readers after it do not run and leave no message, so it is
        // written here.
        if (file->size < ELF64_HEADER_BYTES)
            failure->message = "it holds " + std::to_string(file->size) + " bytes, too few for an ELF header";
    } else if (ok && header.compare(0, 2, "MZ") == 0) {
        ok = file->size >= PE_DOS_HEADER_BYTES &&
             read_file_bytes(*file, 0, PE_DOS_HEADER_BYTES, &header, failure) &&
             read_pe_sections(file, header, failure);
        if (file->size < PE_DOS_HEADER_BYTES)
            failure->message = "it holds " + std::to_string(file->size) + " bytes, too few for a PE header";
    } else if (ok) {
        failure->message = file->size == 0 ? "it is empty" : "it is neither an ELF nor a PE file";
        ok = false;
    }
    // A failed open leaves no descriptor behind, so the caller closes only what was opened
    // successfully.
    if (!ok)
        close_executable(file);
    return ok;
}

void close_executable(ExecutableFile* file)
{
    if (file->fd >= 0)
        host_close(file->fd);
    // Makes a second call do nothing instead of closing a descriptor number that may since have
    // been given to another file.
    file->fd = -1;
}

// Returns every match, so the caller can tell a missing section from a repeated one. The pointers
// lead into file.sections and hold only while that vector is alive and unchanged.
std::vector<const ExecutableSection*> sections_named(const ExecutableFile& file,
                                                     const std::string& name)
{
    std::vector<const ExecutableSection*> found;
    for (const ExecutableSection& section : file.sections) {
        if (section.name == name)
            found.push_back(&section);
    }
    return found;
}

// Sets offset only when it returns true. The section's own loaded and writable flags are not
// looked at here; that is left to the caller.
bool loaded_section_bytes(const ExecutableFile& file, const ExecutableSection& section,
                          uint64_t length, uint64_t* offset, Failure* failure)
{
    const std::string which = "its " + section.name + " section";
    if (length > section.file_size)
        return failed(failure, which + " holds " + std::to_string(section.file_size) +
                                   " bytes in the file, fewer than " + std::to_string(length));
    if (file.format == ExecutableFormat::pe) {
        *offset = section.file_offset;
        return true;
    }
    for (const LoadedSegment& segment : file.segments) {
        uint64_t address = section.virtual_address;
        // Skips segments whose file bytes do not cover the whole range. For a segment at 0x1000
        // with 0x200 file bytes, address 0x1180 leaves 0x80: a length of 0x80 fits and 0x81 does
        // not. Testing the address first keeps the subtractions from wrapping.
        if (address < segment.virtual_address ||
            address - segment.virtual_address > segment.file_size ||
            length > segment.file_size - (address - segment.virtual_address))
            continue;
        uint64_t mapped_from = segment.file_offset + (address - segment.virtual_address);
        // The running program sees what the segment maps, whatever the section header says. With
        // that segment at file offset 0x400, address 0x1180 comes from 0x580, and a header naming
        // any other offset is refused.
        if (mapped_from != section.file_offset)
            return failed(failure, which + "'s header puts it at offset " +
                                       hex_words(section.file_offset) +
                                       ", but the loader maps its address " + hex_words(address) +
                                       " from offset " + hex_words(mapped_from));
        // Memory permissions come from the segment, so a section marked read-only can still be
        // writable when the program runs.
        if (segment.writable)
            return failed(failure, which + " lies in a writable segment");
        *offset = mapped_from;
        return true;
    }
    return failed(failure, which + " lies in no loaded segment's file bytes: the loader does not "
                                   "map it from the file");
}
