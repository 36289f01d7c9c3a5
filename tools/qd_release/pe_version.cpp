#include "tools/qd_release/pe_version.h"

#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"
#include "platform/utf_codec.h"
#include "tools/qd_release/file_io.h"

// Resource sections of our files hold a few kilobytes; a version resource's
// length is a 16-bit field.
static constexpr uint64_t MAX_RESOURCE_SECTION_BYTES = 16 << 20;
static constexpr uint32_t RESOURCE_TYPE_VERSION = 16;
static constexpr uint32_t DIRECTORY_BIT = 0x80000000u;
static constexpr size_t DIRECTORY_HEADER_BYTES = 16;
static constexpr size_t DIRECTORY_ENTRY_BYTES = 8;
static constexpr size_t DATA_ENTRY_BYTES = 16;

struct DirectoryEntry {
    uint32_t name; // an id unless its top bit is set (then a name)
    uint32_t target; // top bit set: a subdirectory; its offset in the rest
};

// The entries of the resource directory at offset in the section.
static bool directory_entries(const std::string& rsrc, uint32_t offset,
                              std::vector<DirectoryEntry>* entries, Failure* failure)
{
    if (offset > rsrc.size() || rsrc.size() - offset < DIRECTORY_HEADER_BYTES)
        return failed(failure, "a resource directory lies outside the resource section");
    size_t count = (size_t)le16_at(rsrc, offset + 12) + le16_at(rsrc, offset + 14);
    if (count > (rsrc.size() - offset - DIRECTORY_HEADER_BYTES) / DIRECTORY_ENTRY_BYTES)
        return failed(failure, "a resource directory's entries run past the resource section");
    entries->clear();
    for (size_t i = 0; i < count; i++) {
        size_t at = offset + DIRECTORY_HEADER_BYTES + i * DIRECTORY_ENTRY_BYTES;
        entries->push_back(DirectoryEntry{le32_at(rsrc, at), le32_at(rsrc, at + 4)});
    }
    return true;
}

// Finds the version resource's data: its relative virtual address and size.
// found stays false when the file has none.
static bool find_version_data(const std::string& rsrc, bool* found, uint32_t* rva,
                              uint32_t* size, Failure* failure)
{
    *found = false;
    std::vector<DirectoryEntry> entries;
    if (!directory_entries(rsrc, 0, &entries, failure))
        return false;
    uint32_t target = 0;
    for (const DirectoryEntry& entry : entries) {
        if (entry.name == RESOURCE_TYPE_VERSION && (entry.target & DIRECTORY_BIT) != 0)
            target = entry.target;
    }
    if (target == 0)
        return true;
    // The first name, then its first language.
    for (int level = 0; level < 2; level++) {
        if (!directory_entries(rsrc, target & ~DIRECTORY_BIT, &entries, failure))
            return false;
        if (entries.empty())
            return true;
        target = entries[0].target;
        if (((target & DIRECTORY_BIT) != 0) != (level == 0))
            return failed(failure,
                          "the version resource's directory tree is not name, then language");
    }
    if (target > rsrc.size() || rsrc.size() - target < DATA_ENTRY_BYTES)
        return failed(failure,
                      "the version resource's data entry lies outside the resource section");
    *rva = le32_at(rsrc, target);
    *size = le32_at(rsrc, target + 4);
    *found = true;
    return true;
}

// One node of the version tree: wLength, wValueLength, wType, a terminated
// UTF-16 key, padding to 32 bits, the value, padding, the children.
struct VersionNode {
    std::basic_string<qd_wchar> key;
    size_t value_at;    // where the value begins
    size_t children_at; // where the first child begins
    size_t end;
};

static size_t align4(size_t offset)
{
    return (offset + 3) & ~(size_t)3;
}

static bool parse_node(const std::string& blob, size_t at, size_t limit, VersionNode* node,
                       Failure* failure)
{
    failure->message = "the version resource is malformed";
    if (at > limit || limit - at < 6)
        return false;
    size_t length = le16_at(blob, at);
    uint16_t value_length = le16_at(blob, at + 2);
    uint16_t type = le16_at(blob, at + 4);
    if (length < 6 || length > limit - at)
        return false;
    node->end = at + length;
    node->key.clear();
    size_t unit = at + 6;
    for (;; unit += 2) {
        if (unit + 2 > node->end)
            return false;
        qd_wchar c = le16_at(blob, unit);
        if (c == 0)
            break;
        node->key.push_back(c);
    }
    node->value_at = align4(unit + 2);
    // Text values count UTF-16 units, binary ones bytes.
    size_t value_bytes = type == 1 ? 2 * (size_t)value_length : value_length;
    node->children_at = align4(node->value_at + value_bytes);
    if (node->value_at > node->end)
        node->value_at = node->end;
    if (node->children_at > node->end)
        node->children_at = node->end;
    return true;
}

