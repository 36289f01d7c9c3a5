// Small ELF and PE files made at test time, holding whatever sections a test
// needs: the key record of the deliverables, a version resource, or neither.
// Their layout is written here from the formats' documentation, apart from
// the tool's reader, so the tests check that reader against the formats.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/installation_builder.h"

struct FixtureSection {
    std::string name;
    std::string contents;
    bool writable = false;
};

// The 56-byte key record: "QUILLARDEN-KEY" and two zero bytes, the format
// version and the flags as 32-bit little-endian integers, the 32 key bytes.
std::string key_record(const std::string& public_key_hex, uint32_t flags, uint32_t version = 1);
static constexpr uint32_t TEST_KEY_FLAG = 1;

// A 64-bit little-endian x86-64 ELF file with a null section, these sections
// (loaded, read-only unless writable) and its section name table.
std::string elf_file(const std::vector<FixtureSection>& sections);

// A PE32+ x86-64 file with these sections. Section i is placed at the
// relative virtual address pe_section_address(i).
std::string pe_file(const std::vector<FixtureSection>& sections);
uint32_t pe_section_address(size_t index);

// pe_file's file (PE32+) as an Authenticode signature changes it: a
// certificate table appended, its data directory entry and the checksum set.
std::string authenticode_signed(const std::string& pe);

// The contents of a ".rsrc" section at relative virtual address rva that holds
// one version resource (name 1, language 0x409) with these strings in its
// StringFileInfo, the way windres lays one out.
std::string version_resource(uint32_t rva,
                             const std::vector<std::pair<std::string, std::string>>& strings);

// The standard release files, with Quillarden.exe and qd_verify.dll as small
// ELF files whose key record holds public_key_hex with flags.
std::vector<ReleaseFile> release_files_trusting(const std::string& public_key_hex,
                                                uint32_t flags = 0);
