#include "tests/tools/executable_fixture.h"

#include "tests/support/test_signing.h"

static void put16(std::string* out, size_t at, uint32_t value)
{
    (*out)[at] = (char)(value & 0xFF);
    (*out)[at + 1] = (char)(value >> 8 & 0xFF);
}

static void put32(std::string* out, size_t at, uint32_t value)
{
    put16(out, at, value & 0xFFFF);
    put16(out, at + 2, value >> 16);
}

static void put64(std::string* out, size_t at, uint64_t value)
{
    put32(out, at, (uint32_t)value);
    put32(out, at + 4, (uint32_t)(value >> 32));
}

static std::string le32(uint32_t value)
{
    std::string out(4, '\0');
    put32(&out, 0, value);
    return out;
}

static void pad_to(std::string* out, size_t alignment)
{
    while (out->size() % alignment != 0)
        out->push_back('\0');
}

std::string key_record(const std::string& public_key_hex, uint32_t flags, uint32_t version)
{
    std::vector<uint8_t> key = decode_hex(public_key_hex.substr(0, 64));
    return std::string("QUILLARDEN-KEY\0\0", 16) + le32(version) + le32(flags) +
           std::string(key.begin(), key.end());
}

// ---- ELF -------------------------------------------------------------------------

std::string elf_file(const std::vector<FixtureSection>& sections)
{
    // The section name table: "", each name, ".shstrtab".
    std::string names(1, '\0');
    std::vector<uint32_t> name_offsets;
    for (const FixtureSection& section : sections) {
        name_offsets.push_back((uint32_t)names.size());
        names += section.name + '\0';
    }
    uint32_t names_name = (uint32_t)names.size();
    names += std::string(".shstrtab") + '\0';

    // The ELF header, then one loaded segment for each section.
    const size_t segments_at = 64;
    std::string file(segments_at + sections.size() * 56, '\0');
    std::vector<uint64_t> offsets;
    for (const FixtureSection& section : sections) {
        pad_to(&file, 16);
        offsets.push_back(file.size());
        file += section.contents;
    }
    uint64_t names_offset = file.size();
    file += names;
    pad_to(&file, 8);
    uint64_t table_offset = file.size();
    size_t count = sections.size() + 2;
    file += std::string(count * 64, '\0');

    file.replace(0, 4, "\x7F" "ELF");
    file[4] = 2; // 64-bit
    file[5] = 1; // little-endian
    file[6] = 1; // version
    put16(&file, 16, 3);  // a shared object
    put16(&file, 18, 62); // x86-64
    put32(&file, 20, 1);
    put64(&file, 0x28, table_offset);
    put16(&file, 0x34, 64); // header size
    put64(&file, 0x20, segments_at);
    put16(&file, 0x36, 56); // program header size
    put16(&file, 0x38, (uint32_t)sections.size());
    put16(&file, 0x3A, 64); // section header size
    put16(&file, 0x3C, (uint32_t)count);
    put16(&file, 0x3E, (uint32_t)count - 1);

    for (size_t i = 0; i < sections.size(); i++) {
        size_t at = table_offset + (i + 1) * 64;
        put32(&file, at, name_offsets[i]);
        put32(&file, at + 4, 1); // PROGBITS
        put64(&file, at + 8, sections[i].writable ? 0x3 : 0x2); // ALLOC, WRITE
        put64(&file, at + 16, 0x1000 * (i + 1));
        put64(&file, at + 24, offsets[i]);
        put64(&file, at + 32, sections[i].contents.size());
        put64(&file, at + 48, 1);

        size_t segment = segments_at + i * 56;
        put32(&file, segment, 1);                                 // PT_LOAD
        put32(&file, segment + 4, sections[i].writable ? 6 : 4); // R, W
        put64(&file, segment + 8, offsets[i]);
        put64(&file, segment + 16, 0x1000 * (i + 1));
        put64(&file, segment + 24, 0x1000 * (i + 1));
        put64(&file, segment + 32, sections[i].contents.size());
        put64(&file, segment + 40, sections[i].contents.size());
        put64(&file, segment + 48, 0x1000);
    }
    size_t at = table_offset + (count - 1) * 64;
    put32(&file, at, names_name);
    put32(&file, at + 4, 3); // STRTAB
    put64(&file, at + 24, names_offset);
    put64(&file, at + 32, names.size());
    put64(&file, at + 48, 1);
    return file;
}

// ---- PE --------------------------------------------------------------------------

static constexpr size_t PE_HEADER_AT = 0x80;
static constexpr uint32_t FILE_ALIGNMENT = 0x200;
static constexpr uint32_t OPTIONAL_HEADER_BYTES = 240;

std::string authenticode_signed(const std::string& pe)
{
    // As a signing tool leaves it: the file padded to 8 bytes, the
    // certificate table (WIN_CERTIFICATE: length, revision 2.0, type PKCS#7
    // signed data, then the bytes of the signature) appended, the fifth data
    // directory pointing at it by file offset, and a new checksum.
    std::string file = pe;
    pad_to(&file, 8);
    std::string certificate(8, '\0');
    certificate += "a stand-in for the PKCS#7 SignedData of a signature";
    pad_to(&certificate, 8);
    put32(&certificate, 0, (uint32_t)certificate.size());
    put16(&certificate, 4, 0x0200);
    put16(&certificate, 6, 0x0002);
    const size_t optional_at = PE_HEADER_AT + 24;
    put32(&file, optional_at + 112 + 4 * 8, (uint32_t)file.size());
    put32(&file, optional_at + 112 + 4 * 8 + 4, (uint32_t)certificate.size());
    put32(&file, optional_at + 64, 0x0001B2C7);
    return file + certificate;
}

