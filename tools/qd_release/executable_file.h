// The section tables of ELF and PE files, for looking into the deliverables.
// Only the headers and the section table are read when a file is opened; a
// section's bytes are read on request. Every offset and size taken from the
// file is tested against the file's size before anything is read, so a
// truncated or malformed file is refused with a reason, never read past.
//
// ELF: 64-bit, little-endian (the POSIX build); section names from the
// section name table, the extended section numbering included, and the
// loaded segments of the program header table, which is all the loader
// reads. PE: PE32 and PE32+; section names of up to 8 bytes from the section
// table itself (the longer names that point into the COFF string table are
// kept as "/N": the sections looked for here all have short names). A PE
// section table is taken only when the loader would map it one way, by the
// rules of docs/keys.md ("The key record").
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/qd_release/failure.h"

enum class ExecutableFormat { elf, pe };

struct ExecutableSection {
    std::string name;
    uint64_t file_offset;     // ELF: as its header says; PE: where the loader maps it from
    uint64_t file_size;       // bytes of the section that the file holds (PE: and maps)
    uint64_t virtual_address; // PE: its relative virtual address; ELF: its address
    bool loaded;              // mapped into memory when the file is loaded
    bool writable;            // writable once loaded
};

// An ELF PT_LOAD segment: file_size bytes at file_offset are mapped at
// virtual_address.
struct LoadedSegment {
    uint64_t file_offset;
    uint64_t file_size;
    uint64_t virtual_address;
    bool writable;
};

struct ExecutableFile {
    int fd = -1;
    uint64_t size = 0;
    ExecutableFormat format;
    std::string format_name; // "ELF 64-bit x86-64", "PE32+ x86-64", ...
    std::vector<ExecutableSection> sections;
    std::vector<LoadedSegment> segments; // ELF only
    // PE: the fields an Authenticode signature changes, which its own hash
    // leaves out: the optional header's CheckSum (4 bytes at checksum_offset)
    // and the Certificate Table's data directory entry (8 bytes at
    // certificate_entry_offset, 0 when the header holds none), which gives
    // the attribute certificate table's file offset and size (0 and 0 when
    // unsigned), unchecked: a reader tests them against the file's size.
    uint64_t checksum_offset = 0;
    uint64_t certificate_entry_offset = 0;
    uint32_t certificate_offset = 0;
    uint32_t certificate_size = 0;
};

// Opens the regular file at path (a link is refused) and reads its section
// table. On failure it says what is wrong with the file, without its path;
// nothing stays open.
bool open_executable(const std::string& path, ExecutableFile* file, Failure* failure);
void close_executable(ExecutableFile* file);

// The sections named name, in the order of the table.
std::vector<const ExecutableSection*> sections_named(const ExecutableFile& file,
                                                     const std::string& name);

// Where the loader takes the first length bytes of section from, into
// *offset: false when it maps them from elsewhere than the
// section's header says, from no file bytes, or into writable memory. For
// ELF the section must lie inside one loaded segment at the file offset its
// address implies; a PE section's offset is already the loader's.
bool loaded_section_bytes(const ExecutableFile& file, const ExecutableSection& section,
                          uint64_t length, uint64_t* offset, Failure* failure);

// Little-endian integers at offset at of bytes, which must hold them.
uint16_t le16_at(const std::string& bytes, size_t at);
uint32_t le32_at(const std::string& bytes, size_t at);

// Reads length bytes at offset of the file, which must lie inside it.
bool read_file_bytes(const ExecutableFile& file, uint64_t offset, uint64_t length,
                     std::string* bytes, Failure* failure);
