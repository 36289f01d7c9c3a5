#include "tests/kit/gtest_results.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

namespace {

bool starts_at(const std::string& text, size_t pos, const char* prefix)
{
    return text.compare(pos, strlen(prefix), prefix) == 0;
}

void append_utf8(std::string* out, unsigned long c)
{
    if (c < 0x80) {
        out->push_back((char)c);
    } else if (c < 0x800) {
        out->push_back((char)(0xC0 | (c >> 6)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back((char)(0xE0 | (c >> 12)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    } else {
        out->push_back((char)(0xF0 | (c >> 18)));
        out->push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out->push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out->push_back((char)(0x80 | (c & 0x3F)));
    }
}

// An attribute value with its entities replaced; false on one that XML has not.
bool decode_entities(const std::string& raw, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] != '&') {
            out->push_back(raw[i]);
            continue;
        }
        size_t end = raw.find(';', i);
        if (end == std::string::npos)
            return false;
        std::string entity = raw.substr(i + 1, end - i - 1);
        i = end;
        if (entity == "lt") {
            out->push_back('<');
        } else if (entity == "gt") {
            out->push_back('>');
        } else if (entity == "amp") {
            out->push_back('&');
        } else if (entity == "quot") {
            out->push_back('"');
        } else if (entity == "apos") {
            out->push_back('\'');
        } else if (entity.size() >= 2 && entity[0] == '#') {
            bool hex = entity[1] == 'x' || entity[1] == 'X';
            const char* digits = entity.c_str() + (hex ? 2 : 1);
            char* stop = nullptr;
            unsigned long c = strtoul(digits, &stop, hex ? 16 : 10);
            if (*digits == 0 || *stop != 0 || c > 0x10FFFF)
                return false;
            append_utf8(out, c);
        } else {
            return false;
        }
    }
    return true;
}

struct Tag {
    std::string name;
    bool closing = false;      // </name>
    bool self_closing = false; // <name ... />
    std::vector<std::pair<std::string, std::string>> attributes;

    std::string attribute(const char* key) const
    {
        for (const auto& attribute : attributes) {
            if (attribute.first == key)
                return attribute.second;
        }
        return "";
    }
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The element tag that starts at text[*pos] ('<'); *pos moves past its '>'.
bool read_tag(const std::string& text, size_t* pos, Tag* tag)
{
    size_t i = *pos + 1;
    if (i < text.size() && text[i] == '/') {
        tag->closing = true;
        i++;
    }
    size_t name_start = i;
    while (i < text.size() && !is_blank(text[i]) && text[i] != '>' && text[i] != '/')
        i++;
    tag->name = text.substr(name_start, i - name_start);
    if (tag->name.empty())
        return false;
    for (;;) {
        while (i < text.size() && is_blank(text[i]))
            i++;
        if (i >= text.size())
            return false;
        if (text[i] == '>') {
            *pos = i + 1;
            return true;
        }
        if (text[i] == '/') {
            if (i + 1 >= text.size() || text[i + 1] != '>' || tag->closing)
                return false;
            tag->self_closing = true;
            *pos = i + 2;
            return true;
        }
        size_t key_start = i;
        while (i < text.size() && !is_blank(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/')
            i++;
        std::string key = text.substr(key_start, i - key_start);
        while (i < text.size() && is_blank(text[i]))
            i++;
        if (key.empty() || i >= text.size() || text[i] != '=')
            return false;
        i++;
        while (i < text.size() && is_blank(text[i]))
            i++;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return false;
        size_t value_end = text.find(text[i], i + 1);
        if (value_end == std::string::npos)
            return false;
        std::string value;
        if (!decode_entities(text.substr(i + 1, value_end - i - 1), &value))
            return false;
        tag->attributes.emplace_back(key, value);
        i = value_end + 1;
    }
}

// GoogleTest writes a failure's or skip's message as its place in the
// source, a line break, then the text.
void split_message(const std::string& message, std::string* place, std::string* text)
{
    size_t line_break = message.find('\n');
    *place = message.substr(0, line_break);
    *text = line_break == std::string::npos ? "" : message.substr(line_break + 1);
}

std::string trimmed(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && is_blank(text[begin]))
        begin++;
    while (end > begin && is_blank(text[end - 1]))
        end--;
    return text.substr(begin, end - begin);
}

std::string skip_reason(const std::string& message)
{
    std::string place, text;
    split_message(message, &place, &text);
    std::string reason = trimmed(text);
    for (char& c : reason) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    // A case that printed its reason and skipped without one is found by its place.
    return reason.empty() ? "no reason given (" + place + ")" : reason;
}

std::string failure_reason(const std::string& message)
{
    std::string place, text;
    split_message(message, &place, &text);
    std::string first_line = trimmed(text.substr(0, text.find('\n')));
    return first_line.empty() ? place : place + ": " + first_line;
}

// Markup that holds no element: CDATA (the failure's whole text, which may
// hold anything that looks like a tag), comments, declarations. *pos moves
// past it; false when it does not end.
bool skip_non_element(const std::string& text, size_t* pos, bool* skipped)
{
    static const struct {
        const char* open;
        const char* close;
    } kinds[] = {{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}, {"<!", ">"}};
    *skipped = false;
    for (const auto& kind : kinds) {
        if (starts_at(text, *pos, kind.open)) {
            size_t end = text.find(kind.close, *pos + strlen(kind.open));
            if (end == std::string::npos)
                return false;
            *pos = end + strlen(kind.close);
            *skipped = true;
            return true;
        }
    }
    return true;
}

} // namespace

bool read_gtest_report(const std::string& xml, std::vector<CaseResult>* cases)
{
    cases->clear();
    bool in_case = false, counted = false, complete = false;
    CaseResult current;
    auto finish = [&] {
        if (!counted)
            return;
        if (current.outcome == CASE_SKIPPED && current.reason.empty())
            current.reason = "no reason given";
        cases->push_back(current);
    };
    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        bool skipped = false;
        if (!skip_non_element(xml, &pos, &skipped))
            return false;
        if (skipped)
            continue;
        Tag tag;
        if (!read_tag(xml, &pos, &tag))
            return false;
        if (complete)
            return false;
        if (tag.name == "testcase") {
            if (tag.closing) {
                if (!in_case)
                    return false;
                finish();
                in_case = false;
                continue;
            }
            if (in_case)
                return false;
            current = CaseResult();
            current.name = tag.attribute("classname") + "." + tag.attribute("name");
            std::string result = tag.attribute("result");
            // A disabled case is listed but never ran: neither passed nor skipped.
            counted = result == "completed" || result == "skipped";
            current.outcome = result == "skipped" ? CASE_SKIPPED : CASE_PASSED;
            if (tag.self_closing)
                finish();
            else
                in_case = true;
        } else if (tag.name == "failure" && !tag.closing) {
            if (!in_case)
                return false;
            if (current.outcome != CASE_FAILED) {
                current.outcome = CASE_FAILED;
                current.reason = failure_reason(tag.attribute("message"));
            }
        } else if (tag.name == "skipped" && !tag.closing) {
            if (!in_case)
                return false;
            if (current.outcome == CASE_SKIPPED && current.reason.empty())
                current.reason = skip_reason(tag.attribute("message"));
        } else if (tag.name == "testsuites" && tag.closing) {
            complete = true;
        }
    }
    return complete && !in_case;
}
