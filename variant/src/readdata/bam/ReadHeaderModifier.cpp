/*
 * Converts SAM header lines between text and a sorted map of fields. Parsing a line and formatting
 * it again may reorder it, since ID is put first and the rest follow in key order;
 * formatTaggedLine takes pairs instead and keeps their order.
 */
#include "readdata/bam/ReadHeaderModifier.h"

#include "readdata/bam/RawReadFilter.h"

ReadHeaderModifier::~ReadHeaderModifier() = default;

bool parseHeaderLine(const std::string& line, std::string& tag, HeaderFields& fields) {
    tag.clear();
    fields.clear();
    const size_t tab = line.find('\t');
    if (line.empty() || line[0] != '@' || tab == std::string::npos) return false;
    tag = line.substr(1, tab - 1);
    size_t start = tab + 1;
    // After a trailing tab start equals the line's size; stop then equals start, and the empty
    // field is skipped.
    while (start <= line.size()) {
        size_t stop = line.find('\t', start);
        if (stop == std::string::npos) stop = line.size();
        if (stop > start) {
            const size_t colon = line.find(':', start);
            // The search runs to the end of the line, so the colon may belong to a later field: in
            // "@RG\tab\tID:x" the one found from "ab" is that of ID, and "ab" gets an empty value.
            if (colon == std::string::npos || colon >= stop) {
                fields[line.substr(start, stop - start)] = "";
            } else {
                fields[line.substr(start, colon - start)] = line.substr(colon + 1, stop - colon - 1);
            }
        }
        start = stop + 1;
    }
    return true;
}

std::string formatHeaderLine(const std::string& tag, const HeaderFields& fields) {
    std::string line = "@" + tag;
    auto id = fields.find("ID");
    if (id != fields.end()) line += "\tID:" + id->second;
    for (const auto& [key, value] : fields)
        if (key != "ID") line += "\t" + key + ":" + value;
    return line;
}

std::string formatTaggedLine(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string line = "@" + tag;
    for (const auto& [key, value] : pairs) line += "\t" + key + ":" + value;
    return line;
}