// UTF-8 for the terminal: control characters (C0, DEL, C1) and unpaired
// surrogates are written as \u{XX}, so a file cannot steer the terminal.
static std::string displayed(const std::basic_string<qd_wchar>& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        qd_wchar unit = text[i];
        char bytes[4];
        size_t start = i;
        size_t length = qd_utf16_next_to_utf8(text.c_str(), &i, bytes);
        bool control = length == 1 ? ((uint8_t)bytes[0] < 0x20 || bytes[0] == 0x7F)
                                   : length == 2 && (uint8_t)bytes[0] == 0xC2 &&
                                         (uint8_t)bytes[1] < 0xA0;
        if (length == 0 || control) {
            char escape[16];
            snprintf(escape, sizeof escape, "\\u{%X}", (unsigned)unit);
            out += escape;
            i = start + 1;
        } else {
            out.append(bytes, length);
        }
    }
    return out;
}

static std::basic_string<qd_wchar> node_text(const std::string& blob, const VersionNode& node)
{
    std::basic_string<qd_wchar> text;
    for (size_t at = node.value_at; at + 2 <= node.end; at += 2) {
        qd_wchar c = le16_at(blob, at);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

// Walks the nodes below parent in the tree VS_VERSION_INFO > StringFileInfo >
// string table > string; depth 0 is the root's children.
static bool read_strings(const std::string& blob, const VersionNode& parent, int depth,
                         VersionStrings* strings, Failure* failure)
{
    size_t at = parent.children_at;
    while (at < parent.end) {
        VersionNode node;
        if (!parse_node(blob, at, parent.end, &node, failure))
            return false;
        if (depth == 0 && node.key == QD_W("StringFileInfo")) {
            if (!read_strings(blob, node, 1, strings, failure))
                return false;
        } else if (depth == 1) {
            // The first string table only: one language is all our files carry.
            return read_strings(blob, node, 2, strings, failure);
        } else if (depth == 2) {
            if (node.key == QD_W("ProductName"))
                strings->product_name = displayed(node_text(blob, node));
            else if (node.key == QD_W("FileDescription"))
                strings->file_description = displayed(node_text(blob, node));
            else if (node.key == QD_W("FileVersion"))
                strings->file_version = displayed(node_text(blob, node));
        }
        at = align4(node.end);
    }
    return true;
}

bool read_version_strings(const ExecutableFile& file, VersionStrings* strings, Failure* failure)
{
    *strings = VersionStrings{false, "", "", ""};
    std::vector<const ExecutableSection*> found = sections_named(file, ".rsrc");
    if (file.format != ExecutableFormat::pe || found.empty())
        return true;
    const ExecutableSection& section = *found[0];
    if (section.file_size > MAX_RESOURCE_SECTION_BYTES)
        return failed(failure, "its resource section holds more than " +
                                   std::to_string(MAX_RESOURCE_SECTION_BYTES) + " bytes");
    std::string rsrc;
    if (!read_file_bytes(file, section.file_offset, section.file_size, &rsrc, failure))
        return false;
    bool present;
    uint32_t rva;
    uint32_t size;
    if (!find_version_data(rsrc, &present, &rva, &size, failure))
        return false;
    if (!present)
        return true;
    // The data normally lies in the resource section itself.
    if (rva < section.virtual_address || rva - section.virtual_address > rsrc.size() ||
        size > rsrc.size() - (rva - section.virtual_address))
        return failed(failure, "the version resource's data lies outside the resource section");
    std::string blob = rsrc.substr(rva - section.virtual_address, size);
    VersionNode root;
    if (!parse_node(blob, 0, blob.size(), &root, failure))
        return false;
    if (root.key != QD_W("VS_VERSION_INFO"))
        return failed(failure, "the version resource does not begin with VS_VERSION_INFO");
    strings->present = true;
    return read_strings(blob, root, 0, strings, failure);
}