uint32_t pe_section_address(size_t index)
{
    return 0x1000 * (uint32_t)(index + 1);
}

std::string pe_file(const std::vector<FixtureSection>& sections)
{
    std::string file(PE_HEADER_AT, '\0');
    file.replace(0, 2, "MZ");
    put32(&file, 0x3C, PE_HEADER_AT);
    file += std::string("PE\0\0", 4);
    std::string coff(20, '\0');
    put16(&coff, 0, 0x8664);
    put16(&coff, 2, (uint32_t)sections.size());
    put16(&coff, 16, OPTIONAL_HEADER_BYTES);
    put16(&coff, 18, 0x2022); // executable, large addresses, DLL
    file += coff;
    std::string optional(OPTIONAL_HEADER_BYTES, '\0');
    put16(&optional, 0, 0x20B); // PE32+
    put32(&optional, 32, 0x1000);         // section alignment
    put32(&optional, 36, FILE_ALIGNMENT); // file alignment
    put32(&optional, 108, 16);            // data directories
    file += optional;

    size_t table_at = file.size();
    file += std::string(sections.size() * 40, '\0');
    pad_to(&file, FILE_ALIGNMENT);
    const size_t optional_at = PE_HEADER_AT + 24;
    put32(&file, optional_at + 56, pe_section_address(sections.size())); // image size
    put32(&file, optional_at + 60, (uint32_t)file.size());              // headers size
    for (size_t i = 0; i < sections.size(); i++) {
        const FixtureSection& section = sections[i];
        size_t raw_at = file.size();
        file += section.contents;
        pad_to(&file, FILE_ALIGNMENT);
        size_t at = table_at + i * 40;
        file.replace(at, section.name.size() < 8 ? section.name.size() : 8, section.name);
        put32(&file, at + 8, (uint32_t)section.contents.size());
        put32(&file, at + 12, pe_section_address(i));
        put32(&file, at + 16, (uint32_t)(file.size() - raw_at));
        put32(&file, at + 20, (uint32_t)raw_at);
        put32(&file, at + 36, 0x40000040u | (section.writable ? 0x80000000u : 0)); // data, read
    }
    return file;
}

// ---- The version resource -------------------------------------------------------------

static std::string utf16le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out + std::string(2, '\0');
}

// A node: wLength, wValueLength, wType, the key, padding, the value, padding,
// the children (each padded to 32 bits).
static std::string version_node(const std::string& key, const std::string& value,
                                uint16_t value_length, uint16_t type,
                                const std::vector<std::string>& children)
{
    std::string node(6, '\0');
    node += utf16le(key);
    pad_to(&node, 4);
    node += value;
    for (const std::string& child : children) {
        pad_to(&node, 4);
        node += child;
    }
    put16(&node, 0, (uint32_t)node.size());
    put16(&node, 2, value_length);
    put16(&node, 4, type);
    return node;
}

std::string version_resource(uint32_t rva,
                             const std::vector<std::pair<std::string, std::string>>& strings)
{
    std::vector<std::string> string_nodes;
    for (const auto& pair : strings) {
        std::string value = utf16le(pair.second);
        string_nodes.push_back(
            version_node(pair.first, value, (uint16_t)(value.size() / 2), 1, {}));
    }
    std::string table = version_node("040904b0", "", 0, 1, string_nodes);
    std::string string_info = version_node("StringFileInfo", "", 0, 1, {table});
    std::string translation = le32(0x04B00409);
    std::string var = version_node("Translation", translation, 4, 0, {});
    std::string var_info = version_node("VarFileInfo", "", 0, 1, {var});
    std::string fixed(52, '\0');
    put32(&fixed, 0, 0xFEEF04BD);
    put32(&fixed, 4, 0x00010000);
    std::string blob = version_node("VS_VERSION_INFO", fixed, 52, 0, {string_info, var_info});

    // Three directories (type 16, name 1, language 0x409), a data entry, the blob.
    std::string rsrc(3 * 24 + 16, '\0');
    for (size_t level = 0; level < 3; level++) {
        size_t at = level * 24;
        put16(&rsrc, at + 14, 1); // one entry, by id
        uint32_t id = level == 0 ? 16 : level == 1 ? 1 : 0x409;
        uint32_t target = level < 2 ? 0x80000000u | (uint32_t)((level + 1) * 24) : 3 * 24;
        put32(&rsrc, at + 16, id);
        put32(&rsrc, at + 20, target);
    }
    put32(&rsrc, 3 * 24, rva + (uint32_t)rsrc.size());
    put32(&rsrc, 3 * 24 + 4, (uint32_t)blob.size());
    return rsrc + blob;
}

std::vector<ReleaseFile> release_files_trusting(const std::string& public_key_hex, uint32_t flags)
{
    std::vector<ReleaseFile> files = standard_release_files();
    for (ReleaseFile& file : files) {
        if (file.path == "Quillarden.exe" || file.path == "qd_verify.dll")
            file.contents = elf_file({{".qdkey", key_record(public_key_hex, flags)}});
    }
    return files;
}
