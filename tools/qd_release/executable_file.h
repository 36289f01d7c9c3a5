// The section tables of ELF and PE files, for looking into the deliverables.
// Only the headers and the section table are read when a file is opened; a
// section's bytes are read on request. Every offset and size taken from the
// file is tested against the file's size before anything is read, so a
// truncated or malformed file is refused with a reason, never read past.
//
// ELF: 64-bit, little-endian (the POSIX build); section names from the
// section name table, the extended section numbering included. PE: PE32 and
// PE32+; section names of up to 8 bytes from the section table itself (the
// longer names that point into the COFF string table are kept as "/N": the
// sections looked for here all have short names).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class ExecutableFormat { elf, pe };

struct ExecutableSection {
    std::string name;
    uint64_t file_offset;
    uint64_t file_size;       // bytes of the section that the file holds
    uint64_t virtual_address; // PE: its relative virtual address; ELF: its address
    bool loaded;              // mapped into memory when the file is loaded
    bool writable;            // writable once loaded
};

struct ExecutableFile {
    int fd;
    uint64_t size;
    ExecutableFormat format;
    std::string format_name; // "ELF 64-bit x86-64", "PE32+ x86-64", ...
    std::vector<ExecutableSection> sections;
};

// Opens the regular file at path (a link is refused) and reads its section
// table. On failure why says what is wrong with the file, without its path;
// nothing stays open.
bool open_executable(const std::string& path, ExecutableFile* file, std::string* why);
void close_executable(ExecutableFile* file);

// The sections named name, in the order of the table.
std::vector<const ExecutableSection*> sections_named(const ExecutableFile& file,
                                                     const std::string& name);

// Little-endian integers at offset at of bytes, which must hold them.
uint16_t le16_at(const std::string& bytes, size_t at);
uint32_t le32_at(const std::string& bytes, size_t at);
uint64_t le64_at(const std::string& bytes, size_t at);

// Reads length bytes at offset of the file, which must lie inside it.
bool read_file_bytes(const ExecutableFile& file, uint64_t offset, uint64_t length,
                     std::string* bytes, std::string* why);
